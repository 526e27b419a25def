// The node tree of a composed document and the walker that every mapping of it shares. Private
// to yamlform: other folders read records through RecordReader and values through readValue.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "sys/error.h"
#include "sys/file.h"
#include "sys/memory.h"
#include "sys/text.h"
#include "yamlform/yamlform.h"

namespace tarnwick::yamlform {

// Composed documents: the node tree of the first document of a text, with what record mappings
// need beyond the generic value (scalars as written, tags, styles, lines), and a walker that
// applies the rules every mapping shares (aliases and their limits, merge keys, repeated keys).

struct Node {
    enum class Kind : std::uint8_t { Scalar, Sequence, Mapping, Alias };
    enum class Style : std::uint8_t {
        Plain,
        SingleQuoted,
        DoubleQuoted,
        Literal,
        Folded,  // scalars
        Block,
        Flow  // collections and aliases
    };

    Kind kind = Kind::Scalar;
    Style style = Style::Plain;
    bool shared = false;      // it or a collection around it has an anchor: aliases may reach it
    std::uint32_t line = 0;   // counted from 1
    std::uint32_t tag = 0;    // index into Document::tag(); 0 when the node has no tag
    std::uint32_t first = 0;  // collections: first child in Document::children(); alias: target
    std::uint32_t count = 0;  // collections: number of children (keys and values alternate)
    sys::Text text;           // scalar content; the anchor name of an alias

    bool isScalar() const { return kind == Kind::Scalar; }
    bool isCollection() const { return kind == Kind::Sequence || kind == Kind::Mapping; }
};

class Document {
  public:
    // The top node; nullptr when the text holds no document.
    const Node* root() const { return root_ ? &node(root_ - 1) : nullptr; }
    Node* root() { return root_ ? &node(root_ - 1) : nullptr; }
    Node& node(std::uint32_t index) { return (*chunks_[index >> kChunkBits])[index & kChunkMask]; }
    const Node& node(std::uint32_t index) const {
        return (*chunks_[index >> kChunkBits])[index & kChunkMask];
    }
    // The bytes of text the document was composed from.
    std::uint64_t inputBytes() const { return inputBytes_; }
    // The i-th child of a collection.
    const Node& child(const Node& parent, std::uint32_t i) const {
        return node(children_[parent.first + i]);
    }
    Node& child(const Node& parent, std::uint32_t i) { return node(children_[parent.first + i]); }
    // The node's full tag ("tag:yaml.org,2002:str", "!local"), empty when it has none.
    std::string_view tag(const Node& n) const { return tags_[n.tag]; }
    // The anchored node that an alias refers to; any other node itself.
    const Node& resolve(const Node& n) const {
        return n.kind == Node::Kind::Alias ? node(n.first) : n;
    }
    Node& resolve(Node& n) { return n.kind == Node::Kind::Alias ? node(n.first) : n; }

  private:
    friend class Composer;
    // Nodes live in fixed chunks: growing never moves them, and large documents need no copying.
    // Each chunk is a mapping of its own, its nodes made as they are added: the tree goes back to
    // the system whole with the document, rather than stay resident on the heap under the record
    // read from it and everything made after. A small document touches only the pages it uses;
    // the chunks after the first lie on large pages.
    static constexpr unsigned kChunkBits = 15;  // 2 MiB of nodes
    static constexpr std::uint32_t kChunkMask = (1u << kChunkBits) - 1;
    class Chunk {
      public:
        explicit Chunk(bool largePages)
            : block_(sizeof(Node) << kChunkBits, largePages),
              nodes_(static_cast<Node*>(block_.data())) {}
        Chunk(const Chunk&) = delete;
        Chunk& operator=(const Chunk&) = delete;
        ~Chunk() {
            for (std::uint32_t i = 0; i < made_; ++i) nodes_[i].~Node();
        }
        Node& operator[](std::uint32_t i) const { return nodes_[i]; }
        void add() {
            new (nodes_ + made_) Node();
            ++made_;
        }

      private:
        sys::MappedBlock block_;
        Node* nodes_;
        std::uint32_t made_ = 0;
    };
    std::uint32_t addNode();

    std::vector<std::unique_ptr<Chunk>> chunks_;
    std::uint32_t size_ = 0;
    std::vector<std::uint32_t> children_;
    std::vector<std::string> tags_{std::string()};
    std::uint32_t root_ = 0;  // index + 1
    std::uint64_t inputBytes_ = 0;
};

// Composes the first document of `text`. Errors are syntax errors ("yaml: line N: ..."), alias
// errors and the depth limit, each starting with "yaml: ".
sys::Error composeDocument(std::string_view text, Document& out);

// The same for an open file, read as parsing goes so that its text is never held whole; a failed
// read gives the file's "read PATH: ...".
sys::Error composeDocumentFile(sys::InputFile& file, Document& out);

// The short form of a tag ("!!str" for "tag:yaml.org,2002:str"); other tags unchanged.
std::string shortTag(std::string_view tag);

// The tag that a scalar or collection has for error texts: its explicit tag in short form, or the
// type that it resolves to ("!!str", "!!int", "!!null", "!!seq", "!!map", ...).
std::string typeTag(const Document& doc, const Node& node);

// The bytes that a "!!binary" scalar's base64 text encodes (line breaks ignored); false when the
// text is not valid base64.
bool decodeBase64(std::string_view text, std::string& out);

// Walks a composed document on behalf of one mapping (generic or record): counts every value
// read against the alias expansion limit, resolves merge keys, checks repeated keys and collects
// the mapping errors in the order of the walk.
class Walker {
  public:
    explicit Walker(const Document& doc) : doc_(doc) {}

    // One effective key and value of a mapping, merges applied. `aliased` is set when they were
    // reached through an alias (the same nodes can then be reached again).
    struct Entry {
        const Node* key;
        const Node* value;
        bool aliased;
    };

    // Counts one value read (through an alias when `aliased`), with the bytes of its text when it
    // is a scalar; fails with "yaml: document contains excessive aliasing" once either limit is
    // passed.
    sys::Error count(const Node& node, bool aliased);

    // Follows `node` if it is an alias, counting the value read.
    sys::Error visit(const Node*& node, bool& aliased);

    // The effective entries of a mapping: its own entries, then those of its merged mappings for
    // keys it does not have. When a key repeats, records one error per pair of occurrences,
    // leaves `out` empty and sets `repeated`.
    sys::Error entries(const Node& mapping, bool aliased, std::vector<Entry>& out, bool& repeated);

    // Checks every mapping under `node` for repeated keys, without following aliases.
    void checkKeys(const Node& node);

    // Records a mapping error ("line N: ..." without the indentation).
    void addError(std::string line);
    // "yaml: unmarshal errors:" and the recorded errors, or no error.
    sys::Error result() const;

  private:
    bool checkRepeated(const Node& mapping);

    const Document& doc_;
    std::uint64_t values_ = 0;
    std::uint64_t aliasedValues_ = 0;
    std::uint64_t textBytes_ = 0;
    std::vector<std::string> errors_;
};

}  // namespace tarnwick::yamlform
