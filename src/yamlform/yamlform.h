// YAML for tarnwick: the generic YAML value, reading YAML text (libyaml events composed into
// nodes and values) and writing the tool's one YAML text form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "sys/sys.h"

namespace tarnwick::yamlform {

// ---------------------------------------------------------------------------------------------
// The generic value

// An instant with the offset from UTC that the text gave (UTC when it gave none).
struct Timestamp {
    std::int64_t seconds = 0;        // since 1970-01-01T00:00:00Z
    std::uint32_t nanos = 0;         // fraction of the second
    bool utc = true;                 // written "Z", as is a zero offset; else the offset is
    std::int32_t offsetSeconds = 0;  // east of UTC
    bool operator==(const Timestamp&) const = default;
};

struct MapEntry;

class Value {
  public:
    enum class Kind { Null, Bool, Int, Uint, Float, Timestamp, Text, Sequence, Mapping };

    Value() = default;
    // Defined after MapEntry, which must be complete for them.
    Value(const Value&);
    Value(Value&&) noexcept;
    Value& operator=(const Value&);
    Value& operator=(Value&&) noexcept;
    // Frees nested collections without recursion, so that a deep tree cannot exhaust the stack.
    ~Value();

    static Value boolean(bool flag) { return Value(Kind::Bool, flag); }
    static Value integer(std::int64_t number) { return Value(Kind::Int, number); }
    static Value unsignedInteger(std::uint64_t number) { return Value(Kind::Uint, number); }
    static Value floating(double number) { return Value(Kind::Float, number); }
    static Value timestamp(Timestamp time) { return Value(Kind::Timestamp, time); }
    static Value text(std::string text) { return Value(Kind::Text, std::move(text)); }
    static Value sequence(std::vector<Value> items);
    // A generic mapping is written sorted by key; a record mapping (`ordered`) is written in the
    // order of its entries.
    static Value mapping(std::vector<MapEntry> entries, bool ordered = false);

    Kind kind() const { return kind_; }
    bool isNull() const { return kind_ == Kind::Null; }

    bool asBool() const { return std::get<bool>(scalar_); }
    std::int64_t asInt() const { return std::get<std::int64_t>(scalar_); }
    std::uint64_t asUint() const { return std::get<std::uint64_t>(scalar_); }
    double asFloat() const { return std::get<double>(scalar_); }
    const Timestamp& asTimestamp() const { return std::get<Timestamp>(scalar_); }
    const std::string& asText() const { return std::get<std::string>(scalar_); }
    std::string& asText() { return std::get<std::string>(scalar_); }
    // Empty unless the value is a sequence (items) or a mapping (entries).
    const std::vector<Value>& items() const { return items_; }
    std::vector<Value>& items() { return items_; }
    const std::vector<MapEntry>& entries() const { return entries_; }
    std::vector<MapEntry>& entries() { return entries_; }
    bool ordered() const { return ordered_; }

  private:
    // Collections live outside the variant: a variant needs its alternatives complete, and
    // MapEntry is not complete here.
    using Scalar = std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double,
                                Timestamp, std::string>;
    template <class T>
    Value(Kind kind, T&& scalar) : kind_(kind), scalar_(std::forward<T>(scalar)) {}

    Kind kind_ = Kind::Null;
    Scalar scalar_;
    std::vector<Value> items_;
    std::vector<MapEntry> entries_;
    bool ordered_ = false;
};

struct MapEntry {
    Value key;
    Value value;
};

inline Value::Value(const Value&) = default;
inline Value::Value(Value&&) noexcept = default;
inline Value& Value::operator=(const Value&) = default;
inline Value& Value::operator=(Value&&) noexcept = default;

inline Value Value::sequence(std::vector<Value> items) {
    Value value;
    value.kind_ = Kind::Sequence;
    value.items_ = std::move(items);
    return value;
}

inline Value Value::mapping(std::vector<MapEntry> entries, bool ordered) {
    Value value;
    value.kind_ = Kind::Mapping;
    value.entries_ = std::move(entries);
    value.ordered_ = ordered;
    return value;
}

// ---------------------------------------------------------------------------------------------
// Reading

// Reads the first document of `text` into one generic value (null when the text holds no
// document). Every error text starts with "yaml: ".
sys::Error readValue(std::string_view text, Value& out);

// ---------------------------------------------------------------------------------------------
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
    std::string text;         // scalar content; the anchor name of an alias

    bool isScalar() const { return kind == Kind::Scalar; }
    bool isCollection() const { return kind == Kind::Sequence || kind == Kind::Mapping; }
};

class Document {
  public:
    // The top node; nullptr when the text holds no document.
    const Node* root() const { return root_ ? &node(root_ - 1) : nullptr; }
    Node* root() { return root_ ? &node(root_ - 1) : nullptr; }
    Node& node(std::uint32_t index) { return chunks_[index >> kChunkBits][index & kChunkMask]; }
    const Node& node(std::uint32_t index) const {
        return chunks_[index >> kChunkBits][index & kChunkMask];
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
    static constexpr unsigned kChunkBits = 10;
    static constexpr std::uint32_t kChunkMask = (1u << kChunkBits) - 1;
    std::uint32_t addNode();

    std::vector<std::unique_ptr<Node[]>> chunks_;
    std::uint32_t size_ = 0;
    std::vector<std::uint32_t> children_;
    std::vector<std::string> tags_{std::string()};
    std::uint32_t root_ = 0;  // index + 1
    std::uint64_t inputBytes_ = 0;
};

// Composes the first document of `text`. Errors are syntax errors ("yaml: line N: ..."), alias
// errors and the depth limit, each starting with "yaml: ".
sys::Error composeDocument(std::string_view text, Document& out);

// The same for the file open at `fd`, read as parsing goes so that its text is never held whole;
// a failed read gives "read PATH: ..." with `path`.
sys::Error composeDocumentFile(int fd, std::string_view path, Document& out);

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
    bool hasErrors() const { return !errors_.empty(); }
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

// ---------------------------------------------------------------------------------------------
// Writing

// The complete text of one YAML document holding `value`, in the tool's text form.
std::string writeValue(const Value& value);

// Whether the writer writes `text` as a literal block: it holds a line feed, is valid UTF-8,
// holds no non-printable character other than tab, has no space before a line break, does not
// end with a space and does not start with LS or PS. The writer's own choice, for callers whose
// rules depend on it.
bool writtenAsLiteralBlock(std::string_view text);

// The writer behind writeValue, fed one node at a time, for data held in records of its own:
// the document record is written through it without copying its texts. A mapping takes key()
// and then exactly one value per entry, in the order given; the caller orders the keys. A
// collection that ends without entries is written "[]" or "{}". finish() hands over the text of
// the completed document.
class Writer {
  public:
    Writer();
    // Room for about `bytes` of text, to spare regrowing when the size is known roughly.
    void reserve(std::size_t bytes);

    void beginSequence();
    void endSequence();
    void beginMapping();
    void endMapping();

    void key(std::string_view text);
    void key(const Value& scalar);  // any scalar kind: null, boolean, number, timestamp, text

    void null();
    void boolean(bool flag);
    void text(std::string_view text);
    void scalar(const Value& scalar);  // any scalar kind

    std::string finish();

  private:
    // Where the next node goes: alone at the top, after "key:" or after "- ".
    enum class Place { Top, AfterKey, AfterDash };
    struct Frame {
        bool mapping;
        bool started = false;
        bool expectValue = false;
        int column = 0;            // column of the keys or of the dashes
        Place place = Place::Top;  // where the collection itself stands
    };
    void makeRoom();
    void startNode();
    void openCollection(Frame& frame);
    void closeCollection();
    void beginKey();
    template <class Append>
    void writeKey(bool explicitForm, Append append);
    void finishNode();

    std::string out_;
    std::vector<Frame> frames_;
    Place place_ = Place::Top;
    int placeColumn_ = 0;
};

}  // namespace tarnwick::yamlform
