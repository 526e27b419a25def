// Reading records: the rules every record mapping shares, over a composed document.
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "sys/log.h"
#include "yamlform/compose.h"
#include "yamlform/plain.h"

namespace tarnwick::yamlform {
namespace {

// Turns the nodes of one composed YAML document into text, flags, unsigned numbers, lists and
// records. A caller opens a text or file, takes the top Field and reads it; list and record hand
// nested Fields to callbacks, which read them in turn. Those reads share one walker, which follows
// aliases and keeps the expansion counts for the whole document. Errors take two ways: those that
// stop the reading are returned at once, while wrong shapes and repeated keys gather in the walker
// and come out only through result(), so it has to be asked after the reads.
constexpr std::string_view kNullTag = "tag:yaml.org,2002:null";
constexpr std::string_view kBoolTag = "tag:yaml.org,2002:bool";
constexpr std::string_view kBinaryTag = "tag:yaml.org,2002:binary";
constexpr std::string_view kIntTag = "tag:yaml.org,2002:int";

bool oneOf(std::string_view text, std::initializer_list<std::string_view> words) {
    for (std::string_view word : words)
        if (text == word) return true;
    return false;
}

// Empty text counts, so a key with nothing after its colon has a null value.
bool isNullWord(std::string_view text) {
    return oneOf(text, {"", "~", "null", "Null", "NULL"});
}

// The value for a "cannot unmarshal" error: ten characters at most, longer ones cut to seven and
// "...". Characters are code points; a byte that is not UTF-8 counts as one.
std::string cutValue(std::string_view text) {
    std::size_t characters = 0;
    std::size_t cut = text.size();
    for (std::size_t i = 0; i < text.size();) {
        // The offset of the eighth character is kept in case the text proves too long:
        // "abcdefghijk", eleven characters, becomes "abcdefg...", while "abcdefghij" is returned
        // whole.
        if (characters == 7) cut = i;
        if (++characters == 11) return std::string(text.substr(0, cut)) + "...";
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        std::size_t taken = 1;
        // Stops at the first byte that is not a continuation byte, so a sequence broken off early
        // does not swallow the character after it.
        while (taken < length && i + taken < text.size() &&
               (static_cast<unsigned char>(text[i + taken]) & 0xC0) == 0x80)
            ++taken;
        i += taken;
    }
    return std::string(text);
}

}  // namespace

// The document and the walker over it are replaced together, so counts and errors do not carry
// over to the next document. doc has to stay declared before walker, which is constructed from it.
struct RecordReader::State {
    State() : walker(doc) {}
    Document doc;
    Walker walker;

    // Quoted "null" is text, and a null tag on some other word does not make it null. Aliases are
    // not followed here, so a value that may be one goes through visit first.
    bool isNull(const Node& node) const {
        if (!node.isScalar()) return false;
        const std::string_view tag = doc.tag(node);
        if (tag.empty()) return node.style == Node::Style::Plain && isNullWord(node.text);
        return tag == kNullTag && isNullWord(node.text);
    }
};

RecordReader::RecordReader() : state_(std::make_unique<State>()) {}
RecordReader::~RecordReader() = default;

// The old State goes away with its nodes, so Fields taken from an earlier document must not be
// used after this, even if composing fails.
sys::Error RecordReader::open(std::string_view text) {
    state_ = std::make_unique<State>();
    return composeDocument(text, state_->doc);
}

sys::Error RecordReader::openFile(sys::InputFile& file) {
    state_ = std::make_unique<State>();
    return composeDocumentFile(file, state_->doc);
}

bool RecordReader::hasDocument() const {
    return state_->doc.root() != nullptr;
}

bool RecordReader::holdsNothing() const {
    const Node* root = state_->doc.root();
    return root == nullptr || state_->isNull(*root);
}

// Without a root the Field points to nothing and must not be read; hasDocument tells beforehand.
RecordReader::Field RecordReader::document() const {
    Field value;
    value.written = state_->doc.root();
    return value;
}

sys::Error RecordReader::result() const {
    return state_->walker.result();
}

// Reads a value not read yet: follows an alias and counts it. False when there is nothing more
// to do with it: an error, or a null value.
bool RecordReader::visit(Field& value, sys::Error& error) {
    if (value.node) return true;  // a list item, read by the list already
    value.node = value.written;
    error = state_->walker.visit(value.node, value.aliased);
    // For a null value the error is empty, so readers that return it report success and leave the
    // caller's output as it was: a null keeps the default.
    return !error && !state_->isNull(*value.node);
}

// Needs a visited value. The line is where the value was written, even for an alias, while tag and
// text come from the node it stands for. The error is only recorded, so reading goes on and one
// pass can report several.
void RecordReader::wrongShape(const Field& value, std::string_view type) {
    const Node& node = *value.node;
    std::string shown;
    if (node.isScalar()) shown = " `" + cutValue(node.text) + "`";
    state_->walker.addError(
        sys::format("line %d: cannot unmarshal %s%s into %s",
                    {value.written->line, typeTag(state_->doc, node), shown, type}));
}

// Takes a scalar of whatever type as its text: a plain 12 gives "12". Binary data that does not
// decode ends the reading, with out untouched.
template <class Out>
sys::Error RecordReader::readText(Field value, Out& out) {
    sys::Error error;
    if (!visit(value, error)) return error;
    const Node& node = *value.node;
    if (!node.isScalar()) {
        wrongShape(value, "text");
        return {};
    }
    if (state_->doc.tag(node) == kBinaryTag) {
        std::string bytes;
        if (!decodeBase64(node.text, bytes))
            return sys::Error::text("yaml: !!binary value contains invalid base64 data");
        out = std::move(bytes);
        return {};
    }
    // A node reached once only gives its text away instead of copying it: file contents can be
    // large.
    sys::Text& text = const_cast<Node&>(node).text;
    // Moving takes the text out of the node, so a Field read that way can be read as text only
    // once. The aliased test also covers values nested inside an aliased collection, since list
    // and record pass the mark down.
    if (value.aliased || node.shared) {
        out = text.str();
    } else if constexpr (std::is_same_v<Out, sys::Text>) {
        out = std::move(text);  // an adopted buffer goes along: no copy at all
    } else {
        out = std::move(text).str();
    }
    return {};
}

sys::Error RecordReader::text(Field value, std::string& out) {
    return readText(value, out);
}

sys::Error RecordReader::text(Field value, sys::Text& out) {
    return readText(value, out);
}

sys::Error RecordReader::flag(Field value, bool& out) {
    sys::Error error;
    if (!visit(value, error)) return error;
    const Node& node = *value.node;
    const std::string_view tag = state_->doc.tag(node);
    // Only the true and false words depend on this: a quoted "true" is reported as a wrong shape,
    // while a quoted "yes" still reads as true.
    const bool typed =
        node.isScalar() && ((tag.empty() && node.style == Node::Style::Plain) || tag == kBoolTag);
    if (typed && oneOf(node.text, {"true", "True", "TRUE"})) {
        out = true;
    } else if (typed && oneOf(node.text, {"false", "False", "FALSE"})) {
        out = false;
    } else if (node.isScalar() &&
               oneOf(node.text, {"y", "Y", "yes", "Yes", "YES", "on", "On", "ON"})) {
        out = true;
    } else if (node.isScalar() &&
               oneOf(node.text, {"n", "N", "no", "No", "NO", "off", "Off", "OFF"})) {
        out = false;
    } else {
        wrongShape(value, "flag");
    }
    return {};
}

// The limit max is inclusive: with 65535, the value 65536 is reported under the name in type and
// out keeps its value.
sys::Error RecordReader::number(Field value, std::string_view type, std::uint64_t max,
                                std::uint64_t& out) {
    sys::Error error;
    if (!visit(value, error)) return error;
    const Node& node = *value.node;
    const std::string_view tag = state_->doc.tag(node);
    const bool typed =
        node.isScalar() && ((tag.empty() && node.style == Node::Style::Plain) || tag == kIntTag);
    const std::optional<Value> resolved =
        typed ? resolvePlainNonText(std::string_view(node.text)) : std::nullopt;
    // The sign is tested before the cast, as -1 would turn into 18446744073709551615 and pass when
    // max is that large.
    if (resolved && resolved->kind() == Value::Kind::Int && resolved->asInt() >= 0 &&
        static_cast<std::uint64_t>(resolved->asInt()) <= max) {
        out = static_cast<std::uint64_t>(resolved->asInt());
    } else if (resolved && resolved->kind() == Value::Kind::Uint && resolved->asUint() <= max) {
        out = resolved->asUint();
    } else {
        wrongShape(value, type);
    }
    return {};
}

sys::Error RecordReader::list(Field value, std::string_view type,
                              FunctionRef<sys::Error(Field)> item) {
    return list(value, type, item, [](std::size_t) {});
}

sys::Error RecordReader::list(Field value, std::string_view type,
                              FunctionRef<sys::Error(Field)> item,
                              FunctionRef<void(std::size_t)> expect) {
    sys::Error error;
    if (!visit(value, error)) return error;
    const Node& node = *value.node;
    if (node.kind != Node::Kind::Sequence) {
        wrongShape(value, type);
        return {};
    }
    // Told once, before the first item, and null items are included, so it is an upper bound: [a,
    // ~, b] announces 3 and calls item twice.
    expect(node.count);
    for (std::uint32_t i = 0; i < node.count; ++i) {
        Field itemValue;
        itemValue.written = &state_->doc.child(node, i);
        itemValue.node = itemValue.written;
        itemValue.aliased = value.aliased;
        // The item is visited here so that nulls can be dropped before the callback. With node
        // already set, the reader called by item does not count it again.
        if (sys::Error visited = state_->walker.visit(itemValue.node, itemValue.aliased))
            return visited;
        if (state_->isNull(*itemValue.node)) continue;
        if (sys::Error read = item(itemValue)) return read;
    }
    return {};
}

// Calls entry for each scalar key, own or merged. The callback must set known whenever it reads
// the value; otherwise the value is checked again below and its repeated keys are listed twice.
sys::Error RecordReader::record(
    Field value, std::string_view type,
    FunctionRef<sys::Error(std::string_view key, Field value, bool& known)> entry,
    FunctionRef<void(std::string_view key, bool scalar, std::uint32_t line)> ignored) {
    sys::Error error;
    if (!visit(value, error)) return error;
    const Node& node = *value.node;
    if (node.kind != Node::Kind::Mapping) {
        wrongShape(value, type);
        return {};
    }
    Walker& walker = state_->walker;
    std::vector<Walker::Entry> entries;
    bool repeated = false;
    // When a key repeats, entries stays empty and the loop does nothing: the mapping yields its
    // errors but none of its fields.
    if (sys::Error failed = walker.entries(node, value.aliased, entries, repeated)) return failed;
    for (const Walker::Entry& own : entries) {
        const Node* key = own.key;
        // A copy, so that a key written as an alias does not mark its value as aliased too.
        bool keyAliased = own.aliased;
        if (sys::Error counted = walker.visit(key, keyAliased)) return counted;
        bool known = false;
        if (key->isScalar()) {
            Field fieldValue;
            fieldValue.written = own.value;
            fieldValue.aliased = own.aliased;
            if (sys::Error read = entry(std::string_view(key->text), fieldValue, known))
                return read;
        }
        if (!known) {
            // Nobody reads this value, so the repeated keys inside it would otherwise go
            // unreported.
            walker.checkKeys(*own.value);
            if (key->isScalar()) {
                ignored(key->text, true, key->line);
            } else {
                // A key that is a collection has no text, so its tag, such as !!seq, is passed
                // with scalar false. For a key written as an alias, the line is that of the node
                // it refers to.
                ignored(typeTag(state_->doc, *key), false, key->line);
            }
        }
    }
    return {};
}

}  // namespace tarnwick::yamlform
