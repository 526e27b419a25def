// Reading a file line by line: line ends, the length limit and read errors.
#include "backup/line_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/support.h"
#include "sys/file.h"

namespace tarnwick::backup {
namespace {

// What one full read gives: each line copied out, plus the reader's final message, which is empty
// when reading reached the end of the file.
struct Result {
    std::vector<std::string> lines;
    std::string error;  // with the file's path shown as "file"
};

// Runs a reader over a scratch file until next() returns false. The views are copied into strings
// because a later next() may move the bytes they point at.
Result readLines(const std::string& contents, std::size_t maxLine) {
    testing::TempDir dir;
    std::string path = testing::putFile(dir / "file", contents);
    sys::InputFile file;
    EXPECT_FALSE(sys::InputFile::open(path, file));
    LineReader reader(file, maxLine);
    Result result;
    std::string_view line;
    while (reader.next(line)) result.lines.emplace_back(line);
    result.error = reader.error().message();
    // The scratch path differs between runs, so it is replaced to let tests compare the whole
    // message.
    if (std::size_t at = result.error.find(path); at != std::string::npos) {
        result.error.replace(at, path.size(), "file");
    }
    return result;
}

TEST(LineReader, SplitsAtLineFeedsAndDropsACarriageReturnBeforeOne) {
    // Only a carriage return directly before a line feed is dropped: the one inside "mid\rdle"
    // stays, and so does the one after "last", which no line feed follows.
    Result r = readLines("one\r\ntwo\n\nmid\rdle\nlast\r", 64);
    EXPECT_EQ(r.lines, (std::vector<std::string>{"one", "two", "", "mid\rdle", "last\r"}));
    EXPECT_EQ(r.error, "");
    EXPECT_TRUE(readLines("", 64).lines.empty());
}

TEST(LineReader, ALineOverTheLimitEndsReadingWithTokenTooLong) {
    std::string atLimit(8, 'x');
    // With a limit of 8 the buffer holds 9 bytes, just enough for eight characters and their line
    // feed. The second line leaves one byte free, so a further read can still report the end of
    // the file.
    Result fits = readLines(atLimit + "\n" + atLimit, 8);
    EXPECT_EQ(fits.lines, (std::vector<std::string>{atLimit, atLimit}));
    EXPECT_EQ(fits.error, "");

    // Once "a" is taken, eight "x" and the "y" fill all 9 bytes without a line feed, so reading
    // stops and "b" is not returned.
    Result tooLong = readLines("a\n" + atLimit + "y\nb\n", 8);
    EXPECT_EQ(tooLong.lines, (std::vector<std::string>{"a"}));
    EXPECT_EQ(tooLong.error, "read file: token too long");

    // The carriage return counts towards the limit; the last line without a line feed too.
    EXPECT_EQ(readLines(atLimit + "\r\n", 8).error, "read file: token too long");
    EXPECT_EQ(readLines("a\n" + atLimit + "y", 8).error, "read file: token too long");
}

TEST(LineReader, ReadErrorsStopReading) {
    testing::TempDir dir;
    sys::InputFile file;
    // Opening a directory succeeds and only reading it fails, which brings the error out of next()
    // itself.
    ASSERT_FALSE(sys::InputFile::open(dir.path(), file));
    LineReader reader(file, 64);
    std::string_view line;
    EXPECT_FALSE(reader.next(line));
    EXPECT_EQ(reader.error().message(), "read " + dir.path() + ": is a directory");
}

}  // namespace
}  // namespace tarnwick::backup
