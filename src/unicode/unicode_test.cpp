// The character classes: letters, decimal digits and white space.
#include "unicode/unicode.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnwick::unicode {
namespace {

TEST(DecodeUtf8, StrictFormsOnly) {
    struct Case {
        std::string bytes;
        std::size_t length;  // 0: not UTF-8
        char32_t cp;
    };
    const Case cases[] = {
        {"A", 1, 'A'},
        {"\xC2\x80", 2, 0x80},
        {"\xDF\xBF", 2, 0x7FF},
        {"\xE0\xA0\x80", 3, 0x800},
        {"\xEF\xBF\xBD", 3, 0xFFFD},
        {"\xF0\x90\x80\x80", 4, 0x10000},
        {"\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
        {"\xC0\xAF", 0, 0},          // overlong
        {"\xE0\x9F\xBF", 0, 0},      // overlong
        {"\xF0\x8F\xBF\xBF", 0, 0},  // overlong
        {"\xED\xA0\x80", 0, 0},      // surrogate
        {"\xF4\x90\x80\x80", 0, 0},  // above U+10FFFF
        {"\xF5\x80\x80\x80", 0, 0},
        {"\x80", 0, 0},      // stray continuation
        {"\xE2\x80", 0, 0},  // cut short
        {"\xC3(", 0, 0},     // no continuation
    };
    for (const Case& c : cases) {
        char32_t cp = 0;
        EXPECT_EQ(decodeUtf8(c.bytes, 0, cp), c.length) << ::testing::PrintToString(c.bytes);
        if (c.length != 0) {
            EXPECT_EQ(cp, c.cp) << ::testing::PrintToString(c.bytes);
        }
    }
    char32_t cp = 0;
    EXPECT_EQ(decodeUtf8("ab\xC3\xA9", 2, cp), 2u);
    EXPECT_EQ(cp, 0xE9u);
}

TEST(CharacterClasses, LettersAndDecimalDigits) {
    for (char32_t letter : {U'a', U'Z', U'\u00E9', U'\u4E00', U'\u02B0', U'\U00020000'})
        EXPECT_TRUE(isLetter(letter)) << static_cast<unsigned>(letter);
    for (char32_t other : {U'1', U'_', U'-', U'\u00D7', U'\u0660', U'\U0001F600'})
        EXPECT_FALSE(isLetter(other)) << static_cast<unsigned>(other);
    EXPECT_EQ(digitValue(U'7'), 7);
    EXPECT_EQ(digitValue(U'\u0669'), 9);      // Arabic-Indic nine
    EXPECT_EQ(digitValue(U'\U0001D7D8'), 0);  // one of five runs of ten in one range
    EXPECT_EQ(digitValue(U'\u00B2'), -1);     // superscript two: No, not Nd
    EXPECT_EQ(digitValue(U'a'), -1);
}

TEST(WhiteSpace, EveryUnicodeWhiteSpaceCharacterAtEitherEnd) {
    const std::string spaces[] = {"\t",     "\n",     "\v",     "\f",     "\r",     " ",
                                  "\u0085", "\u00A0", "\u1680", "\u2000", "\u2005", "\u200A",
                                  "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};
    for (const std::string& space : spaces) {
        EXPECT_EQ(whiteSpaceAtStart(space + "x"), space.size()) << ::testing::PrintToString(space);
        EXPECT_EQ(whiteSpaceAtEnd("x" + space), space.size()) << ::testing::PrintToString(space);
    }
    // Zero-width space, Mongolian vowel separator, word joiner, byte-order mark: not white space;
    // nor are broken sequences, lone lead or continuation bytes of white-space characters.
    for (const std::string other : {"\u200B", "\u180E", "\u2060", "\uFEFF", "x", "\xC2", "\x85",
                                    "\xA0", "\xE3\x80", "\x80\x80", "\xC2\xC2\xA0"}) {
        EXPECT_EQ(whiteSpaceAtStart(other), 0u) << ::testing::PrintToString(other);
        if (other != "\xC2\xC2\xA0") {
            EXPECT_EQ(whiteSpaceAtEnd(other), 0u) << ::testing::PrintToString(other);
        }
    }
    EXPECT_EQ(whiteSpaceAtEnd("\xC2\xC2\xA0"), 2u);  // a broken lead before a real no-break space
    EXPECT_EQ(whiteSpaceAtStart(""), 0u);
    EXPECT_EQ(whiteSpaceAtEnd(""), 0u);
}

}  // namespace
}  // namespace tarnwick::unicode
