// Reading a generic value: the composed first document converted into a Value, without recursion.
#include <cstring>
#include <unordered_map>

#include "sys/log.h"
#include "yamlform/compose.h"
#include "yamlform/plain.h"

namespace tarnwick::yamlform {
namespace {

// A scalar with its tag applied: untagged plain scalars are typed by the plain rule, quoted and
// block scalars are texts, the core scalar tags must agree with the plain rule.
sys::Error decodeScalar(const Document& doc, const Node& node, Value& out) {
    const std::string_view tag = doc.tag(node);
    if (tag.empty()) {
        out = node.style == Node::Style::Plain ? resolvePlain(node.text)
                                               : Value::text(node.text.str());
        return {};
    }
    const std::string wanted = shortTag(tag);
    if (wanted == "!!int" || wanted == "!!float" || wanted == "!!bool" || wanted == "!!null" ||
        wanted == "!!timestamp") {
        Value value = resolvePlain(node.text);
        const std::string_view found = kindTag(value);
        if (found == wanted) {
            out = std::move(value);
            return {};
        }
        if (wanted == "!!float" && found == "!!int") {
            out = Value::floating(value.kind() == Value::Kind::Int
                                      ? static_cast<double>(value.asInt())
                                      : static_cast<double>(value.asUint()));
            return {};
        }
        return sys::Error::text(
            sys::format("yaml: cannot decode %s `%s` as a %s", {found, node.text.view(), wanted}));
    }
    if (wanted == "!!binary") {
        std::string bytes;
        if (!decodeBase64(node.text, bytes))
            return sys::Error::text("yaml: !!binary value contains invalid base64 data");
        out = Value::text(std::move(bytes));
        return {};
    }
    out = Value::text(node.text.str());
    return {};
}

// A short flow rendering of a collection used as a key, for the error text.
std::string renderKey(const Document& doc, const Node& top) {
    constexpr std::size_t kLimit = 80;
    std::string out;
    struct Piece {
        const Node* node;
        std::string_view literal;
    };
    std::vector<Piece> stack{{&top, {}}};
    while (!stack.empty() && out.size() <= kLimit) {
        const Piece piece = stack.back();
        stack.pop_back();
        if (!piece.node) {
            out += piece.literal;
            continue;
        }
        const Node& node = *piece.node;
        if (node.kind == Node::Kind::Alias) {
            out += '*';
            out += node.text;
        } else if (node.isScalar()) {
            out += node.text;
        } else {
            const bool mapping = node.kind == Node::Kind::Mapping;
            out += mapping ? "{" : "[";
            stack.push_back({nullptr, mapping ? "}" : "]"});
            for (std::uint32_t i = node.count; i-- > 0;) {
                stack.push_back({&doc.child(node, i), {}});
                if (i > 0) stack.push_back({nullptr, mapping && i % 2 == 1 ? ": " : ", "});
            }
        }
    }
    if (out.size() > kLimit) {
        out.resize(kLimit);
        out += "...";
    }
    return out;
}

// The identity of a key that is not a text, for finding keys of equal value (1 and 0x1).
std::string keyIdentity(const Value& key) {
    std::string id(1, static_cast<char>(key.kind()));
    const auto append = [&id](const auto& payload) {
        id.append(reinterpret_cast<const char*>(&payload), sizeof payload);
    };
    switch (key.kind()) {
        case Value::Kind::Bool:
            id += key.asBool() ? '1' : '0';
            break;
        case Value::Kind::Int:
            append(key.asInt());
            break;
        case Value::Kind::Uint:
            append(key.asUint());
            break;
        case Value::Kind::Float:
            append(key.asFloat());
            break;
        case Value::Kind::Timestamp: {
            const Timestamp& t = key.asTimestamp();
            append(t.seconds);
            append(t.nanos);
            append(t.offsetSeconds);
            id += t.utc ? 'Z' : 'o';
            break;
        }
        default:
            break;
    }
    return id;
}

class Converter {
  public:
    explicit Converter(const Document& doc) : doc_(doc), walker_(doc) {}

    sys::Error run(const Node& root, Value& out) {
        const Node* node = &root;
        bool aliased = false;
        if (sys::Error error = walker_.visit(node, aliased)) return error;
        if (sys::Error error = start(*node, aliased, out)) return error;
        while (!frames_.empty()) {
            if (sys::Error error = step()) return error;
        }
        return walker_.result();
    }

  private:
    struct Frame {
        Frame(const Node* n, bool a, Value* d, std::size_t f, std::size_t e)
            : node(n), aliased(a), dest(d), next(f), first(f), end(e) {}
        const Node* node;
        bool aliased;
        Value* dest;
        std::size_t next;   // sequences: the next item; mappings: the next entry in entries_
        std::size_t first;  // mappings: its entries, merges applied, are [first, end) of entries_
        std::size_t end;
        std::unordered_map<std::string, std::size_t> others;  // keys that are not texts
    };

    // Converts a visited node into `dest`; a collection gets a frame that fills it.
    sys::Error start(const Node& node, bool aliased, Value& dest) {
        if (node.isScalar()) return decodeScalar(doc_, node, dest);
        if (node.kind == Node::Kind::Sequence) {
            dest = Value::sequence({});
            dest.items().reserve(node.count);
            frames_.emplace_back(&node, aliased, &dest, 0, node.count);
            return {};
        }
        dest = Value::mapping({});
        bool repeated = false;
        if (sys::Error error = walker_.entries(node, aliased, found_, repeated)) return error;
        if (repeated) return {};  // reported; nothing inside it is read
        dest.entries().reserve(found_.size());
        // Nested mappings stack their entries after these and are done before this one is.
        const std::size_t first = entries_.size();
        entries_.insert(entries_.end(), found_.begin(), found_.end());
        frames_.emplace_back(&node, aliased, &dest, first, entries_.size());
        return {};
    }

    sys::Error step() {
        Frame& frame = frames_.back();
        if (frame.next == frame.end) {
            if (frame.node->kind == Node::Kind::Mapping) entries_.resize(frame.first);
            frames_.pop_back();
            return {};
        }
        if (frame.node->kind == Node::Kind::Sequence) {
            const Node* item = &doc_.child(*frame.node, static_cast<std::uint32_t>(frame.next++));
            bool aliased = frame.aliased;
            if (sys::Error error = walker_.visit(item, aliased)) return error;
            Value& dest = frame.dest->items().emplace_back();
            return start(*item, aliased, dest);
        }

        const Walker::Entry entry = entries_[frame.next++];
        const Node* keyNode = entry.key;
        bool keyAliased = entry.aliased;
        if (sys::Error error = walker_.visit(keyNode, keyAliased)) return error;
        if (!keyNode->isScalar())
            return sys::Error::text("yaml: invalid map key: " + renderKey(doc_, *keyNode));
        // The key is read in place; the room for it was reserved when the mapping started.
        std::vector<MapEntry>& entries = frame.dest->entries();
        MapEntry& added = entries.emplace_back();
        if (sys::Error error = decodeScalar(doc_, *keyNode, added.key)) return error;
        Value* dest = &added.value;
        if (added.key.kind() != Value::Kind::Text) {
            // Keys of equal value written differently: the later one wins.
            const auto [found, isNew] =
                frame.others.try_emplace(keyIdentity(added.key), entries.size() - 1);
            if (!isNew) {
                entries.pop_back();
                dest = &entries[found->second].value;
                *dest = Value();
            }
        }

        const Node* valueNode = entry.value;
        bool valueAliased = entry.aliased;
        if (sys::Error error = walker_.visit(valueNode, valueAliased)) return error;
        return start(*valueNode, valueAliased, *dest);
    }

    const Document& doc_;
    Walker walker_;
    std::vector<Frame> frames_;
    std::vector<Walker::Entry> entries_;  // of the open mappings, outermost first
    std::vector<Walker::Entry> found_;    // the entries of the mapping being started
};

}  // namespace

sys::Error readValue(std::string_view text, Value& out) {
    out = Value();
    Document doc;
    if (sys::Error error = composeDocument(text, doc)) return error;
    if (!doc.root()) return {};
    Value result;
    if (sys::Error error = Converter(doc).run(*doc.root(), result)) return error;
    out = std::move(result);
    return {};
}

}  // namespace tarnwick::yamlform
