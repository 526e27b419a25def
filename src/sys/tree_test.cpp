// Directory trees removed and counted from a held directory, single removal and symbolic links,
// in a scratch working directory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/support.h"
#include "sys/directory.h"

namespace tarnwick::sys {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using testing::fileContent;
using testing::namesIn;
using testing::putFile;

// A fresh working directory, held open, and the mask 022 for each test.
class TreeTest : public ::testing::Test {
  protected:
    // Errors convert to true, so ASSERT_FALSE means success here and in the tests below. The
    // fixture's members are built before SetUp runs, so the directory opened is the scratch one.
    void SetUp() override { ASSERT_FALSE(Directory::workingDirectory(here_)); }

    testing::WorkDir dir_;
    // Directories from create_directories get 0777 & ~022 = 0755, whatever mask the runner had.
    testing::ScopedUmask mask_{022};
    // Declared after dir_, so it is destroyed before it.
    Directory here_;
};

TEST_F(TreeTest, RemoveTreeRemovesEverythingBelowWithoutFollowingLinks) {
    fs::create_directories("keep/inner");
    putFile("keep/inner/precious", "data");
    fs::create_directories("doomed/a/b/c");
    putFile("doomed/a/file", "x");
    putFile("doomed/a/b/c/file", "y", 0);
    ASSERT_EQ(::chmod("doomed/a/b", 0), 0);  // root still empties it
    // A relative target resolves from the link's own directory, so this reaches the top-level
    // keep. Both links lead to live data outside the tree, which a removal that followed them
    // would destroy.
    ASSERT_EQ(::symlink("../keep", "doomed/link-to-dir"), 0);
    ASSERT_EQ(::symlink(fs::absolute("keep/inner/precious").c_str(), "doomed/a/link-to-file"), 0);
    ASSERT_EQ(::mkfifo("doomed/fifo", 0600), 0);

    TreeSummary below;
    ASSERT_FALSE(here_.describeTree("doomed", 3, below, "doomed"));
    // Links count as one entry each: a, a/b, a/b/c, a/b/c/file, a/file, a/link-to-file, fifo and
    // link-to-dir make 8, though only 3 names are kept.
    EXPECT_EQ(below.Count, 8u);
    EXPECT_THAT(below.First, ElementsAre("a", "a/b", "a/b/c"));

    ASSERT_FALSE(here_.removeTree("doomed", "doomed"));
    EXPECT_EQ(namesIn("."), std::vector<std::string>{"keep"});
    EXPECT_EQ(fileContent("keep/inner/precious"), "data");

    // A link at the entry itself goes, its destination stays.
    ASSERT_EQ(::symlink("keep", "alias"), 0);
    ASSERT_FALSE(here_.removeTree("alias", "alias"));
    EXPECT_EQ(namesIn("."), std::vector<std::string>{"keep"});
    EXPECT_EQ(namesIn("keep"), std::vector<std::string>{"inner"});

    // A missing entry is no error here, unlike with remove() below.
    EXPECT_FALSE(here_.removeTree("missing", "missing"));
}

TEST_F(TreeTest, RemoveTreeRefusesDotsAndNamesTheFailingEntry) {
    fs::create_directories("d/sub");
    putFile("d/sub/file", "x");
    for (const char* name : {".", ".."}) {
        EXPECT_EQ(here_.removeTree(name, name).message(),
                  std::string("RemoveAll ") + name + ": invalid argument");
    }
    EXPECT_EQ(namesIn("d/sub"), std::vector<std::string>{"file"});

    // Another file system inside the tree is found before anything is removed.
    Directory root;
    ASSERT_FALSE(Directory::root(root));
    // The first argument is the name looked up in the held directory; the second is only the path
    // that the message shows.
    EXPECT_EQ(root.removeTree("proc", "/proc").message(),
              "unlinkat /proc: device or resource busy");
}

TEST_F(TreeTest, RemoveTakesOneEntryAndSaysWhyNot) {
    fs::create_directories("full/x");
    fs::create_directories("empty");
    putFile("file", "x");
    ASSERT_EQ(::symlink("full", "link"), 0);
    EXPECT_FALSE(here_.remove("file", "file"));
    EXPECT_FALSE(here_.remove("empty", "empty"));
    EXPECT_FALSE(here_.remove("link", "link"));
    // Also shows that removing the link left full/x in place.
    EXPECT_EQ(here_.remove("full", "full").message(), "remove full: directory not empty");
    EXPECT_EQ(here_.remove("gone", "gone").message(), "remove gone: no such file or directory");
    // The explicit length keeps the NUL. Cut at it, the name would be the existing "full" and the
    // error "directory not empty" instead.
    const std::string withNul = std::string("full\0", 5);
    EXPECT_EQ(here_.remove(withNul, withNul).message(), "remove " + withNul + ": invalid argument");
    EXPECT_EQ(namesIn("."), std::vector<std::string>{"full"});
}

TEST_F(TreeTest, MakeSymlinkNamesBothPaths) {
    // The target need not exist: a symbolic link just stores its text.
    EXPECT_FALSE(here_.makeSymlink("../somewhere", "link", "link"));
    EXPECT_EQ(fs::read_symlink("link"), "../somewhere");
    EXPECT_EQ(here_.makeSymlink("x", "link", "link").message(), "symlink x link: file exists");
    const std::string withNul = "/etc/shadow" + std::string("\0", 1);
    EXPECT_EQ(here_.makeSymlink(withNul, "other", "other").message(),
              "symlink " + withNul + " other: invalid argument");
}

}  // namespace
}  // namespace tarnwick::sys
