// Splitting a line into fields at Unicode white space.
#include "backup/fields.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnwick::backup {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

TEST(SplitFields, RunsOfWhiteSpaceSeparateAndNeverMakeEmptyFields) {
    EXPECT_THAT(splitFields(""), ElementsAre());
    EXPECT_THAT(splitFields(" \t\r\n\v\f "), ElementsAre());
    EXPECT_THAT(splitFields("  options root=UUID=x\t\trw quiet\r"),
                ElementsAre("options", "root=UUID=x", "rw", "quiet"));
}

TEST(SplitFields, EveryUnicodeWhiteSpaceCharacterSeparates) {
    const std::vector<std::string> spaces = {
        "\u0085", "\u00A0", "\u1680", "\u2000", "\u2005", "\u200A", "\u2028",
        "\u2029", "\u202F", "\u205F", "\u3000", "\t",     "\v",     "\f",
    };
    for (const std::string& space : spaces) {
        EXPECT_THAT(splitFields("a" + space + "b" + space), ElementsAre("a", "b"))
            << "separator bytes: " << ::testing::PrintToString(space);
    }
}

TEST(SplitFields, OtherCharactersAndBrokenUTF8StayInsideFields) {
    // Zero-width space, Mongolian vowel separator, ideographic full stop: not white space.
    for (std::string other : {"\u200B", "\u180E", "\u3002", "\u2060"}) {
        EXPECT_THAT(splitFields("a" + other + "b"), ElementsAre("a" + other + "b"));
    }
    // Lead bytes of white-space characters without their continuation, and a stray
    // continuation byte, are plain field bytes.
    EXPECT_THAT(splitFields("a\xC2 b\xE2\x80"), ElementsAre("a\xC2", "b\xE2\x80"));
    EXPECT_THAT(splitFields("\xE3\x80x \x80\xA0"), ElementsAreArray({"\xE3\x80x", "\x80\xA0"}));
    // A broken sequence right before a real no-break space.
    EXPECT_THAT(splitFields("x\xE2\xC2\xA0y"), ElementsAre("x\xE2", "y"));
}

}  // namespace
}  // namespace tarnwick::backup
