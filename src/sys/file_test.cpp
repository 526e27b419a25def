// Reading files whole and piece by piece, the status of a path, and the error texts of each.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "support/support.h"
#include "sys/file.h"

namespace tarnwick::sys {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using namespace std::string_literals;
using testing::putFile;
using testing::TempDir;

std::string contents(const std::string& path) {
    std::string out;
    EXPECT_FALSE(readFile(path, out));
    return out;
}

TEST(ReadFile, ReadsWholeFilesOfAnySize) {
    TempDir dir;
    for (size_t size : {size_t{0}, size_t{1}, size_t{65535}, size_t{65536}, size_t{200001}}) {
        std::string data(size, '\0');
        for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * 7 + i / 251);
        putFile(dir / "f", data);
        EXPECT_EQ(contents(dir / "f"), data) << size;
    }
    // Files whose size the system reports as 0.
    EXPECT_THAT(contents("/proc/self/status"), ::testing::HasSubstr("\nUmask:"));
}

// Anyone who can put a FIFO or a device at a listed path must not stop a read: nothing but a
// regular file (or a directory, which says so) is read, and nothing waits.
TEST(ReadFile, RefusesWhatIsNotARegularFileWithoutWaiting) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    UniqueFd readEnd(fds[0]), writeEnd(fds[1]);
    const std::string pipe = "/proc/self/fd/" + std::to_string(readEnd.get());
    for (const std::string& path :
         {dir / "fifo", pipe, std::string("/dev/zero"), std::string("/dev/null")}) {
        std::string out = "stale";
        Error error = readFile(path, out);
        EXPECT_EQ(error.message(), "read " + path + ": not a regular file");
        EXPECT_FALSE(error.isNotFound());
        EXPECT_EQ(out, "");
    }
    putFile(dir / "file", "x");
    std::string out;
    const std::string withNul = dir / "file\0"s;
    // The path is named as the log shows it: quoted, the NUL byte escaped.
    const std::string shown = "\"" + (dir / "file") + "\\x00\"";
    EXPECT_EQ(readFile(withNul, out).message(), "open " + shown + ": invalid argument");
    struct stat st;
    EXPECT_EQ(statPath(withNul, st).message(), "stat " + shown + ": invalid argument");
}

// A reader that never holds the file whole reads it in pieces, and looks back at what it read
// (for a line number) without losing its place.
TEST(InputFile, ReadsInPiecesAndAtOffsetsWithoutMoving) {
    TempDir dir;
    putFile(dir / "f", "0123456789");
    InputFile file;
    ASSERT_FALSE(InputFile::open(dir / "f", file));
    EXPECT_TRUE(file.isOpen());
    EXPECT_EQ(file.path(), dir / "f");
    char buffer[16];
    std::size_t n = 0;
    ASSERT_FALSE(file.read(buffer, 4, n));
    EXPECT_EQ(std::string(buffer, n), "0123");
    ASSERT_FALSE(file.readAt(2, buffer, 3, n));
    EXPECT_EQ(std::string(buffer, n), "234");
    ASSERT_FALSE(file.readAt(20, buffer, 3, n));
    EXPECT_EQ(n, 0u);
    ASSERT_FALSE(file.read(buffer, sizeof buffer, n));
    EXPECT_EQ(std::string(buffer, n), "456789");
    ASSERT_FALSE(file.read(buffer, sizeof buffer, n));
    EXPECT_EQ(n, 0u);
}

TEST(InputFile, ErrorsNameTheFailingStep) {
    TempDir dir;
    InputFile file;
    Error missing = InputFile::open(dir / "none", file);
    EXPECT_EQ(missing.message(), "open " + (dir / "none") + ": no such file or directory");
    EXPECT_TRUE(missing.isNotFound());
    EXPECT_FALSE(file.isOpen());
    const std::string withNul = dir / "f\0"s;
    EXPECT_EQ(InputFile::open(withNul, file).message(),
              "open \"" + (dir / "f") + "\\x00\": invalid argument");

    // A directory opens; reading it says what it is.
    ASSERT_FALSE(InputFile::open(dir.path(), file));
    char buffer[16];
    std::size_t n = 1;
    EXPECT_EQ(file.read(buffer, sizeof buffer, n).message(),
              "read " + dir.path() + ": is a directory");
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(file.readAt(0, buffer, sizeof buffer, n).message(),
              "read " + dir.path() + ": is a directory");
}

TEST(ReadFile, ErrorsNameTheOperationAndOnlyEnoentIsMissing) {
    TempDir dir;
    putFile(dir / "file", "x");
    std::string out = "stale";

    Error missing = readFile(dir / "none", out);
    EXPECT_EQ(missing.message(), "open " + (dir / "none") + ": no such file or directory");
    EXPECT_TRUE(missing.isNotFound());
    EXPECT_EQ(out, "");

    Error isDir = readFile(dir / "", out);
    EXPECT_EQ(isDir.message(), "read " + (dir / "") + ": is a directory");
    EXPECT_FALSE(isDir.isNotFound());

    Error notDir = readFile(dir / "file/child", out);
    EXPECT_EQ(notDir.message(), "open " + (dir / "file/child") + ": not a directory");
    EXPECT_FALSE(notDir.isNotFound());

    struct stat st;
    Error statMissing = statPath(dir / "none", st);
    EXPECT_EQ(statMissing.message(), "stat " + (dir / "none") + ": no such file or directory");
    EXPECT_TRUE(statMissing.isNotFound());

    // A dangling link: its own status is there, the status through it is missing.
    ASSERT_EQ(::symlink("none", (dir / "dangling").c_str()), 0);
    EXPECT_TRUE(statPath(dir / "dangling", st).isNotFound());
    ASSERT_FALSE(linkStatus(dir / "dangling", st));
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(linkStatus(dir / "none", st).message(),
              "lstat " + (dir / "none") + ": no such file or directory");
}

}  // namespace
}  // namespace tarnwick::sys
