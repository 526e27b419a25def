// Path text: one table per function, the awkward forms (runs of "/", ".", "..", the root, the
// empty path) in each.
#include "sys/path.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tarnwick::sys {
namespace {

using ::testing::ElementsAreArray;

// Checks the path functions as pure text, so no path named here has to exist. Most tests walk a
// table that pairs an input with its expected result, and a new case is one more row. The rows
// also fix where the functions disagree about the same input, above all about a final "/".
TEST(PathText, SplitsIntoNames) {
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"", {}},
        {"/", {}},
        {"a", {"a"}},
        {"/a//b/./c/", {"a", "b", ".", "c"}},
        {"../x/..", {"..", "x", ".."}},
    };
    for (const auto& [path, names] : cases) EXPECT_THAT(splitPath(path), ElementsAreArray(names));
}

TEST(PathText, JoinsTrimsAndCuts) {
    EXPECT_EQ(joinPath("/", "etc"), "/etc");
    EXPECT_EQ(joinPath("/etc", "hosts"), "/etc/hosts");
    // A "/" already ending the directory is not doubled, and the one inside the relative path
    // stays.
    EXPECT_EQ(joinPath("/etc/", "a/b"), "/etc/a/b");

    const std::pair<const char*, const char*> trims[] = {
        {"/", "/"}, {"//", "/"}, {"a/b//", "a/b"}, {"a", "a"}, {"", ""}};
    for (const auto& [path, trimmed] : trims) EXPECT_EQ(trimTrailingSlashes(path), trimmed);

    const std::pair<const char*, const char*> bases[] = {
        {"/etc/hosts", "hosts"}, {"a/b/", "b"}, {"hosts", "hosts"}, {"/", ""}, {"", ""},
        {"a/..", ".."}};
    for (const auto& [path, base] : bases) EXPECT_EQ(baseName(path), base) << path;

    using Parts = std::pair<std::string, std::string>;
    EXPECT_EQ(splitParent("a/b"), Parts("a", "b"));
    EXPECT_EQ(splitParent("/b"), Parts("/", "b"));
    EXPECT_EQ(splitParent("b"), Parts(".", "b"));
    // The final "/" counts here, so the last name is empty, whereas baseName gives b for the same
    // text.
    EXPECT_EQ(splitParent("a/b/"), Parts("a/b", ""));

    const std::pair<const char*, const char*> parents[] = {{"/a/b", "/a"}, {"/a", "/"}, {"/", "/"}};
    for (const auto& [real, parent] : parents) EXPECT_EQ(realParent(real), parent) << real;
}

TEST(PathText, CleansLexically) {
    const std::pair<const char*, const char*> cases[] = {
        {"/etc/hosts", "/etc/hosts"},
        {"", "."},
        {"/", "/"},
        {"a//b///c", "a/b/c"},
        {"./a/./b", "a/b"},
        {"a/../b", "b"},
        {"a/..", "."},
        {"../../x", "../../x"},
        {"/../x", "/x"},
        {"a/../../b", "../b"},
        {"a/b/", "a/b"},
    };
    // The leading ".." pair of "../../x" survives because neither has a name before it to cancel;
    // in "/../x" the root absorbs it.
    for (const auto& [path, clean] : cases) EXPECT_EQ(cleanPath(path), clean) << path;
}

TEST(PathText, TakesTheLexicalParent) {
    const std::pair<const char*, const char*> cases[] = {
        {"/etc/hosts", "/etc"},  {"/hosts", "/"},
        {"hosts", "."},          {"", "."},
        {"a/b/c", "a/b"},        {"a//b///c", "a/b"},
        {"./a/./b/c", "a/b"},    {"a/../b", "."},
        {"../../x", "../.."},    {"/../x", "/"},
        {"a/b/", "a/b"},         {"/a/b/../../../c", "/"},
        {"a/../../b/c", "../b"}, {"//etc//hosts", "/etc"},
    };
    // The last name is cut before cleaning: "a/../b" leaves "a/../", which cleans to ".", and
    // "a/b/" has an empty last name, so its parent is "a/b".
    for (const auto& [path, parent] : cases) EXPECT_EQ(lexicalParent(path), parent) << path;
}

}  // namespace
}  // namespace tarnwick::sys
