// Mode strings: the parsing rule, the default permissions and the bits taken from a mode.
#include <gtest/gtest.h>

#include "apply/apply.h"

namespace tarnwick::apply {
namespace {

struct ModeCase {
    const char* text;
    std::optional<std::uint32_t> value;
};

TEST(ParseMode, FollowsTheModeStringRule) {
    const ModeCase cases[] = {
        // Bases chosen by the start of the text.
        {"0644", 0644},
        {"644", 644},
        {"0", 0},
        {"00", 0},
        {"0x0", 0},
        {"0x1ED", 0755},
        {"0XfF", 255},
        {"0o755", 0755},
        {"0O17", 017},
        {"0b101", 5},
        {"0B1", 1},
        {"04755", 04755},
        {"8", 8},
        // A prefix needs one more character; "0b" and "0x" alone are octal with a bad digit.
        {"0x", std::nullopt},
        {"0o", std::nullopt},
        {"0b", std::nullopt},
        {"0b2", std::nullopt},
        {"0o8", std::nullopt},
        {"09", std::nullopt},
        {"0xg", std::nullopt},
        {"12a", std::nullopt},
        // One "_" between digits or right after a prefix.
        {"0_644", 0644},
        {"0x_1ed", 0755},
        {"0o_7_5_5", 0755},
        {"1_000", 1000},
        {"0b1_0", 2},
        {"_644", std::nullopt},
        {"644_", std::nullopt},
        {"6__44", std::nullopt},
        {"0x_", std::nullopt},
        {"0__7", std::nullopt},
        {"0_x1", std::nullopt},
        // 32-bit range.
        {"4294967295", 4294967295u},
        {"0xFFFFFFFF", 0xFFFFFFFFu},
        {"4294967296", std::nullopt},
        {"0x100000000", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        // No sign, no white space, nothing else.
        {"", std::nullopt},
        {"+644", std::nullopt},
        {"-1", std::nullopt},
        {" 0644", std::nullopt},
        {"0644 ", std::nullopt},
        {"06 44", std::nullopt},
        {"0644\n", std::nullopt},
        {"rwx", std::nullopt},
        {"\xd9\xa1", std::nullopt},  // ARABIC-INDIC DIGIT ONE
    };
    for (const ModeCase& c : cases) {
        EXPECT_EQ(parseMode(c.text), c.value) << '"' << c.text << '"';
    }
}

TEST(ParseMode, DefaultPermissionsReadAsOctal) {
    EXPECT_EQ(parseMode(defaultPermissions[0]), 0755u);
    EXPECT_EQ(parseMode(defaultPermissions[1]), 0644u);
}

TEST(ModeBits, TakesNineBitsAndTheSpecialBitsFromTheHighWord) {
    const std::pair<std::uint32_t, mode_t> cases[] = {
        {0644, 0644},
        {644, 0204},    // decimal 644 is octal 1204
        {04755, 0755},  // octal 4000, 2000, 1000 mean nothing
        {07777, 0777},
        {1u << 23 | 0755, S_ISUID | 0755},
        {1u << 22 | 0750, S_ISGID | 0750},
        {1u << 20 | 0777, S_ISVTX | 0777},
        {0xFFFFFFFFu, 07777},
        {0, 0},
    };
    for (const auto& [word, bits] : cases) {
        EXPECT_EQ(modeBits(word), bits) << std::oct << word;
    }
}

}  // namespace
}  // namespace tarnwick::apply
