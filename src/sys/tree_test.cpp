// Directory trees: creation under the mask, removal without following links, single removal
// and symbolic links, in a scratch working directory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "sys/tree.h"

namespace tarnwick::sys {
namespace {

namespace fs = std::filesystem;

// A fresh working directory for one test.
class TreeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tarnwick-sys-XXXXXX").string();
        root_ = ::mkdtemp(pattern.data());
        previous_ = fs::current_path();
        fs::current_path(root_);
        previousMask_ = ::umask(022);
    }
    void TearDown() override {
        ::umask(previousMask_);
        fs::current_path(previous_);
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    static void put(const std::string& path, const std::string& content, mode_t mode = 0644) {
        std::ofstream(path, std::ios::binary) << content;
        ::chmod(path.c_str(), mode);
    }
    static std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }
    static int mode(const std::string& path) {
        struct stat st;
        return ::lstat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
    }
    // The names in a directory, sorted.
    static std::vector<std::string> names(const std::string& dir) {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(dir)) {
            out.push_back(entry.path().filename().string());
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    std::string root_;
    fs::path previous_;
    mode_t previousMask_ = 022;
};

TEST_F(TreeTest, MakeDirectoriesCreatesEveryMissingAncestorUnderTheMask) {
    ::umask(027);
    ASSERT_FALSE(makeDirectories("a/b/c", 0775));
    for (const char* dir : {"a", "a/b", "a/b/c"}) EXPECT_EQ(mode(dir), 0750) << dir;
    EXPECT_FALSE(makeDirectories("a/b/c", 0700));  // already there
    EXPECT_FALSE(makeDirectories("a/b//", 0700));
    EXPECT_FALSE(makeDirectories("a/b/.", 0700));
    EXPECT_EQ(mode("a/b/c"), 0750);
}

TEST_F(TreeTest, MakeDirectoriesNamesTheDirectoryThatFailed) {
    put("file", "x");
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
    put("keep/inner/precious", "data");
    ASSERT_FALSE(makeDirectories("doomed/a/b/c", 0755));
    put("doomed/a/file", "x");
    put("doomed/a/b/c/file", "y", 0);
    ASSERT_EQ(::chmod("doomed/a/b", 0), 0);  // root still empties it
    ASSERT_EQ(::symlink("../keep", "doomed/link-to-dir"), 0);
    ASSERT_EQ(::symlink(fs::absolute("keep/inner/precious").c_str(), "doomed/a/link-to-file"), 0);
    ASSERT_EQ(::mkfifo("doomed/fifo", 0600), 0);

    ASSERT_FALSE(removeTree("doomed/"));
    EXPECT_EQ(names("."), std::vector<std::string>{"keep"});
    EXPECT_EQ(read("keep/inner/precious"), "data");

    // A link at the path itself goes, its destination stays.
    ASSERT_EQ(::symlink("keep", "alias"), 0);
    ASSERT_FALSE(removeTree("alias"));
    EXPECT_EQ(names("."), std::vector<std::string>{"keep"});
    EXPECT_EQ(names("keep"), std::vector<std::string>{"inner"});

    EXPECT_FALSE(removeTree("missing"));
    EXPECT_FALSE(removeTree("missing/below"));
    EXPECT_FALSE(removeTree(""));
}

TEST_F(TreeTest, RemoveTreeRefusesDotAndNamesTheFailingEntry) {
    ASSERT_FALSE(makeDirectories("d/sub", 0755));
    put("d/sub/file", "x");
    // "d/sub/.." would be removed like d, then fail on "..".
    for (const char* path : {".", "d/.", "d/./", "d/sub/..", "d/sub/../"}) {
        EXPECT_EQ(removeTree(path).message(),
                  std::string("RemoveAll ") + path + ": invalid argument");
    }
    EXPECT_EQ(names("d/sub"), std::vector<std::string>{"file"});
    const std::string withNul = std::string("d/sub\0", 6);
    EXPECT_EQ(removeTree(withNul).message(), "RemoveAll " + withNul + ": invalid argument");
    EXPECT_EQ(removePath(withNul).message(), "remove " + withNul + ": invalid argument");
    EXPECT_EQ(makeDirectories(withNul, 0755).message(), "mkdir " + withNul + ": invalid argument");
    EXPECT_EQ(makeSymlink("/etc/shadow" + withNul, "link").message(),
              "symlink /etc/shadow" + withNul + " link: invalid argument");
    EXPECT_EQ(names("."), (std::vector<std::string>{"d"}));
    EXPECT_EQ(names("d/sub"), std::vector<std::string>{"file"});

    put("plain", "x");
    EXPECT_EQ(removeTree("plain/x").message(), "unlinkat plain/x: not a directory");
    EXPECT_EQ(removeTree("/").message(), "RemoveAll /: device or resource busy");
}

TEST_F(TreeTest, RemovePathTakesOneEntryAndSaysWhyNot) {
    ASSERT_FALSE(makeDirectories("full/x", 0755));
    ASSERT_FALSE(makeDirectories("empty", 0755));
    put("file", "x");
    ASSERT_EQ(::symlink("full", "link"), 0);
    EXPECT_FALSE(removePath("file"));
    EXPECT_FALSE(removePath("empty"));
    EXPECT_FALSE(removePath("link"));
    EXPECT_EQ(removePath("full").message(), "remove full: directory not empty");
    EXPECT_EQ(removePath("gone").message(), "remove gone: no such file or directory");
    EXPECT_EQ(names("."), std::vector<std::string>{"full"});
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
