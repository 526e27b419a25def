// Directory trees: creation under the mask, removal without following links, single removal
// and symbolic links, in a scratch working directory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "support/support.h"
#include "sys/tree.h"

namespace tarnwick::sys {
namespace {

namespace fs = std::filesystem;
using testing::fileContent;
using testing::modeOf;
using testing::namesIn;
using testing::putFile;

// A fresh working directory and the mask 022 for each test.
class TreeTest : public ::testing::Test {
  protected:
    testing::WorkDir dir_;
    testing::ScopedUmask mask_{022};
};

TEST_F(TreeTest, MakeDirectoriesCreatesEveryMissingAncestorUnderTheMask) {
    testing::ScopedUmask narrower(027);
    ASSERT_FALSE(makeDirectories("a/b/c", 0775));
    for (const char* dir : {"a", "a/b", "a/b/c"}) EXPECT_EQ(modeOf(dir), 0750) << dir;
    EXPECT_FALSE(makeDirectories("a/b/c", 0700));  // already there
    EXPECT_FALSE(makeDirectories("a/b//", 0700));
    EXPECT_FALSE(makeDirectories("a/b/.", 0700));
    EXPECT_EQ(modeOf("a/b/c"), 0750);
}

TEST_F(TreeTest, MakeDirectoriesNamesTheDirectoryThatFailed) {
    putFile("file", "x");
    ASSERT_EQ(::symlink("nowhere", "dangling"), 0);
    EXPECT_EQ(makeDirectories("file", 0755).message(), "mkdir file: not a directory");
    EXPECT_EQ(makeDirectories("file/sub/deeper", 0755).message(), "mkdir file: not a directory");
    EXPECT_EQ(makeDirectories("dangling", 0755).message(), "mkdir dangling: file exists");
    Error empty = makeDirectories("", 0755);
    EXPECT_EQ(empty.message(), "mkdir : no such file or directory");
    EXPECT_TRUE(empty.isNotFound());
}

TEST_F(TreeTest, RemoveTreeRemovesEverythingBelowWithoutFollowingLinks) {
    ASSERT_FALSE(makeDirectories("keep/inner", 0755));
    putFile("keep/inner/precious", "data");
    ASSERT_FALSE(makeDirectories("doomed/a/b/c", 0755));
    putFile("doomed/a/file", "x");
    putFile("doomed/a/b/c/file", "y", 0);
    ASSERT_EQ(::chmod("doomed/a/b", 0), 0);  // root still empties it
    ASSERT_EQ(::symlink("../keep", "doomed/link-to-dir"), 0);
    ASSERT_EQ(::symlink(fs::absolute("keep/inner/precious").c_str(), "doomed/a/link-to-file"), 0);
    ASSERT_EQ(::mkfifo("doomed/fifo", 0600), 0);

    ASSERT_FALSE(removeTree("doomed/"));
    EXPECT_EQ(namesIn("."), std::vector<std::string>{"keep"});
    EXPECT_EQ(fileContent("keep/inner/precious"), "data");

    // A link at the path itself goes, its destination stays.
    ASSERT_EQ(::symlink("keep", "alias"), 0);
    ASSERT_FALSE(removeTree("alias"));
    EXPECT_EQ(namesIn("."), std::vector<std::string>{"keep"});
    EXPECT_EQ(namesIn("keep"), std::vector<std::string>{"inner"});

    EXPECT_FALSE(removeTree("missing"));
    EXPECT_FALSE(removeTree("missing/below"));
    EXPECT_FALSE(removeTree(""));
}

TEST_F(TreeTest, RemoveTreeRefusesDotAndNamesTheFailingEntry) {
    ASSERT_FALSE(makeDirectories("d/sub", 0755));
    putFile("d/sub/file", "x");
    // "d/sub/.." would be removed like d, then fail on "..".
    for (const char* path : {".", "d/.", "d/./", "d/sub/..", "d/sub/../"}) {
        EXPECT_EQ(removeTree(path).message(),
                  std::string("RemoveAll ") + path + ": invalid argument");
    }
    EXPECT_EQ(namesIn("d/sub"), std::vector<std::string>{"file"});
    const std::string withNul = std::string("d/sub\0", 6);
    EXPECT_EQ(removeTree(withNul).message(), "RemoveAll " + withNul + ": invalid argument");
    EXPECT_EQ(removePath(withNul).message(), "remove " + withNul + ": invalid argument");
    EXPECT_EQ(makeDirectories(withNul, 0755).message(), "mkdir " + withNul + ": invalid argument");
    EXPECT_EQ(makeSymlink("/etc/shadow" + withNul, "link").message(),
              "symlink /etc/shadow" + withNul + " link: invalid argument");
    EXPECT_EQ(namesIn("."), (std::vector<std::string>{"d"}));
    EXPECT_EQ(namesIn("d/sub"), std::vector<std::string>{"file"});

    putFile("plain", "x");
    EXPECT_EQ(removeTree("plain/x").message(), "unlinkat plain/x: not a directory");
    EXPECT_EQ(removeTree("/").message(), "RemoveAll /: device or resource busy");
}

TEST_F(TreeTest, RemovePathTakesOneEntryAndSaysWhyNot) {
    ASSERT_FALSE(makeDirectories("full/x", 0755));
    ASSERT_FALSE(makeDirectories("empty", 0755));
    putFile("file", "x");
    ASSERT_EQ(::symlink("full", "link"), 0);
    EXPECT_FALSE(removePath("file"));
    EXPECT_FALSE(removePath("empty"));
    EXPECT_FALSE(removePath("link"));
    EXPECT_EQ(removePath("full").message(), "remove full: directory not empty");
    EXPECT_EQ(removePath("gone").message(), "remove gone: no such file or directory");
    EXPECT_EQ(namesIn("."), std::vector<std::string>{"full"});
}

TEST_F(TreeTest, MakeSymlinkNamesBothPaths) {
    EXPECT_FALSE(makeSymlink("../somewhere", "link"));
    EXPECT_EQ(fs::read_symlink("link"), "../somewhere");
    EXPECT_EQ(makeSymlink("x", "link").message(), "symlink x link: file exists");
    EXPECT_EQ(makeSymlink("x", "no/link").message(),
              "symlink x no/link: no such file or directory");
}

}  // namespace
}  // namespace tarnwick::sys
