// The text rules of captured contents: the leading blank lines and which names are YAML files.
#include "backup/contents.h"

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
        // Capture asks first whether the rule applies at all.
        EXPECT_EQ(beginsWithBlankLine(c.in), c.in != c.out) << ::testing::PrintToString(c.in);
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
