// Restoring symbolic links: created, replaced or skipped, and failures that name both paths.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "apply/apply.h"
#include "support/support.h"
#include "sys/log.h"
#include "sys/tree.h"

namespace tarnwick::apply {
namespace {

using ::testing::ElementsAre;
using namespace testing;

// The plan of the links as the host stands now.
Plan withLinks(std::vector<document::SymlinkEntry> links) {
    document::ButaneYamlConfig config;
    config.Storage.Symlinks = std::move(links);
    Plan plan = planApply(config, {});
    // This does not stop the test: a plan with problems is reported here and still returned to the
    // caller.
    EXPECT_THAT(plan.Problems, ::testing::IsEmpty());
    return plan;
}

TEST(RestoreSymlinks, CreatesReplacesOrSkips) {
    WorkDir scratch;
    putFile("file", "old");
    putFile("kept-file", "kept");
    ASSERT_FALSE(sys::makeDirectories("emptydir", 0755));
    ASSERT_FALSE(sys::makeDirectories("dest", 0755));
    putFile("dest/data", "untouched");
    // This link leads to a directory, so the overwrite below has to remove the link itself and
    // leave dest alone.
    ASSERT_EQ(::symlink("dest", "oldlink"), 0);

    sys::LogCapture log;
    // The last field allows overwriting: "new" is absent and is created even with false, while
    // "kept-file" exists and false leaves it as it is.
    RestoreSymlinks(withLinks({
        {"does/not/exist", "new", false},
        {"dest/data", "file", true},
        {"elsewhere", "emptydir", true},
        {"dest2", "oldlink", true},
        {"anything", "kept-file", false},
    }));
    EXPECT_THAT(log.lines(), ElementsAre("Symlink does not exist, creating: does/not/exist -> new",
                                         "Symlink exists, overwriting: dest/data -> file",
                                         "Symlink exists, overwriting: elsewhere -> emptydir",
                                         "Symlink exists, overwriting: dest2 -> oldlink",
                                         "Symlink exists, skipping: anything -> kept-file"));
    // The source is stored as plain text and need not exist.
    EXPECT_EQ(std::filesystem::read_symlink("new"), "does/not/exist");
    EXPECT_EQ(std::filesystem::read_symlink("file"), "dest/data");
    EXPECT_EQ(std::filesystem::read_symlink("emptydir"), "elsewhere");
    EXPECT_EQ(std::filesystem::read_symlink("oldlink"), "dest2");
    // Neither replacing "oldlink" nor pointing "file" here may reach through to the data.
    EXPECT_EQ(fileContent("dest/data"), "untouched");
    EXPECT_EQ(fileContent("kept-file"), "kept");
}

TEST(RestoreSymlinksDeathTest, FailuresAreFatalAndNameBothPaths) {
    WorkDir scratch;
    ASSERT_EQ(::symlink("nowhere", "dangling"), 0);
    ASSERT_FALSE(sys::makeDirectories("full/x", 0755));
    // The dangling link is planned as a creation even with overwriting allowed, so nothing removes
    // it and making the link fails.
    EXPECT_EXIT(RestoreSymlinks(withLinks({{"src", "dangling", true}, {"src", "later", false}})),
                ::testing::ExitedWithCode(1),
                "Symlink does not exist, creating: src -> dangling\n.* symlink src dangling: "
                "file exists\n$");
    // Removal is not recursive: "full" still holds "x", so the run ends before any link is made.
    EXPECT_EXIT(RestoreSymlinks(withLinks({{"src", "full", true}})), ::testing::ExitedWithCode(1),
                "Symlink exists, overwriting: src -> full\n.* remove full: directory not empty\n$");
    // The parent "no/dir" is absent and this function does not make it.
    EXPECT_EXIT(RestoreSymlinks(withLinks({{"src", "no/dir/link", false}})),
                ::testing::ExitedWithCode(1),
                "symlink src no/dir/link: no such file or directory\n$");
    // The death test's child process works in the same directory, so a "later" link made after the
    // first failure would show here.
    EXPECT_FALSE(isSymlink("later"));
}

}  // namespace
}  // namespace tarnwick::apply
