// The proxy file's uncommenting: white space, one "#", line ends.
#include <gtest/gtest.h>

#include "document/document.h"

namespace tarnwick::document {
namespace {

TEST(UncommentYAMLInlineContent, TrimsEveryLineAndDropsOneHash) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"\n", "\n"},
        {"  # PROXY_ENABLED=\"yes\"\n#HTTP_PROXY=x\n    plain=1\n\n",
         " PROXY_ENABLED=\"yes\"\nHTTP_PROXY=x\nplain=1\n\n"},
        {"##twice", "#twice"},
        {"# \t", ""},  // trailing white space goes before the "#" is looked at
        {"a=1\r\nb=2\r\n", "a=1\nb=2\n"},
        {"\t\v\f #x \t", "x"},
        // Unicode white space: NEL, no-break space, em space, ideographic space, line separator.
        {"\u0085\u00a0#x\u2003\u3000", "x"},
        {"\u2028#x\u2029\u202f\u205f\u1680", "x"},
        // Not white space: zero-width space, byte-order mark, a lone 0x85 or 0xa0 byte.
        {"\u200b#x", "\u200b#x"},
        {"\ufeff#x", "\ufeff#x"},
        {"\x85#x\xa0", "\x85#x\xa0"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(uncommentYAMLInlineContent(in), out) << ::testing::PrintToString(in);
    }
}

}  // namespace
}  // namespace tarnwick::document
