// Walking a composed document: the alias expansion limit, merge keys, repeated keys, mapping
// errors, and the small helpers every mapping of nodes shares (tags, base64).
#include <algorithm>
#include <array>
#include <unordered_set>

#include "sys/log.h"
#include "yamlform/compose.h"
#include "yamlform/plain.h"

namespace tarnwick::yamlform {
namespace {

constexpr std::string_view kCoreTagPrefix = "tag:yaml.org,2002:";
constexpr std::string_view kMergeTag = "tag:yaml.org,2002:merge";

// Past this many, further mapping errors are not listed: a mapping holding one key n times
// would otherwise list n(n-1)/2 of them.
constexpr std::size_t kMaxErrors = 10000;

// The share of values that may be read through aliases, given the number read in all.
double allowedAliasShare(std::uint64_t values) {
    constexpr double kLow = 400'000, kHigh = 4'000'000;
    if (values <= kLow) return 0.99;
    if (values >= kHigh) return 0.10;
    return 0.99 - 0.89 * ((static_cast<double>(values) - kLow) / (kHigh - kLow));
}

// The bytes of scalar text that reading may produce, aliases expanded: a hundred times the input
// and 16 MiB more. The value limits count values, not their size, so a megabyte of text aliased
// ten thousand times would pass them and stand for ten gigabytes.
std::uint64_t expansionBudget(std::uint64_t inputBytes) {
    return 100 * inputBytes + (std::uint64_t{16} << 20);
}

bool isMergeKey(const Document& doc, const Node& key) {
    if (!key.isScalar()) return false;
    const std::string_view tag = doc.tag(key);
    if (tag == kMergeTag) return true;
    return tag.empty() && key.style == Node::Style::Plain && key.text == "<<";
}

// Whether a small mapping, as nearly all are, is known to repeat no key: its keys are compared
// pair by pair, without the table that a large one needs.
bool smallWithoutRepeats(const Document& doc, const Node& mapping) {
    constexpr std::uint32_t kSmall = 16;  // keys
    if (mapping.count > 2 * kSmall) return false;
    for (std::uint32_t i = 2; i < mapping.count; i += 2) {
        const Node& key = doc.resolve(doc.child(mapping, i));
        if (!key.isScalar()) continue;
        const std::string_view text = key.text;
        for (std::uint32_t j = 0; j < i; j += 2) {
            const Node& earlier = doc.resolve(doc.child(mapping, j));
            const std::string_view earlierText = earlier.text;
            if (earlier.isScalar() && earlierText == text) return false;
        }
    }
    return true;
}

sys::Error mergeError() {
    return sys::Error::text("yaml: map merge requires map or sequence of maps as the value");
}

}  // namespace

std::string shortTag(std::string_view tag) {
    if (tag.starts_with(kCoreTagPrefix))
        return "!!" + std::string(tag.substr(kCoreTagPrefix.size()));
    return std::string(tag);
}

std::string typeTag(const Document& doc, const Node& written) {
    const Node& node = doc.resolve(written);
    if (node.tag != 0) return shortTag(doc.tag(node));
    if (node.kind == Node::Kind::Sequence) return "!!seq";
    if (node.kind == Node::Kind::Mapping) return "!!map";
    if (node.style != Node::Style::Plain) return "!!str";
    const auto value = resolvePlainNonText(node.text);
    if (!value) return "!!str";
    return std::string(kindTag(*value));
}

bool decodeBase64(std::string_view text, std::string& out) {
    static constexpr auto kDigits = [] {
        std::array<std::int8_t, 256> digits{};
        digits.fill(-1);
        const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 64; ++i)
            digits[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
        return digits;
    }();
    out.clear();
    out.reserve(text.size() / 4 * 3);
    std::uint32_t group = 0;
    int have = 0;     // digits in the current group of four
    int padding = 0;  // "=" seen
    for (char c : text) {
        if (c == '\n' || c == '\r') continue;
        if (c == '=') {
            if (have < 2 || have + padding >= 4) return false;
            ++padding;
            continue;
        }
        const int digit = kDigits[static_cast<unsigned char>(c)];
        if (digit < 0 || padding > 0) return false;
        group = group << 6 | static_cast<std::uint32_t>(digit);
        if (++have == 4) {
            out.push_back(static_cast<char>(group >> 16));
            out.push_back(static_cast<char>(group >> 8));
            out.push_back(static_cast<char>(group));
            group = 0;
            have = 0;
        }
    }
    if (padding > 0) {
        if (have + padding != 4) return false;
        group <<= 6 * padding;
        out.push_back(static_cast<char>(group >> 16));
        if (have == 3) out.push_back(static_cast<char>(group >> 8));
        return true;
    }
    return have == 0;
}

sys::Error Walker::count(const Node& node, bool aliased) {
    ++values_;
    if (aliased) ++aliasedValues_;
    if (node.isScalar()) textBytes_ += node.text.size();
    if ((aliasedValues_ > 100 && values_ > 1000 &&
         static_cast<double>(aliasedValues_) / static_cast<double>(values_) >
             allowedAliasShare(values_)) ||
        textBytes_ > expansionBudget(doc_.inputBytes()))
        return sys::Error::text("yaml: document contains excessive aliasing");
    return {};
}

sys::Error Walker::visit(const Node*& node, bool& aliased) {
    if (node->kind == Node::Kind::Alias) {
        node = &doc_.resolve(*node);
        aliased = true;
    }
    return count(*node, aliased);
}

void Walker::addError(std::string line) {
    if (errors_.size() < kMaxErrors) errors_.push_back(std::move(line));
}

sys::Error Walker::result() const {
    if (errors_.empty()) return {};
    std::string message = "yaml: unmarshal errors:";
    for (const std::string& line : errors_) {
        message += "\n  ";
        message += line;
    }
    return sys::Error::text(std::move(message));
}

bool Walker::checkRepeated(const Node& mapping) {
    // Keys are compared by their text as written, so 1 and "1" are the same key, and so are two
    // merge keys. An open addressing table of key positions keeps this linear without an
    // allocation per key.
    if (smallWithoutRepeats(doc_, mapping)) return false;
    std::vector<const Node*> keys;  // own scalar keys as written
    keys.reserve(mapping.count / 2);
    for (std::uint32_t i = 0; i < mapping.count; i += 2) {
        const Node& key = doc_.child(mapping, i);
        if (doc_.resolve(key).isScalar()) keys.push_back(&key);
    }
    const auto text = [&](std::uint32_t i) -> std::string_view {
        return doc_.resolve(*keys[i]).text;
    };
    std::size_t slots = 16;
    while (slots < keys.size() * 2) slots *= 2;
    std::vector<std::uint32_t> table(slots, 0);           // key position + 1
    std::vector<std::uint32_t> nextSame(keys.size(), 0);  // later occurrence of the same key + 1
    std::vector<std::uint32_t> lastSame(keys.size(), 0);  // per first occurrence: its last one
    bool repeated = false;
    for (std::uint32_t i = 0; i < keys.size(); ++i) {
        std::size_t slot = std::hash<std::string_view>()(text(i)) & (slots - 1);
        while (table[slot] != 0 && text(table[slot] - 1) != text(i))
            slot = (slot + 1) & (slots - 1);
        if (table[slot] == 0) {
            table[slot] = i + 1;
            lastSame[i] = i;
        } else {
            const std::uint32_t first = table[slot] - 1;
            nextSame[lastSame[first]] = i + 1;
            lastSame[first] = i;
            repeated = true;
        }
    }
    if (!repeated) return false;

    // One error per pair of occurrences, ordered by the earlier one, then by the later one.
    for (std::uint32_t i = 0; i < keys.size() && errors_.size() < kMaxErrors; ++i)
        for (std::uint32_t later = nextSame[i]; later != 0 && errors_.size() < kMaxErrors;
             later = nextSame[later - 1])
            addError(sys::format("line %d: mapping key %#v already defined at line %d",
                                 {keys[later - 1]->line, text(i), keys[i]->line}));
    return true;
}

sys::Error Walker::entries(const Node& mapping, bool aliased, std::vector<Entry>& out,
                           bool& repeated) {
    out.clear();
    repeated = checkRepeated(mapping);
    if (repeated) return {};

    std::unordered_set<std::string_view> present;
    // Merge values still to apply, the next one last.
    struct Source {
        const Node* node;
        bool aliased;
        bool inSequence;  // an item of a merge sequence: must be a mapping itself
    };
    std::vector<Source> sources;
    const auto addOwn = [&](const Node& map, bool viaAlias, bool merged) {
        const std::size_t firstSource = sources.size();
        for (std::uint32_t i = 0; i < map.count; i += 2) {
            const Node& key = doc_.child(map, i);
            const Node& value = doc_.child(map, i + 1);
            if (isMergeKey(doc_, key)) {
                sources.push_back({&value, viaAlias, false});
                continue;
            }
            const Node& resolvedKey = doc_.resolve(key);
            if (merged) {
                if (sys::Error error =
                        count(resolvedKey, viaAlias || key.kind == Node::Kind::Alias))
                    return error;
                if (resolvedKey.isScalar() && !present.insert(resolvedKey.text).second) continue;
            }
            out.push_back({&key, &value, viaAlias});
        }
        std::reverse(sources.begin() + static_cast<std::ptrdiff_t>(firstSource), sources.end());
        return sys::Error();
    };
    if (sys::Error error = addOwn(mapping, aliased, false)) return error;
    if (sources.empty()) return {};
    for (const Entry& entry : out)
        if (doc_.resolve(*entry.key).isScalar()) present.insert(doc_.resolve(*entry.key).text);

    while (!sources.empty()) {
        Source source = sources.back();
        sources.pop_back();
        const bool written = source.node->kind != Node::Kind::Alias;
        if (sys::Error error = visit(source.node, source.aliased)) return error;
        if (source.node->kind == Node::Kind::Mapping) {
            if (sys::Error error = addOwn(*source.node, source.aliased, true)) return error;
        } else if (source.node->kind == Node::Kind::Sequence && written && !source.inSequence) {
            for (std::uint32_t i = source.node->count; i-- > 0;)
                sources.push_back({&doc_.child(*source.node, i), source.aliased, true});
        } else {
            return mergeError();
        }
    }
    return {};
}

void Walker::checkKeys(const Node& top) {
    std::vector<const Node*> stack{&top};
    while (!stack.empty() && errors_.size() < kMaxErrors) {
        const Node& node = *stack.back();
        stack.pop_back();
        if (!node.isCollection()) continue;
        if (node.kind == Node::Kind::Mapping && checkRepeated(node)) continue;
        for (std::uint32_t i = node.count; i-- > 0;) stack.push_back(&doc_.child(node, i));
    }
}

}  // namespace tarnwick::yamlform
