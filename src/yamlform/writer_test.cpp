// Writing the one text form: layout, key order, scalars, and the style each text is written in.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "yamlform/scalar_form.h"
#include "yamlform/yamlform.h"

namespace tarnwick::yamlform {
namespace {

using namespace std::string_literals;

// Checks the writer by comparing whole outputs byte for byte. Small helpers build Value trees,
// writeValue walks them through a Writer, and the result is compared with literal text, so a
// changed space or line feed fails a case. Other cases call chooseTextStyle, writtenAsLiteralBlock
// or naturalLess directly, which shows whether a wrong byte comes from the choice of style, the
// key order or the layout. No state is shared between the tests, so they can run in any order.
Value text(std::string_view t) {
    return Value::text(std::string(t));
}
Value seq(std::vector<Value> items) {
    return Value::sequence(std::move(items));
}
// Builds a generic mapping, whose entries are written in key order whatever order they are given
// in. Cases that need the given order kept call Value::mapping with true as its second argument
// instead.
Value map(std::vector<MapEntry> entries) {
    return Value::mapping(std::move(entries));
}

// The form of a text as the value of a key at column 0.
std::string asValue(std::string_view t) {
    // Cutting three bytes fits only a value that starts on the key's line, as scalars, block
    // headers and empty collections do. The line feed that ends the entry stays in the result.
    std::string out = writeValue(map({{text("k"), text(t)}}));
    return out.substr(3);  // after "k: "
}

// Only a collection standing after a key begins on a new line, so the first child of an item
// shares the line of the dash and later ones are indented two columns past it. The record mapping
// is flagged as ordered, and the empty sequence gets its brackets when it is closed, since nothing
// had opened it by then.
TEST(WriterLayout, SequenceItemsOfEveryKind) {
    Value value =
        seq({seq({text("a"), text("b")}),
             Value::mapping({{text("name"), text("x")}, {text("size"), Value::integer(2)}}, true),
             seq({})});
    EXPECT_EQ(writeValue(value),
              "- - a\n"
              "  - b\n"
              "- name: x\n"
              "  size: 2\n"
              "- []\n");
}

// Traced here: "top" stands at column 0, "list" at 4 and the dash at 8. The item's keys stand at 8
// + 2 = 10, and their contents at (10 / 4 + 1) * 4 = 12. The keys are given as k, m, e and come
// out sorted.
TEST(WriterLayout, NestedIndentationFollowsTheNextMultipleOfFour) {
    // Keys of a mapping that is an item at column 4 stand at column 6; what they hold at 8.
    Value value =
        map({{text("top"), map({{text("list"), seq({map({{text("k"), seq({text("v")})},
                                                         {text("m"), map({{text("x"), Value()}})},
                                                         {text("e"), map({})}})})}})}});
    EXPECT_EQ(writeValue(value),
              "top:\n"
              "    list:\n"
              "        - e: {}\n"
              "          k:\n"
              "            - v\n"
              "          m:\n"
              "            x: null\n");
}

TEST(WriterLayout, TopLevelScalarsAndEmptyCollections) {
    EXPECT_EQ(writeValue(Value()), "null\n");
    EXPECT_EQ(writeValue(seq({})), "[]\n");
    EXPECT_EQ(writeValue(map({})), "{}\n");
    // With no key above it, a block still puts its lines at column 4.
    EXPECT_EQ(writeValue(text("a\nb\n")), "|\n    a\n    b\n");
    // The text's own leading space would be taken for indentation, so the header carries the digit
    // 4. The line then has four columns of indentation plus that one space.
    EXPECT_EQ(writeValue(text(" a\n")), "|4\n     a\n");
}

TEST(WriterLayout, GenericMappingSortedRecordMappingInOrder) {
    // The re-serialised example: true counts as 1, so it comes before 9.
    Value value = map({{text("b"), Value::integer(2)},
                       {text("a"), seq({text("x"), map({{text("y"), Value::integer(8)}})})},
                       {text("c"), text("yes")},
                       {Value::integer(10), text("ten")},
                       {Value::integer(9), text("nine")},
                       {Value::boolean(true), text("one")}});
    // The keys 9 and 10 are ordered as numbers, not as texts, and all text keys follow them. The
    // key y and the value yes are quoted because they are yes/no words, while the key b stays
    // plain.
    EXPECT_EQ(writeValue(value),
              "true: one\n"
              "9: nine\n"
              "10: ten\n"
              "a:\n"
              "    - x\n"
              "    - \"y\": 8\n"
              "b: 2\n"
              "c: \"yes\"\n");
    // The ordered flag makes writeValue skip sortByKey, so b stays before a.
    Value ordered = Value::mapping({{text("b"), Value()}, {text("a"), Value()}}, true);
    EXPECT_EQ(writeValue(ordered), "b: null\na: null\n");
}

// The writer keeps its open collections in a vector of its own, so 100000 levels cost heap memory
// rather than call stack. A recursive walk would risk a stack overflow here.
TEST(WriterLayout, DeepNestingNeedsNoDeepStack) {
    Value value = Value();
    for (int i = 0; i < 100000; ++i) {
        std::vector<Value> items;
        items.push_back(std::move(value));
        value = Value::sequence(std::move(items));
    }
    std::string out = writeValue(value);
    // Each level adds "- " on the same line, two bytes, and the innermost value adds "null\n",
    // five bytes: 200005 in all.
    EXPECT_EQ(out.size(), 100000 * 2 + 5);
    EXPECT_EQ(out.substr(out.size() - 9), "- - null\n");
    // Destroying the value is recursive in Value itself; unwind it from the inside out.
    while (value.kind() == Value::Kind::Sequence && !value.items().empty()) {
        // The item lives inside the vector that value owns. Taking it out into a separate object
        // first keeps the source of the second move apart from the storage that this assignment
        // replaces.
        Value inner = std::move(value.items().front());
        value = std::move(inner);
    }
}

TEST(WriterScalars, NumbersNullBooleans) {
    // Floats use the fewest digits that read back as the same number, so 0.1 + 0.2 needs
    // seventeen. 123456 is written out, while 1e6 and 1e-5 take an exponent. Negative zero keeps
    // its sign. Timestamps count seconds in UTC and are shown shifted by their offset: 1008385183
    // is 02:59:43 UTC, or 21:59:43 the day before at -05:00. Fractions drop trailing zeros, and a
    // zero offset is written as Z even when utc is false.
    const std::pair<Value, std::string_view> cases[] = {
        {Value(), "null"},
        {Value::boolean(false), "false"},
        {Value::integer(-42), "-42"},
        {Value::integer(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
        {Value::unsignedInteger(18446744073709551615u), "18446744073709551615"},
        {Value::floating(1.0), "1"},
        {Value::floating(1.5), "1.5"},
        {Value::floating(3.1), "3.1"},
        {Value::floating(1000), "1000"},
        {Value::floating(123456), "123456"},
        {Value::floating(123456.5), "123456.5"},
        {Value::floating(1e6), "1e+06"},
        {Value::floating(1234567), "1.234567e+06"},
        {Value::floating(0.5), "0.5"},
        {Value::floating(0.0001), "0.0001"},
        {Value::floating(0.00012), "0.00012"},
        {Value::floating(1e-5), "1e-05"},
        {Value::floating(1e20), "1e+20"},
        {Value::floating(1e100), "1e+100"},
        {Value::floating(-2.5e-7), "-2.5e-07"},
        {Value::floating(0.1 + 0.2), "0.30000000000000004"},
        {Value::floating(-0.0), "-0"},
        {Value::floating(std::numeric_limits<double>::infinity()), ".inf"},
        {Value::floating(-std::numeric_limits<double>::infinity()), "-.inf"},
        {Value::floating(std::numeric_limits<double>::quiet_NaN()), ".nan"},
        {Value::timestamp({.seconds = 1008385200}), "2001-12-15T03:00:00Z"},
        {Value::timestamp(
             {.seconds = 1008385183, .nanos = 100000000, .utc = false, .offsetSeconds = -5 * 3600}),
         "2001-12-14T21:59:43.1-05:00"},
        {Value::timestamp({.seconds = 0, .nanos = 120, .utc = false, .offsetSeconds = 5400}),
         "1970-01-01T01:30:00.00000012+01:30"},
        {Value::timestamp({.seconds = -62135596800}), "0001-01-01T00:00:00Z"},
        {Value::timestamp({.seconds = 1008367183, .utc = false, .offsetSeconds = 0}),
         "2001-12-14T21:59:43Z"},
    };
    for (const auto& [value, written] : cases) {
        EXPECT_EQ(writeValue(value), std::string(written) + "\n") << written;
    }
}

TEST(WriterText, StyleByContent) {
    // A quote or backslash inside a text does not rule out plain, since indicators such as the
    // quote count only as the first character. The empty text is refused by plainRequested before
    // its first character is looked at. The case of control characters gives its length, 6,
    // because a string_view made from the bare literal would stop at the leading NUL.
    const std::pair<std::string_view, std::string_view> cases[] = {
        // Plain where it reads back as the same text.
        {"abc", "abc"},
        {"1.4.0", "1.4.0"},
        {"it's", "it's"},
        {"mitigations=auto,nosmt", "mitigations=auto,nosmt"},
        {"/etc/app/app.conf", "/etc/app/app.conf"},
        {"a-b", "a-b"},
        {"a:b", "a:b"},
        {"-x", "-x"},
        {"?x", "?x"},
        {"a#b", "a#b"},
        {"caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC"},
        // Double quotes where plain would read as another type.
        {"", "\"\""},
        {"0644", "\"0644\""},
        {"true", "\"true\""},
        {"null", "\"null\""},
        {"~", "\"~\""},
        {"1.5", "\"1.5\""},
        {"3.4", "\"3.4\""},
        {".inf", "\".inf\""},
        {"12:30", "\"12:30\""},
        {"1:20:30.5", "\"1:20:30.5\""},
        {"00:11:22:33:44:55", "\"00:11:22:33:44:55\""},
        {"2001-12-14", "\"2001-12-14\""},
        {"0x10", "\"0x10\""},
        {"1_000", "\"1_000\""},
        {"yes", "\"yes\""},
        {"Off", "\"Off\""},
        {"n", "\"n\""},
        // Single quotes where the characters rule out plain.
        {"- item", "'- item'"},
        {"key: value", "'key: value'"},
        {"#comment", "'#comment'"},
        {"a #b", "'a #b'"},
        {" lead", "' lead'"},
        {"trail ", "'trail '"},
        {"[main]", "'[main]'"},
        {"*.conf", "'*.conf'"},
        {"foo:", "'foo:'"},
        {"-", "'-'"},
        {"---x", "'---x'"},
        {"...", "'...'"},
        {"@x", "'@x'"},
        {"don't ", "'don''t '"},
        // Double quotes with escapes where single quotes cannot hold the text.
        {"a\tb", "\"a\\tb\""},
        {"a\"b\\", "a\"b\\"},
        {"\ta\"b\\", "\"\\ta\\\"b\\\\\""},
        {"x\r", "\"x\\r\""},
        {std::string_view("\0\a\b\v\f\x1B", 6), "\"\\0\\a\\b\\v\\f\\e\""},
        {"\x01\x7F", "\"\\x01\\x7F\""},
        {"\xC2\x85|\xC2\x9F", "\"\\N|\\x9F\""},
        {"\xEF\xBB\xBFhello", "\"\\uFEFFhello\""},
        {"a\xF0\x9F\x98\x80", "\"a\\U0001F600\""},
        {"\xEF\xBF\xBE", "\"\\uFFFE\""},
        // A line feed asks for a literal block, unless the text rules one out.
        {"a\r\nb\r\n", "\"a\\r\\nb\\r\\n\""},
        {"a \nb\n", "\"a \\nb\\n\""},
        {"a\nb ", "\"a\\nb \""},
        {"a\n\x01", "\"a\\n\\x01\""},
        {"a\n\xF0\x9F\x98\x80", "\"a\\n\\U0001F600\""},
        {"a\n\tb", "|-\n    a\n    \tb"},
        {"x\xE2\x80\xA8y\n", "|\n    x\xE2\x80\xA8    y"},
        {"x \xE2\x80\xA8y", "\"x \\Ly\""},
        {"x\xE2\x80\xA8y", "'x\xE2\x80\xA8    y'"},
        {"x\xE2\x80\xA8 y", "\"x\\L y\""},
        // A block header would swallow a leading LS or PS.
        {"\xE2\x80\xA8x\ny\n", "\"\\Lx\\ny\\n\""},
        {"\xE2\x80\xA9\n", "\"\\P\\n\""},
    };
    for (const auto& [input, written] : cases) {
        std::string expected = std::string(written);
        // The table may leave out the line feed that ends the entry. It is added only where
        // missing, so a form written with its own final line feed is not given a second one.
        if (expected.back() != '\n') expected += '\n';
        EXPECT_EQ(asValue(input), expected) << "text: " << input;
    }
}

TEST(WriterText, WrittenAsLiteralBlockOnlyWhenTheBlockKeepsTheText) {
    struct Case {
        // An owning string, so that the case with the s suffix keeps the bytes after its NUL.
        std::string text;
        bool literal;
    };
    const Case cases[] = {
        {"a\nb\n", true},
        {"\n", true},
        {"\n\n[main]\n", true},
        {"\tindented\n", true},
        {"caf\u00e9 \u2013 \u4e2d\n", true},
        {"line\u2028more\n", true},
        {"\u2028starts with LS\n", false},
        {"\u2029starts with PS\n", false},
        {"no line feed", false},
        {"", false},
        {"trailing space \nx\n", false},
        {"ends in a space\n ", false},
        {"a \u2028b\n", false},
        {"a \u2029b\n", false},
        {"crlf\r\nfile\r\n", false},
        {"\r\n", false},
        {"nel\u0085\n", false},
        {"bell\a\n", false},
        {"nul\0x\n"s, false},
        {"del\x7f\n", false},
        {"\xEF\xBB\xBF"
         "bom\n",
         false},
        {"emoji \U0001F600\n", false},
        {"\uFFFE\n", false},
        {"private \uE000\n", true},
        {"latin1 \xE9\n", false},
        {"overlong \xC0\x80\n", false},
        {"surrogate \xED\xA0\x80\n", false},
        {"truncated \xE2\x80", false},
        {"\n\xFF", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(writtenAsLiteralBlock(c.text), c.literal) << ::testing::PrintToString(c.text);
        // What the writer answers is what it writes.
        std::string written = writeValue(Value::text(c.text));
        // At the top level only a literal block can begin with this character. A text that starts
        // with it is quoted, and base64 begins with its tag even when it is spread over lines.
        EXPECT_EQ(written.starts_with("|"), c.literal) << ::testing::PrintToString(c.text);
    }
}

// Slides one telling character through a text of otherwise harmless letters, so that it meets each
// offset within a sixteen-byte chunk, the borders between chunks, and the tail that is scanned one
// character at a time.
TEST(WriterText, LongTextsDecidedAtEveryPosition) {
    // Long texts are checked many bytes at a time; what rules out a block counts anywhere.
    for (std::size_t at = 0; at <= 40; ++at) {
        // The two parts always add up to 40 letters, so only the position changes from round to
        // round, not the amount of filler.
        const std::string before(at, 'a'), after(40 - at, 'b');
        // Put in front of the later cases, this 42-byte prefix makes sure a line feed was seen
        // before the telling character, which then stands at 42 + at. With chunked scanning that
        // is past the chunk holding the first line feed, so it is met by blockChunk and
        // blockCharacter, or by the tail for the last positions.
        const std::string line = before + "\n" + after + "\n";
        EXPECT_EQ(chooseTextStyle(line), TextStyle::Literal) << at;
        // A tab rules out plain and single quotes but not a block, and neither does a printable
        // character of several bytes.
        EXPECT_EQ(chooseTextStyle(before + "\t\xC3\xA9\n" + after), TextStyle::Literal) << at;
        EXPECT_EQ(chooseTextStyle(line + before + "\xE2\x80\xA8" + after), TextStyle::Literal)
            << at;
        EXPECT_EQ(chooseTextStyle(line + before + " \n" + after), TextStyle::DoubleQuoted) << at;
        // The space can be taken by a chunk and the PS after it by the decoder, so prevSpace_ has
        // to carry over from one to the other. A chunk that takes no bytes must leave it as it
        // was.
        EXPECT_EQ(chooseTextStyle(line + before + " \xE2\x80\xA9" + after), TextStyle::DoubleQuoted)
            << at;
        EXPECT_EQ(chooseTextStyle(line + before + "\x7F" + after), TextStyle::DoubleQuoted) << at;
        // A lone CR is a line break that isPrintable rejects, so it counts as special and needs an
        // escape.
        EXPECT_EQ(chooseTextStyle(line + before + "\r" + after), TextStyle::DoubleQuoted) << at;
        EXPECT_EQ(chooseTextStyle(line + before + "\xEF\xBB\xBF" + after), TextStyle::DoubleQuoted)
            << at;
        EXPECT_EQ(chooseTextStyle(line + before + "\xF0\x9F\x98\x80" + after),
                  TextStyle::DoubleQuoted)
            << at;
        // Invalid UTF-8 is tested for before the line feed, so it wins over both the block and
        // double quotes. The scan stops at the bad byte and the facts gathered after it do not
        // matter.
        EXPECT_EQ(chooseTextStyle(line + before + "\xE9" + after), TextStyle::Binary) << at;
        EXPECT_EQ(chooseTextStyle(line + before + "\xED\xBF\xBF" + after), TextStyle::Binary) << at;
        // Without a line feed: what rules out plain or single quotes counts anywhere too.
        EXPECT_EQ(chooseTextStyle(before + "x:y" + after), TextStyle::Plain) << at;
        EXPECT_EQ(chooseTextStyle(before + "x#y" + after), TextStyle::Plain) << at;
        // The colon and the blank after it may fall into different chunks. pendingColon_ remembers
        // the colon, and bit 0 of the next chunk's blanks settles it.
        EXPECT_EQ(chooseTextStyle(before + "x: y" + after), TextStyle::SingleQuoted) << at;
        EXPECT_EQ(chooseTextStyle(before + "x #y" + after), TextStyle::SingleQuoted) << at;
        // With at = 14 the text is exactly sixteen bytes, one chunk takes all of it and the tail
        // loop does not run. The check of pendingColon_ after the loops then has to catch the last
        // colon.
        EXPECT_EQ(chooseTextStyle(before + "x:"), TextStyle::SingleQuoted) << at;
        EXPECT_EQ(chooseTextStyle(before + "x\xC3\xA9:y" + after), TextStyle::Plain) << at;
        EXPECT_EQ(chooseTextStyle(before + "x\xC3\xA9: " + after), TextStyle::SingleQuoted) << at;
        EXPECT_EQ(chooseTextStyle(before + "x\xC3\xA9 #" + after), TextStyle::SingleQuoted) << at;
        // LS rules out plain by itself, but single quotes can hold it as long as no space stands
        // next to it.
        EXPECT_EQ(chooseTextStyle(before + "x\xE2\x80\xA8#" + after), TextStyle::SingleQuoted)
            << at;
        // A space just after a break cannot be told from the indentation of a continuation line,
        // so the text needs double quotes.
        EXPECT_EQ(chooseTextStyle(before + "x\xE2\x80\xA8 " + after), TextStyle::DoubleQuoted)
            << at;
        EXPECT_EQ(chooseTextStyle(before + "x \xE2\x80\xA8" + after), TextStyle::DoubleQuoted)
            << at;
        EXPECT_EQ(chooseTextStyle(before + "x\ty" + after), TextStyle::DoubleQuoted) << at;
    }
    // A space that ends one sixteen-byte chunk and a line feed that starts the next.
    EXPECT_EQ(chooseTextStyle(std::string(15, 'a') + " \n" + std::string(20, 'b')),
              TextStyle::DoubleQuoted);
    // Every line is followed by an empty one, which gets no indentation in the block. The text
    // ends in two line feeds, hence the "+" that keeps them.
    std::string lines, expected = "|+\n";
    for (std::size_t i = 1; i < 50; ++i) {
        lines += std::string(i, 'x') + "\n\n";
        expected += "    " + std::string(i, 'x') + "\n\n";
    }
    EXPECT_EQ(asValue(lines), expected);
    const std::string longLine(100000, 'y');
    // Long lines are never folded: the 100000 characters stay on one line.
    EXPECT_EQ(asValue("z\n" + longLine + "\nz\n"), "|\n    z\n    " + longLine + "\n    z\n");
    // Nine keys deep, a block's lines stand at column 36, wider than the common indentations.
    Value nested = text("first\n\nthird\n");
    // Each round wraps the value in one more key and adds one line to the expected text. The
    // innermost key stands at column 32, so the content goes to (32 / 4 + 1) * 4 = 36.
    std::string keys;
    for (int depth = 0; depth < 9; ++depth) {
        nested = map({{text("k"), std::move(nested)}});
        keys += std::string(4 * depth, ' ') + (depth < 8 ? "k:\n" : "k: |\n");
    }
    const std::string column36(36, ' ');
    EXPECT_EQ(writeValue(nested), keys + column36 + "first\n\n" + column36 + "third\n");
}

TEST(WriterText, LiteralBlockHeaders) {
    // As the value of a key at column 0: content at column 4, digit 4.
    EXPECT_EQ(asValue("line one\nline two\n"), "|\n    line one\n    line two\n");
    // The sign after the bar records how the text ends: "-" for no final line feed, nothing for
    // exactly one, "+" for more than one or for a text of line feeds only.
    EXPECT_EQ(asValue("line one\nline two"), "|-\n    line one\n    line two\n");
    EXPECT_EQ(asValue("line one\n\n"), "|+\n    line one\n\n");
    // A first line that is empty cannot show the indentation, so the digit is needed. The line
    // break that ends the header stands for the first of the two leading line feeds, which leaves
    // one blank line.
    EXPECT_EQ(asValue("\n\n[main]\n"), "|4\n\n    [main]\n");
    EXPECT_EQ(asValue("  x = 1\ny = 2\n"), "|4\n      x = 1\n    y = 2\n");
    EXPECT_EQ(asValue("\n\n"), "|4+\n\n");
    EXPECT_EQ(asValue("\n"), "|4+\n");
    EXPECT_EQ(asValue("a\n\n\nb\n"), "|\n    a\n\n\n    b\n");
    // A leading tab needs the digit as much as a leading space does.
    EXPECT_EQ(asValue("\tx = 1\ny"), "|4-\n    \tx = 1\n    y\n");
    // A sequence item: content two columns past the dash, digit 2.
    EXPECT_EQ(writeValue(seq({text(" a\nb\n"), text("\tc\n")})),
              "- |2\n"
              "   a\n"
              "  b\n"
              "- |2\n"
              "  \tc\n");
    // A key of an item mapping stands at column 2; its value's content at column 4.
    EXPECT_EQ(writeValue(seq({map({{text("k"), text(" v\n")}})})), "- k: |2\n     v\n");
}

TEST(WriterText, BinaryForTextThatIsNotUtf8) {
    EXPECT_EQ(asValue("\xFF"), "!!binary /w==\n");
    // Overlong forms, surrogates and code points above U+10FFFF are not UTF-8 either.
    EXPECT_EQ(asValue("\xC0\xAF"), "!!binary wK8=\n");
    // Three bytes make four base64 characters with no padding, while one, two or four bytes need
    // "=" to fill the last group.
    EXPECT_EQ(asValue("\xED\xA0\x80"), "!!binary 7aCA\n");
    EXPECT_EQ(asValue("\xF4\x90\x80\x80"), "!!binary 9JCAgA==\n");
    EXPECT_EQ(asValue("\xE2\x82"), "!!binary 4oI=\n");

    // 51 bytes give 68 characters, on the key's line; 52 bytes give 72, a block of 70 + 2.
    std::string bytes51(50, 'a');
    // One byte that is not UTF-8 sends the whole text to base64, the fifty letters included.
    bytes51 += '\xFF';
    std::string written51 = asValue(bytes51);
    EXPECT_EQ(written51.substr(0, 9), "!!binary ");
    // Nine bytes of tag and space, (51 + 2) / 3 * 4 = 68 characters, and the line feed.
    EXPECT_EQ(written51.size(), 9 + 68 + 1);
    std::string bytes52 = bytes51 + "b";
    EXPECT_EQ(asValue(bytes52),
              "!!binary |\n"
              "    YWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWH/Yg\n"
              "    ==\n");
    // 105 bytes fill exactly two lines.
    std::string bytes105(104, 'a');
    bytes105 += '\xFF';
    std::string written105 = asValue(bytes105);
    // 105 bytes give 140 characters, two full lines of 70. The 11 is the header with its line
    // feed, and each line adds 4 columns of indentation and its own line feed.
    EXPECT_EQ(written105.size(), 11 + 2 * (4 + 70 + 1));
    EXPECT_EQ(written105.substr(written105.size() - 7), "FhYWH/\n");
}

TEST(WriterKeys, StylesAndExplicitForm) {
    EXPECT_EQ(writeValue(map({{text("on"), Value()}, {text("a b"), Value()}})),
              "a b: null\n\"on\": null\n");
    EXPECT_EQ(writeValue(map({{text("a: b"), Value()}, {text(""), Value()}})),
              "\"\": null\n'a: b': null\n");
    // The limit is more than 128 bytes, counted on the text itself before any quoting, so 128
    // stays in the short form and 129 does not.
    std::string key128(128, 'k'), key129(129, 'k');
    EXPECT_EQ(writeValue(map({{text(key128), Value::integer(1)}})), key128 + ": 1\n");
    EXPECT_EQ(writeValue(map({{text(key129), Value::integer(1)}})), "? " + key129 + "\n: 1\n");
    // A block ends its own line, so writeKey adds no line feed before the ":", as it does after a
    // plain key. In the sequence item below, the keys stand at column 2 and the block at column 4,
    // which makes the digit 4 - 2 = 2.
    EXPECT_EQ(writeValue(map({{text("two\nlines"), seq({text("v")})}})),
              "? |-\n"
              "    two\n"
              "    lines\n"
              ":\n"
              "    - v\n");
    // Inside a sequence item, the "?" follows the dash and ":" stands at the keys' column.
    EXPECT_EQ(writeValue(seq({map({{text(" x\n"), text("v")}})})),
              "- ? |2\n"
              "     x\n"
              "  : v\n");
    // A key with a line separator spans lines even single-quoted.
    EXPECT_EQ(writeValue(map({{text("a\xE2\x80\xA8z"), Value()}})),
              "? 'a\xE2\x80\xA8    z'\n: null\n");
}

TEST(WriterKeys, GenericOrder) {
    Value value = map({{text("a10"), Value()},
                       {text("a9"), Value()},
                       {text("B"), Value()},
                       {text("_x"), Value()},
                       {Value::integer(1), Value()},
                       {Value::boolean(true), Value()}});
    // The entry for 1 is given before the one for true and still comes out after it, so the
    // boolean goes first by rule and not because a tie kept its order. Among the texts, "_x"
    // precedes the letters, capitals precede small letters, and a9 precedes a10 because digits
    // compare as a number.
    EXPECT_EQ(writeValue(value), "true: null\n1: null\n_x: null\nB: null\na9: null\na10: null\n");

    Value mixed = map({{Value::timestamp({.seconds = 0}), Value()},
                       {text("t"), Value()},
                       {Value(), Value()},
                       {Value::floating(1), Value()},
                       {Value::unsignedInteger(1), Value()},
                       {Value::integer(1), Value()},
                       {Value::floating(0.5), Value()},
                       {Value::integer(-3), Value()},
                       {Value::boolean(false), Value()},
                       {Value::floating(-std::numeric_limits<double>::infinity()), Value()}});
    // False sorts as 0, between -3 and 0.5. The three keys equal to 1 have different number kinds
    // but the same written form, so their order among themselves does not show here.
    EXPECT_EQ(writeValue(mixed),
              "-.inf: null\n-3: null\nfalse: null\n0.5: null\n1: null\n1: null\n1: null\n"
              "null: null\nt: null\n1970-01-01T00:00:00Z: null\n");
}

TEST(WriterKeys, LargeMappingsSortLikeSmallOnes) {
    // Past sixteen keys the sort takes another path; keys already in order stay so.
    std::vector<MapEntry> shuffled, sorted;
    std::string expected;
    for (int i = 1; i <= 40; ++i) {
        // Since 41 is prime, i * 17 % 41 runs through 1 to 40 without repeating: 17, 34, 10 and so
        // on. Both lists therefore hold the same keys and share one expected text.
        shuffled.push_back({text("k" + std::to_string(i * 17 % 41)), Value()});
        sorted.push_back({text("k" + std::to_string(i)), Value()});
        expected += "k" + std::to_string(i) + ": null\n";
    }
    EXPECT_EQ(writeValue(map(std::move(shuffled))), expected);
    // Here std::is_sorted finds nothing to do and the stable sort is skipped.
    EXPECT_EQ(writeValue(map(std::move(sorted))), expected);
}

TEST(WriterLayout, ExpectedSizeChangesNoByte) {
    // A writer sized for a text far shorter or longer than the one it writes grows or keeps room
    // as needed.
    std::vector<Value> items;
    for (int i = 0; i < 2000; ++i)
        items.push_back(map({{text("name"), text("item " + std::to_string(i))},
                             {text("lines"), text("one\ntwo\n")}}));
    // The written text is about 89 KB, so an unsized writer, which starts at about 128 KiB and
    // keeps 64 KiB free, has to grow again on the way.
    const Value value = seq(std::move(items));
    const std::string unsized = writeValue(value);
    // An expected size of 1 reserves only 1 + 0 + 64 = 65 bytes, so the writer keeps doubling its
    // room and the text is moved many times.
    EXPECT_EQ(writeValue(value, 1), unsized);
    EXPECT_EQ(writeValue(value, unsized.size()), unsized);
    EXPECT_EQ(writeValue(value, 100 * unsized.size()), unsized);
}

// Runs of digits compare by value at any length, even 23 digits, which no 64-bit integer holds.
// For equal values fewer leading zeros come first, so a1 precedes a01. An underscore sorts before
// a letter in "a_b" but after one when it follows a digit, as in "x1_".
TEST(WriterKeys, NaturalOrderOfTexts) {
    // Each list is in order: every text comes before every later one.
    const std::vector<std::vector<std::string_view>> orders = {
        {"B", "a"},
        {"a_b", "ab"},
        {"a-1", "a1", "a01", "a001", "a2", "a10"},
        {"file9.conf", "file10.conf"},
        {"x102", "x1001"},
        {"x1y", "x1_"},
        {"a", "ab", "abc"},
        {"v9", "v12345678901234567890123"},
        {"\xC3\xA9", "\xE4\xB8\x80"},                     // two letters: by code point
        {"x\xD9\xA1", "x\xD9\xA2", "x\xD9\xA1\xD9\xA0"},  // Arabic-Indic digits 1, 2, 10
        {"x9", "x1\xD9\xA0", "x11"},                      // an ASCII run that goes on: 10
    };
    for (const auto& order : orders) {
        for (std::size_t i = 0; i < order.size(); ++i) {
            for (std::size_t j = 0; j < order.size(); ++j) {
                // Tries each pair in both directions and each text against itself, where the
                // answer must be false. Sorting depends on this: std::stable_sort requires a
                // strict weak ordering.
                EXPECT_EQ(naturalLess(order[i], order[j]), i < j) << order[i] << " vs " << order[j];
            }
        }
    }
}

}  // namespace
}  // namespace tarnwick::yamlform
