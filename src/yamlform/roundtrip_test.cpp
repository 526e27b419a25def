// Reading and writing together: re-serialised texts byte for byte, and written values read back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <set>
#include <string>

#include "yamlform/scalar_form.h"
#include "yamlform/yamlform.h"

namespace tarnwick::yamlform {
namespace {

// Checks reader and writer against each other from both ends. Fixed texts are read and written
// once by reserialise, which turns a read error into an "error: ..." string, so that a failed read
// shows up as a mismatch with its message. Values made in memory go the other way: they are
// written, read back and compared by same, which recurses together with sameMapping. ValueMaker
// supplies the random ones from a fixed seed and holds back those the text form cannot keep, so
// what it may produce and what same calls equal have to be changed together.
std::string reserialise(std::string_view text) {
    Value value;
    if (sys::Error error = readValue(text, value)) return "error: " + error.message();
    return writeValue(value);
}

TEST(Reserialise, PlainScalars) {
    // Left is the source, right the expected form. 0644 is octal, 6*64 + 4*8 + 4 = 420, while 08
    // has no octal reading and stays 8. Twenty nines exceed 64 bits and become a float. Floats
    // turn to exponent form above exponent 5, hence 1000 for 1e3 but 1e+06 for 1.0e6. Texts that
    // could be taken for another kind, such as yes or '0644', must come out quoted.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"0644", "420"},
        {"010", "8"},
        {"08", "8"},
        {"0x1F", "31"},
        {"0o17", "15"},
        {"0b101", "5"},
        {"1_000", "1000"},
        {"+12", "12"},
        {"18446744073709551615", "18446744073709551615"},
        {"99999999999999999999", "1e+20"},
        {"1.0", "1"},
        {"1.50", "1.5"},
        {"3.10", "3.1"},
        {"1e3", "1000"},
        {"1.0e6", "1e+06"},
        {".5", "0.5"},
        {".Inf", ".inf"},
        {"-.INF", "-.inf"},
        {".NaN", ".nan"},
        {"~", "null"},
        {"Null", "null"},
        {"NULL", "null"},
        {"", "null"},
        {"True", "true"},
        {"TRUE", "true"},
        {"False", "false"},
        {"yes", "\"yes\""},
        {"on", "\"on\""},
        {"y", "\"y\""},
        {"off", "\"off\""},
        {"1.4.0", "1.4.0"},
        {"12:30", "\"12:30\""},
        {"2001-12-14", "2001-12-14T00:00:00Z"},
        {"2001-12-14 21:59:43.10", "2001-12-14T21:59:43.1Z"},
        {"2001-12-14t21:59:43.10-05:00", "2001-12-14T21:59:43.1-05:00"},
        {"2001-12-14T21:59:43+00:00", "2001-12-14T21:59:43Z"},
        {"2001-12-14T21:59:43-00:00", "2001-12-14T21:59:43Z"},
        {"'0644'", "\"0644\""},
        {"'abc'", "abc"},
        {"\"\"", "\"\""},
    };
    for (const auto& [source, written] : cases) {
        // Each source stands as a mapping value, so the empty one tests a key with nothing after
        // it. EXPECT lets the remaining rows run after a mismatch, and the streamed source names
        // the row.
        EXPECT_EQ(reserialise("v: " + std::string(source) + "\n"),
                  "v: " + std::string(written) + "\n")
            << source;
    }
}

// Keys come out with the boolean first, then numbers by value (9 before 10, which text order would
// reverse), then texts. Flow collections in the source are expanded to indented blocks.
TEST(Reserialise, CollectionsComeBackInBlockStyleAndKeyOrder) {
    EXPECT_EQ(reserialise("b: 2\n"
                          "a: [x, {y: 010}]\n"
                          "c: yes\n"
                          "10: ten\n"
                          "9: nine\n"
                          "true: one\n"),
              "true: one\n"
              "9: nine\n"
              "10: ten\n"
              "a:\n"
              "    - x\n"
              "    - \"y\": 8\n"
              "b: 2\n"
              "c: \"yes\"\n");
    // Here y, n, on and off are text keys, not booleans. They sort by their content, without the
    // quotes: n, off, on, v, y.
    EXPECT_EQ(reserialise("y: 1\nn: 2\non: 3\noff: 4\nv: 2024-01-05\n"),
              "\"n\": 2\n\"off\": 4\n\"on\": 3\nv: 2024-01-05T00:00:00Z\n\"y\": 1\n");
}

TEST(Reserialise, DocumentsAndMerges) {
    EXPECT_EQ(reserialise(""), "null\n");
    EXPECT_EQ(reserialise("# nothing\n\n"), "null\n");
    // Reading stops after the first document; the second is neither an error nor part of the
    // result.
    EXPECT_EQ(reserialise("a: 1\n---\nb: 2\n"), "a: 1\n");
    EXPECT_EQ(reserialise("key:\n"), "key: null\n");
    // A merge is written out as ordinary entries, leaving no anchor, alias or "<<" behind. A key
    // of the mapping itself wins over a merged one, so two keeps x: 9 and takes only k: 2 from
    // base.
    EXPECT_EQ(reserialise("base: &b {x: 1, k: 2}\n"
                          "one: {<<: *b, z: 3}\n"
                          "two:\n"
                          "  <<: *b\n"
                          "  x: 9\n"),
              "base:\n"
              "    k: 2\n"
              "    x: 1\n"
              "one:\n"
              "    k: 2\n"
              "    x: 1\n"
              "    z: 3\n"
              "two:\n"
              "    k: 2\n"
              "    x: 9\n");
}

// ---------------------------------------------------------------------------------------------
// Written values read back as the same values.

bool same(const Value& a, const Value& b, std::string& why);

// Pairs entries by key rather than by position, because the writer sorts keys while the original
// keeps the order it was built in. Equal sizes and a search from one side are enough only while
// the keys of a differ from each other.
bool sameMapping(const Value& a, const Value& b, std::string& why) {
    if (a.entries().size() != b.entries().size()) {
        why = "mapping sizes differ";
        return false;
    }
    for (const MapEntry& entry : a.entries()) {
        const MapEntry* match = nullptr;
        // Most key comparisons fail as a matter of course; their reasons go here so that they do
        // not end up in why.
        std::string ignored;
        for (const MapEntry& other : b.entries()) {
            if (same(entry.key, other.key, ignored)) match = &other;
        }
        if (match == nullptr) {
            why = "key missing: " + writeValue(entry.key);
            return false;
        }
        if (!same(entry.value, match->value, why)) return false;
    }
    return true;
}

// Compares kinds first, so an Int and a Uint of the same number count as different, and the
// accessors below are called only on values of their own kind. On a mismatch, why describes the
// innermost difference found.
bool same(const Value& a, const Value& b, std::string& why) {
    if (a.kind() != b.kind()) {
        why = "kinds differ: " + writeValue(a) + " / " + writeValue(b);
        return false;
    }
    bool equal = true;
    switch (a.kind()) {
        case Value::Kind::Null:
            break;
        case Value::Kind::Bool:
            equal = a.asBool() == b.asBool();
            break;
        case Value::Kind::Int:
            equal = a.asInt() == b.asInt();
            break;
        case Value::Kind::Uint:
            equal = a.asUint() == b.asUint();
            break;
        case Value::Kind::Float:
            // Exact comparison, without a tolerance, since the shortest digits written must give
            // back the same double. NaN would differ from itself, and -0.0 would pass as 0.0.
            equal = a.asFloat() == b.asFloat();
            break;
        case Value::Kind::Timestamp:
            equal = a.asTimestamp() == b.asTimestamp();
            break;
        case Value::Kind::Text:
            equal = a.asText() == b.asText();
            break;
        case Value::Kind::Sequence:
            // Must come before the loop, which indexes both sequences by the length of a.
            if (a.items().size() != b.items().size()) {
                why = "sequence sizes differ";
                return false;
            }
            for (std::size_t i = 0; i < a.items().size(); ++i) {
                if (!same(a.items()[i], b.items()[i], why)) return false;
            }
            break;
        case Value::Kind::Mapping:
            return sameMapping(a, b, why);
    }
    // Reached by scalars and by sequences whose items all matched; other mismatches have set why
    // and returned already.
    if (!equal) why = "values differ: " + writeValue(a) + " / " + writeValue(b);
    return equal;
}

// Random values of every kind, without the few that the text form does not keep: a float
// without a fraction (written 1, read as an integer), NaN, -0.0, a literal block that starts
// with a line break (its first break ends the header), a text key "<<" (a merge), and keys
// that write alike.
class ValueMaker {
  public:
    explicit ValueMaker(unsigned seed) : random_(seed) {}

    // Picks 8 and 9 make collections, the rest scalars. At depth 0 the draw stops at 7, which ends
    // the recursion: value(4) nests at most four collections.
    Value value(int depth) {
        const unsigned pick = below(depth > 0 ? 10 : 8);
        if (pick == 8) return sequence(depth);
        if (pick == 9) return mapping(depth);
        return scalar();
    }

  private:
    // A number from 0 to n - 1; n must not be 0.
    unsigned below(unsigned n) { return static_cast<unsigned>(random_() % n); }

    // Texts have the most styles and get three draws in eight, as 5, 6 and 7 all fall to the
    // default.
    Value scalar() {
        switch (below(8)) {
            case 0:
                return Value();
            case 1:
                return Value::boolean(below(2) == 1);
            case 2:
                // The random shift spreads the magnitudes from full width down to 0 or -1, and
                // keeps the sign.
                return Value::integer(static_cast<std::int64_t>(random_()) >> below(64));
            case 3:
                // The top bit keeps the number at 9223372036854775808 or above, beyond the signed
                // range, so its digits cannot stand for an Int.
                return Value::unsignedInteger((std::uint64_t{1} << 63) | random_());
            case 4:
                return floating();
            case 5:
                return timestamp();
            default:
                return Value::text(text());
        }
    }

    // Draws again until the number is infinite or has a fraction.
    Value floating() {
        for (;;) {
            double number;
            switch (below(3)) {
                case 0:
                    // 53 random bits fit a double exactly; dividing by a power of two up to 2^79
                    // then moves the binary point without rounding.
                    number = std::ldexp(static_cast<double>(random_() >> 11),
                                        -static_cast<int>(below(80)));
                    break;
                case 1: {
                    std::uint64_t bits = random_();
                    // Any bit pattern may come up here, including subnormals, infinities and NaN.
                    std::memcpy(&number, &bits, sizeof number);
                    break;
                }
                default:
                    // Sixteenths up to 99999 / 16 = 6249.9375, all in the range that appendFloat
                    // writes without an exponent.
                    number = (below(2) ? -1.0 : 1.0) * static_cast<double>(below(100000)) / 16;
                    break;
            }
            // Infinity equals its own trunc and needs the first test to be let in; NaN differs
            // from everything and needs the second to be kept out.
            if (std::isinf(number) || (!std::isnan(number) && number != std::trunc(number))) {
                return Value::floating(number);
            }
        }
    }

    Value timestamp() {
        Timestamp time;
        // Runs from -31067798400 to 222334502399, about the years 985 to 9015, so the year has
        // four digits whatever the offset.
        time.seconds = static_cast<std::int64_t>(random_() % 253402300800ull) - 62135596800ll / 2;
        time.nanos = below(4) == 0 ? 0 : below(1000000000);
        // Whole minutes from -23:59 to +23:59, because appendTimestamp writes an offset as hours
        // and minutes and would drop any seconds.
        time.offsetSeconds =
            below(2) == 0 ? 0 : (static_cast<int>(below(24 * 60 * 2 - 1)) - 24 * 60 + 1) * 60;
        time.utc = time.offsetSeconds == 0;  // a zero offset is UTC
        return Value::timestamp(time);
    }

    // One text in four is a whole word that resembles another kind or a piece of syntax; the
    // others join up to 11 pieces, where none at all gives the empty text.
    std::string text() {
        static constexpr std::string_view kWords[] = {
            "",    "yes",  "No",         "null", "~",    "0644", "1.5", "12:30", "-",
            "- x", "? x",  "a: b",       "#c",   "x #c", "---",  "...", "'",     "\"",
            "\\",  "true", "2001-12-14", ".inf", "0x1F", "1_0",  "<<",  "@",     "|",
            ">",   "%",    "!x",         "&a",   "*a",   "[a]",  "{a}", "a,b"};
        // Line breaks, indicators, control characters and bytes that are not UTF-8, so that
        // joining them reaches the different text styles. The NUL needs its explicit length, or it
        // would be an empty piece.
        static constexpr std::string_view kPieces[] = {"a",
                                                       "Z",
                                                       "0",
                                                       "9",
                                                       " ",
                                                       "  ",
                                                       "\t",
                                                       "\n",
                                                       "\n\n",
                                                       "\r",
                                                       "\r\n",
                                                       ":",
                                                       "#",
                                                       "-",
                                                       "?",
                                                       "'",
                                                       "\"",
                                                       "\\",
                                                       ",",
                                                       "[",
                                                       "}",
                                                       "|",
                                                       ">",
                                                       "!",
                                                       "&",
                                                       "*",
                                                       "%",
                                                       "@",
                                                       "`",
                                                       "\xC3\xA9",
                                                       "\xE2\x80\xA8",
                                                       "\xE2\x80\xA9",
                                                       "\xC2\x85",
                                                       "\xEF\xBB\xBF",
                                                       "\xF0\x9F\x98\x80",
                                                       std::string_view("\0", 1),
                                                       "\x7F",
                                                       "\x1B",
                                                       "\xFF",
                                                       "\xC0\xAF",
                                                       "\xED\xA0\x80",
                                                       "\xEF\xBF\xBE",
                                                       "x y",
                                                       "key: v",
                                                       "1",
                                                       "1.0"};
        for (;;) {
            std::string result;
            if (below(4) == 0) {
                result = kWords[below(std::size(kWords))];
            } else {
                const unsigned pieces = below(12);
                for (unsigned i = 0; i < pieces; ++i) result += kPieces[below(std::size(kPieces))];
            }
            // A literal block gives a leading line feed back one shorter, by design.
            const bool leadingBreak = !result.empty() && result[0] == '\n';
            // Only the literal style loses the break; a text with a leading line feed that gets
            // another style is kept.
            if (!(leadingBreak && chooseTextStyle(result) == TextStyle::Literal)) return result;
        }
    }

    Value sequence(int depth) {
        std::vector<Value> items;
        const unsigned count = below(5);
        for (unsigned i = 0; i < count; ++i) items.push_back(value(depth - 1));
        return Value::sequence(std::move(items));
    }

    Value mapping(int depth) {
        std::vector<MapEntry> entries;
        std::set<std::string> written;  // the keys' texts as written, which must differ
        const unsigned count = below(6);
        for (unsigned i = 0; i < count; ++i) {
            Value key = scalar();
            // A text key counts by its content without quotes, so the text 8 and the integer 8
            // collide here and only the first is kept.
            std::string form = key.kind() == Value::Kind::Text ? key.asText() : writeValue(key);
            if (key.kind() != Value::Kind::Text) form.pop_back();  // the line feed
            if (key.kind() == Value::Kind::Text && key.asText() == "<<") continue;
            // Skipped keys are not replaced, so a mapping may have fewer entries than count.
            if (!written.insert(form).second) continue;
            entries.push_back({std::move(key), value(depth - 1)});
        }
        return Value::mapping(std::move(entries));
    }

    std::mt19937_64 random_;
};

TEST(WriteThenRead, TextsThatStartWithLsOrPsComeBack) {
    // A block header would take a leading LS or PS for the line break that ends it.
    for (const std::string text : {"\xE2\x80\xA8x\ny\n", "\xE2\x80\xA9\n", "\xE2\x80\xA8\n\n",
                                   "\xE2\x80\xA9"
                                   "a\xE2\x80\xA8"
                                   "b\n"}) {
        // The same text as a whole document, a mapping value and a sequence item, which place a
        // block differently.
        for (const Value& written :
             {Value::text(text), Value::mapping({{Value::text("inline"), Value::text(text)}}),
              Value::sequence({Value::text(text)})}) {
            Value read;
            ASSERT_FALSE(readValue(writeValue(written), read)) << writeValue(written);
            std::string why;
            EXPECT_TRUE(same(written, read, why)) << why << "\n" << writeValue(written);
        }
    }
}

TEST(WriteThenRead, RandomValuesComeBackTheSame) {
    // The fixed seed makes a failure repeatable, but all rounds share one maker: a later round's
    // value depends on the draws of those before it.
    ValueMaker maker(20261215);
    for (int round = 0; round < 3000; ++round) {
        const Value original = maker.value(4);
        const std::string text = writeValue(original);
        Value back;
        const sys::Error error = readValue(text, back);
        // ASSERT ends the test here, as back is not worth comparing after a failed read.
        ASSERT_FALSE(error) << error.message() << "\n" << text;
        std::string why;
        ASSERT_TRUE(same(original, back, why)) << why << "\n" << text;
        // The second writing must match the first byte for byte, which is stricter than same: that
        // ignores the order of entries and the sign of zero.
        EXPECT_EQ(writeValue(back), text);
    }
}

}  // namespace
}  // namespace tarnwick::yamlform
