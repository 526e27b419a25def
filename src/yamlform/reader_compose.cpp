// Composing: libyaml's events of the first document become a node tree with anchors resolved.
#include <yaml.h>

#include <algorithm>
#include <string>
#include <unordered_map>

#include "sys/log.h"
#include "yamlform/compose.h"

namespace tarnwick::yamlform {
namespace {

// Nesting beyond this many open flow collections, or block indentation levels, is refused.
constexpr std::uint32_t kMaxDepth = 10000;

// A scalar of this many bytes or more keeps the buffer that libyaml built it in instead of being
// copied: file contents of many megabytes would otherwise exist twice, and the copy would need
// fresh memory. Smaller ones are copied (most fit into the string object itself); for a few
// kilobytes copying and taking over cost the same.
constexpr std::size_t kAdoptBytes = 4096;

// Where the text comes from: memory, or an open file read as the parser goes.
struct Input {
    // Set only for memory input; a null `file` is what selects this source, so an empty text is
    // still valid input.
    std::string_view text;
    sys::InputFile* file = nullptr;
    sys::Error readError;  // a failed read of the file
    // Grows as libyaml asks for more, so after the first document it may be less than the file's
    // size.
    std::uint64_t bytesRead = 0;

    // The callback libyaml calls to refill its buffer. Returning 0 makes the parser stop with a
    // reader error, and syntaxError then finds the cause in readError. Success with a length of 0
    // means the end of the input.
    static int read(void* data, unsigned char* buffer, std::size_t size, std::size_t* length) {
        auto& input = *static_cast<Input*>(data);
        input.readError = input.file->read(buffer, size, *length);
        if (input.readError) return 0;
        input.bytesRead += *length;
        return 1;
    }

    // Line breaks among the first `offset` bytes.
    std::size_t breaksBefore(std::size_t offset) const {
        // Both branches count only '\n', starting at byte 0. An offset past the end counts the
        // whole text, since substr clamps the length.
        if (file == nullptr) {
            const std::string_view head = text.substr(0, offset);
            return static_cast<std::size_t>(std::count(head.begin(), head.end(), '\n'));
        }
        std::size_t breaks = 0;
        char buffer[65536];
        // The file is read again from its start in blocks of up to 64 KiB, the last one cut at
        // `offset`. A failed or empty read ends the loop, and the breaks counted so far are the
        // answer.
        for (std::size_t at = 0; at < offset;) {
            std::size_t n = 0;
            if (file->readAt(at, buffer, std::min(sizeof buffer, offset - at), n) || n == 0) break;
            breaks += static_cast<std::size_t>(std::count(buffer, buffer + n, '\n'));
            at += n;
        }
        return breaks;
    }
};

// Owns the libyaml parser. libyaml keeps the address of the Input, or of its text, without
// copying, so both must outlive this object. Copying is disabled because two owners would delete
// the same parser state.
class Parser {
  public:
    explicit Parser(Input& input) {
        yaml_parser_initialize(&parser_);
        if (input.file != nullptr) {
            yaml_parser_set_input(&parser_, &Input::read, &input);
        } else {
            yaml_parser_set_input_string(&parser_,
                                         reinterpret_cast<const unsigned char*>(input.text.data()),
                                         input.text.size());
        }
    }
    ~Parser() { yaml_parser_delete(&parser_); }
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;

    yaml_parser_t* get() { return &parser_; }

  private:
    yaml_parser_t parser_;
};

// Holds one libyaml event at a time. Strings reached through get() belong to the event and are
// freed by the following next() or the destructor, so whatever must last longer is copied or taken
// over first.
class Event {
  public:
    Event() = default;
    ~Event() { clear(); }
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    // The previous event is released before the parser overwrites the struct, or its strings would
    // leak. After a failed parse live_ is false, so nothing is deleted.
    bool next(Parser& parser) {
        clear();
        live_ = yaml_parser_parse(parser.get(), &event_) != 0;
        return live_;
    }
    yaml_event_t& get() { return event_; }

  private:
    void clear() {
        if (live_) yaml_event_delete(&event_);
        live_ = false;
    }
    yaml_event_t event_{};
    bool live_ = false;
};

// libyaml counts lines from 0, messages from 1. Clamping to UINT32_MAX - 1 before adding 1 keeps
// the result from wrapping to 0.
std::uint32_t lineOf(const yaml_mark_t& mark) {
    return static_cast<std::uint32_t>(std::min<std::size_t>(mark.line, UINT32_MAX - 1) + 1);
}

// For zero-terminated names such as tags and anchors; null gives an empty view. Scalar values
// carry their own length and may contain zero bytes, so they do not go through here.
std::string_view view(const yaml_char_t* text) {
    return text ? std::string_view(reinterpret_cast<const char*>(text)) : std::string_view();
}

}  // namespace

// Builds the tree from the event stream with an explicit stack, so nesting uses no call stack. Its
// counters and tables are never reset: one Composer serves one document.
class Composer {
  public:
    Composer(Input& input, Document& doc) : input_(input), doc_(doc) {}

    sys::Error run() {
        Parser parser(input_);
        Event event;
        for (;;) {
            if (!event.next(parser)) return syntaxError(*parser.get());
            yaml_event_t& e = event.get();
            sys::Error error;
            switch (e.type) {
                // Returning at the first document's end leaves later text unparsed: "a: 1\n---
                // [\n" succeeds although its second document is broken. The stream end comes first
                // only when there is no document, and the root then stays unset.
                case YAML_STREAM_END_EVENT:
                case YAML_DOCUMENT_END_EVENT:
                    doc_.inputBytes_ =
                        input_.file == nullptr ? input_.text.size() : input_.bytesRead;
                    return {};
                case YAML_SCALAR_EVENT:
                    error = scalar(e);
                    break;
                case YAML_SEQUENCE_START_EVENT:
                case YAML_MAPPING_START_EVENT:
                    error = open(e);
                    break;
                case YAML_SEQUENCE_END_EVENT:
                case YAML_MAPPING_END_EVENT:
                    close();
                    break;
                case YAML_ALIAS_EVENT:
                    error = alias(e);
                    break;
                default:
                    break;
            }
            if (error) return error;
        }
    }

  private:
    struct Frame {
        std::uint32_t node;
        // Size of pending_ when the collection opened; its children are the entries from here on.
        std::size_t pendingStart;
        // True only if this collection was counted in flowDepth_, so that close() takes back
        // exactly what open() added.
        bool flow;
        bool addsLevel;           // a block collection indented deeper than the one around it
        std::size_t blockColumn;  // column of the innermost block collection, itself included
        bool anchored = false;
    };

    sys::Error syntaxError(const yaml_parser_t& parser) const {
        // libyaml sets no problem text when an allocation fails, hence the fallback.
        const std::string problem = parser.problem ? parser.problem : "out of memory";
        switch (parser.error) {
            case YAML_SCANNER_ERROR:
            case YAML_PARSER_ERROR:
                return sys::Error::text(
                    sys::format("yaml: line %d: %s", {lineOf(parser.problem_mark), problem}));
            case YAML_READER_ERROR:
                if (input_.readError) return input_.readError;
                // The reader knows only the byte offset; lines are counted from it.
                return sys::Error::text(
                    sys::format("yaml: line %d: %s",
                                {input_.breaksBefore(parser.problem_offset) + 1, problem}));
            default:
                return sys::Error::text("yaml: " + problem);
        }
    }

    // Equal tags share one entry in the document's table, and 0 is returned for a node without a
    // tag. The size passed to try_emplace is the index the new name gets when it is appended.
    std::uint32_t tagIndex(const yaml_char_t* tag) {
        const std::string_view name = view(tag);
        if (name.empty()) return 0;
        auto& tags = doc_.tags_;
        const auto [found, added] =
            tagIndexes_.try_emplace(std::string(name), static_cast<std::uint32_t>(tags.size()));
        if (added) tags.emplace_back(name);
        return found->second;
    }

    std::uint32_t newNode(Node::Kind kind, const yaml_event_t& e, const yaml_char_t* anchor,
                          const yaml_char_t* tag) {
        const std::uint32_t index = doc_.addNode();
        Node& node = doc_.node(index);
        node.kind = kind;
        node.line = lineOf(e.start_mark);
        node.tag = tagIndex(tag);
        // open_ is indexed by node number, so it must grow with each node added, scalars and
        // aliases included.
        open_.push_back(false);
        // A node is shared if an alias can reach it, through its own anchor or that of a
        // collection around it. open() raises openAnchored_ only after this call, so a
        // collection's own anchor is seen through `anchor`.
        node.shared = anchor != nullptr || openAnchored_ > 0;
        // A repeated anchor replaces the earlier one for later aliases; those already resolved
        // keep their node. Collections are registered before their children, which lets alias()
        // recognise one that contains itself.
        if (anchor) anchors_[std::string(view(anchor))] = index;
        return index;
    }

    // Hands a finished node to the innermost open collection, or makes it the root if none is
    // open. root_ holds the index plus one because 0 means no root.
    void attach(std::uint32_t index) {
        if (frames_.empty()) {
            if (doc_.root_ == 0) doc_.root_ = index + 1;
        } else {
            pending_.push_back(index);
        }
    }

    sys::Error scalar(yaml_event_t& e) {
        auto& data = e.data.scalar;
        const std::uint32_t index = newNode(Node::Kind::Scalar, e, data.anchor, data.tag);
        Node& node = doc_.node(index);
        switch (data.style) {
            case YAML_SINGLE_QUOTED_SCALAR_STYLE:
                node.style = Node::Style::SingleQuoted;
                break;
            case YAML_DOUBLE_QUOTED_SCALAR_STYLE:
                node.style = Node::Style::DoubleQuoted;
                break;
            case YAML_LITERAL_SCALAR_STYLE:
                node.style = Node::Style::Literal;
                break;
            case YAML_FOLDED_SCALAR_STYLE:
                node.style = Node::Style::Folded;
                break;
            default:
                node.style = Node::Style::Plain;
                break;
        }
        if (data.length >= kAdoptBytes) {
            node.text = sys::Text::adopt(reinterpret_cast<char*>(data.value), data.length);
            data.value = nullptr;  // the node owns it now: deleting the event leaves it alone
        } else {
            node.text.assign({reinterpret_cast<const char*>(data.value), data.length});
        }
        attach(index);
        return {};
    }

    // Counts the nesting level before creating the node, so a collection that is too deep adds
    // nothing to the tree. The counters are not restored on that error, since it ends the
    // composition.
    sys::Error open(const yaml_event_t& e) {
        const bool sequence = e.type == YAML_SEQUENCE_START_EVENT;
        const bool flow = sequence ? e.data.sequence_start.style == YAML_FLOW_SEQUENCE_STYLE
                                   : e.data.mapping_start.style == YAML_FLOW_MAPPING_STYLE;
        // A single key-value pair in a flow sequence ("[a: b]") is a mapping without brackets of
        // its own, starting at its empty key mark: it opens no flow level.
        const bool bracketed = sequence || e.start_mark.index != e.end_mark.index;
        Frame frame{0, pending_.size(), flow && bracketed, false,
                    frames_.empty() ? 0 : frames_.back().blockColumn};
        if (flow) {
            if (bracketed && ++flowDepth_ > kMaxDepth) return depthError(e);
        } else {
            const std::size_t column = e.start_mark.column;
            // The outermost block collection counts even at column 0. In "a:\n- x" the sequence
            // starts at column 0 like its mapping and adds no level; in "- - x" the columns are 0
            // and 2, giving two levels.
            frame.addsLevel = blockLevels_ == 0 || column > frame.blockColumn;
            frame.blockColumn = column;
            if (frame.addsLevel && ++blockLevels_ > kMaxDepth) return depthError(e);
        }
        const auto& anchor = sequence ? e.data.sequence_start.anchor : e.data.mapping_start.anchor;
        const auto& tag = sequence ? e.data.sequence_start.tag : e.data.mapping_start.tag;
        frame.node = newNode(sequence ? Node::Kind::Sequence : Node::Kind::Mapping, e, anchor, tag);
        doc_.node(frame.node).style = flow ? Node::Style::Flow : Node::Style::Block;
        open_[frame.node] = true;
        frame.anchored = anchor != nullptr;
        openAnchored_ += frame.anchored;
        frames_.push_back(frame);
        return {};
    }

    // Moves the collection's children from pending_ to one contiguous run in children_. For [a,
    // [b, c]] the nodes are 0 to 4 in order of appearance: the inner list closes first and writes
    // 3, 4 (first 0, count 2), then the outer writes 1, 2 (first 2, count 2). In a mapping keys
    // and values alternate, so count is twice the number of pairs.
    void close() {
        const Frame frame = frames_.back();
        frames_.pop_back();
        if (frame.flow) --flowDepth_;
        if (frame.addsLevel) --blockLevels_;
        openAnchored_ -= frame.anchored;
        Node& node = doc_.node(frame.node);
        node.first = static_cast<std::uint32_t>(doc_.children_.size());
        node.count = static_cast<std::uint32_t>(pending_.size() - frame.pendingStart);
        doc_.children_.insert(doc_.children_.end(), pending_.begin() + frame.pendingStart,
                              pending_.end());
        pending_.resize(frame.pendingStart);
        open_[frame.node] = false;
        // Attached only after pending_ is cut back, so the collection lands among its parent's
        // children and not its own.
        attach(frame.node);
    }

    sys::Error alias(const yaml_event_t& e) {
        const std::string name(view(e.data.alias.anchor));
        const auto found = anchors_.find(name);
        if (found == anchors_.end())
            return sys::Error::text(sys::format("yaml: unknown anchor '%s' referenced", {name}));
        // The target is still open, so this alias lies inside it; accepting it would make the tree
        // cyclic.
        if (open_[found->second])
            return sys::Error::text(sys::format("yaml: anchor '%s' value contains itself", {name}));
        const std::uint32_t index = newNode(Node::Kind::Alias, e, nullptr, nullptr);
        Node& node = doc_.node(index);
        // For an alias `first` is the target's node index, not a position in children_, and count
        // is not set here.
        node.first = found->second;
        node.text = name;
        attach(index);
        return {};
    }

    sys::Error depthError(const yaml_event_t& e) const {
        return sys::Error::text(sys::format("yaml: line %d: exceeded max depth of %d",
                                            {lineOf(e.start_mark), kMaxDepth}));
    }

    Input& input_;
    Document& doc_;
    std::vector<Frame> frames_;
    // Finished children of the open collections, outermost first; the innermost one's are at the
    // end.
    std::vector<std::uint32_t> pending_;
    std::vector<bool> open_;
    std::unordered_map<std::string, std::uint32_t> anchors_;
    std::unordered_map<std::string, std::uint32_t> tagIndexes_;
    std::uint32_t flowDepth_ = 0;
    std::uint32_t blockLevels_ = 0;
    std::uint32_t openAnchored_ = 0;  // open collections with an anchor
};

// A new chunk starts whenever size_ is a multiple of the chunk size, the first node included, so
// chunks_.back() exists before add(). The returned index is the size before the addition.
std::uint32_t Document::addNode() {
    if ((size_ & kChunkMask) == 0) chunks_.push_back(std::make_unique<Chunk>(size_ != 0));
    chunks_.back()->add();
    return size_++;
}

namespace {

// On failure `out` is emptied again, so callers never see a partly built tree.
sys::Error compose(Input& input, Document& out) {
    out = Document();
    sys::Error error = Composer(input, out).run();
    if (error) out = Document();
    return error;
}

}  // namespace

// Nodes take their text from libyaml's events, not from `text`, which has to stay valid only
// during this call.
sys::Error composeDocument(std::string_view text, Document& out) {
    Input input;
    input.text = text;
    return compose(input, out);
}

// The file is read only as far as the parser asks, and read again from offset 0 if a reader error
// needs its line number.
sys::Error composeDocumentFile(sys::InputFile& file, Document& out) {
    Input input;
    input.file = &file;
    return compose(input, out);
}

}  // namespace tarnwick::yamlform
