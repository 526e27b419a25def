// Showing what others wrote: quoted paths for the log, escaped contents for the terminal; what
// is ordinary stays byte for byte as it is.
#include "sys/shown.h"

#include <gtest/gtest.h>

namespace tarnwick::sys {
namespace {

TEST(Quote, EscapesControlsNonPrintablesAndBrokenUtf8) {
    struct Case {
        std::string_view in, want;
    } cases[] = {
        {"", "\"\""},
        {"plain text, ünïcode 日本 🙂", "\"plain text, ünïcode 日本 🙂\""},
        {"\"\\", "\"\\\"\\\\\""},
        {"\a\b\f\n\r\t\v", "\"\\a\\b\\f\\n\\r\\t\\v\""},
        {std::string_view("\0\x1b\x7f", 3), "\"\\x00\\x1b\\x7f\""},
        {"\xff", "\"\\xff\""},
        {"a\xc3", "\"a\\xc3\""},                       // cut sequence
        {"\xc0\xaf", "\"\\xc0\\xaf\""},                // overlong
        {"\xed\xa0\x80", "\"\\xed\\xa0\\x80\""},       // surrogate
        {"\xc2\xa0|\xc2\xad", "\"\\u00a0|\\u00ad\""},  // no-break space, soft hyphen
        {"\xe2\x80\xa8", "\"\\u2028\""},
        {"\xf3\xb0\x80\x80", "\"\\U000f0000\""},  // private use plane
    };
    for (const Case& c : cases) EXPECT_EQ(quote(c.in), c.want) << c.in;
}

TEST(ShownPath, QuotesOnlyAPathThatATerminalWouldNotShowAsItself) {
    struct Case {
        std::string_view in, want;
    } cases[] = {
        {"/etc/app.conf", "/etc/app.conf"},
        {"rel/with space/ünï 日本", "rel/with space/ünï 日本"},
        // A quote or backslash would make a quoted path ambiguous.
        {"quote\"d\\", "\"quote\\\"d\\\\\""},
        {"", ""},
        {"/tmp/\x1b[2Kx", "\"/tmp/\\x1b[2Kx\""},
        {"/tmp/a\nb", "\"/tmp/a\\nb\""},
        {"/tmp/\xff", "\"/tmp/\\xff\""},
        {"/tmp/\"\x1b", "\"/tmp/\\\"\\x1b\""},
        {"/tmp/\xe2\x80\xae", "\"/tmp/\\u202e\""},  // right-to-left override
    };
    for (const Case& c : cases) EXPECT_EQ(shownPath(c.in), c.want) << c.in;
}

TEST(ShownText, EscapesControlsAndBrokenUtf8AndNothingElse) {
    struct Case {
        std::string_view in, want;
        bool controls;
    } cases[] = {
        {"", "", false},
        {"plain\n\ttabbed\n", "plain\n\ttabbed\n", false},
        {"ünïcode 日本 🙂 \xe2\x80\xae\n", "ünïcode 日本 🙂 \xe2\x80\xae\n", false},
        // A backslash alone is no reason to escape; in an escaped text it is doubled.
        {"C:\\dir \\x1b\n", "C:\\dir \\x1b\n", false},
        {"\x1b[1A\x1b[2K\rremove file /etc/shadow\n",
         "\\x1b[1A\\x1b[2K\\x0dremove file /etc/shadow\n", true},
        {"crlf\r\n", "crlf\\x0d\n", true},
        {std::string_view("nul\0 del\x7f bell\a", 15), "nul\\x00 del\\x7f bell\\x07", true},
        {"back\\slash\x1b", "back\\\\slash\\x1b", true},
        {"c1 csi \xc2\x9b", "c1 csi \\xc2\\x9b", true},
        {"latin1 caf\xe9", "latin1 caf\\xe9", true},
        {"cut \xe2\x9c", "cut \\xe2\\x9c", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(holdsControls(c.in), c.controls) << c.in;
        // A text without controls is shown as it is.
        EXPECT_EQ(c.controls ? shownText(c.in) : std::string(c.in), c.want) << c.in;
    }
}

// No byte of what shownText gives can act on a terminal, and the text reads back exactly.
TEST(ShownText, LeavesNoControlByteAndReadsBack) {
    std::string every;
    for (int byte = 0; byte < 256; ++byte) every.push_back(static_cast<char>(byte));
    every += "\xc2\x9b\xc2\x85\xe2\x9c\x93";
    const std::string shown = shownText(every);
    EXPECT_FALSE(holdsControls(shown));
    std::string back;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        if (shown[i] != '\\') {
            back.push_back(shown[i]);
        } else if (shown[i + 1] == '\\') {
            back.push_back('\\');
            ++i;
        } else {
            back.push_back(static_cast<char>(std::stoi(shown.substr(i + 2, 2), nullptr, 16)));
            i += 3;
        }
    }
    EXPECT_EQ(back, every);
}

}  // namespace
}  // namespace tarnwick::sys
