#include "backup/contents.h"

#include "yamlform/yamlform.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnwick::backup {
namespace {

using namespace std::string_literals;

TEST(LeadingBlankLineRule, LeadingBlankRunUpToItsLastLineFeedBecomesTwoLineFeeds) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"\n\n\ntext\n", "\n\ntext\n"},
        {" \t\n  x", "\n\n  x"},
        {"\n", "\n\n"},
        {"\nx\n", "\n\nx\n"},
        {"\r\n\f\n \tkey = 1\n", "\n\n \tkey = 1\n"},
        // Nothing after the first other character is touched.
        {"text\n\n\nmore\n", "text\n\n\nmore\n"},
        {"x\n\n", "x\n\n"},
        {"", ""},
        // A leading run without a line feed, and vertical tab, which the class leaves out.
        {"   x\n", "   x\n"},
        {"\v\nx", "\v\nx"},
        {" \t ", " \t "},
    };
    for (const Case& c : cases) {
        std::string contents = c.in;
        applyLeadingBlankLineRule(contents);
        EXPECT_EQ(contents, c.out) << ::testing::PrintToString(c.in);
    }
}

TEST(StoredAsLiteralBlock, OnlyMultiLineTextsThatTheWriterCanKeepInABlock) {
    struct Case {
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
        EXPECT_EQ(storedAsLiteralBlock(c.text), c.literal) << ::testing::PrintToString(c.text);
        // The document writer must make the same choice.
        std::string written = yamlform::writeValue(yamlform::Value::text(c.text));
        EXPECT_EQ(written.starts_with("|"), c.literal) << ::testing::PrintToString(c.text);
    }
}

TEST(IsYAMLName, MatchesTheBaseNameCaseSensitively) {
    EXPECT_TRUE(isYAMLName("/etc/app/app.yaml"));
    EXPECT_TRUE(isYAMLName("/etc/app/app.yml"));
    EXPECT_TRUE(isYAMLName("/etc/app/.yml"));
    EXPECT_TRUE(isYAMLName("app.yaml"));
    EXPECT_FALSE(isYAMLName("/etc/app/app.YAML"));
    EXPECT_FALSE(isYAMLName("/etc/app/app.yaml.bak"));
    EXPECT_FALSE(isYAMLName("/etc/conf.yaml/app.conf"));
    EXPECT_FALSE(isYAMLName("/etc/app/yaml"));
    EXPECT_FALSE(isYAMLName(""));
}

}  // namespace
}  // namespace tarnwick::backup
