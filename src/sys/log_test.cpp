// The log: placeholders, quoting, dated lines on standard error, capture and the fatal exit.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>

#include "sys/clock.h"
#include "sys/log.h"

namespace tarnwick::sys {
namespace {

using ::testing::ElementsAre;
using ::testing::MatchesRegex;

TEST(Format, FillsEachPlaceholderWithTheNextValue) {
    // Passed to format as an Error, this checks that its message is taken as plain text.
    Error missing = Error::fromErrno("open", "/x", ENOENT);
    struct Case {
        std::string got, want;
    } cases[] = {
        {format("Error loading YAML file: %s", {missing}),
         "Error loading YAML file: open /x: no such file or directory"},
        {format("%d items, %d left", {3, -12}), "3 items, -12 left"},
        {format("mode %o", {0644u}), "mode 644"},
        {format("mode %o of %s", {0u, "f"}), "mode 0 of f"},
        {format("%v and %v, %v", {true, false, 42ULL}), "true and false, 42"},
        {format("%q", {"say \"hi\"\\"}), "\"say \\\"hi\\\"\\\\\""},
        {format("key %#v again", {"a\tb"}), "key \"a\\tb\" again"},
        {format("100%% of %s", {"it"}), "100% of it"},
        {format("%s and %s", {"one"}), "one and %s"},
        {format("%s", {""}), ""},
        {format("trailing %", {}), "trailing %"},
        {format("%q", {7}), "7"},
    };
    // EXPECT_EQ does not stop the loop, so one run reports every case that differs.
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

// An empty value keeps its separators: the two spaces before "b" surround the empty text, and a
// final empty value leaves a trailing space.
TEST(Join, SeparatesNeighboursByOneSpace) {
    EXPECT_EQ(join({"Backing up system to:", "host.yaml"}), "Backing up system to: host.yaml");
    EXPECT_EQ(join({"Resulting YAML file:", ""}), "Resulting YAML file: ");
    EXPECT_EQ(join({"a", 1, true, -2L, "", "b"}), "a 1 true -2  b");
    EXPECT_EQ(join({}), "");
}

// Standard error redirected to a file while alive.
class StderrCapture {
  public:
    StderrCapture() {
        // Flushed first, so that text buffered earlier does not end up in the captured file.
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        file_ = ::memfd_create("stderr", MFD_CLOEXEC);
        ::dup2(file_, STDERR_FILENO);
    }
    ~StderrCapture() { restore(); }
    // Puts standard error back before reading, which ends the capture. The duplicated descriptor
    // shares its offset with file_, so the offset stands after the written bytes and must be
    // rewound.
    std::string text() {
        restore();
        std::string out;
        char buffer[4096];
        ssize_t n;
        ::lseek(file_, 0, SEEK_SET);
        while ((n = ::read(file_, buffer, sizeof buffer)) > 0) out.append(buffer, n);
        return out;
    }

  private:
    // Runs from both text() and the destructor; the -1 left in saved_ makes the second call do
    // nothing.
    void restore() {
        if (saved_ < 0) return;
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        saved_ = -1;
    }
    int saved_ = -1;
    int file_ = -1;
};

TEST(Log, WritesOneDatedLinePerMessage) {
    // The clock may tick during the test, so the prefix is taken before and after, and the logged
    // one may equal either.
    std::string before = formatTime(localNow(), "%Y/%m/%d %H:%M:%S ");
    StderrCapture capture;
    logMessage("plain");
    logMessage("ends with newline\n");
    // A newline inside a message stays as it is, and the second half gets no date of its own.
    log("two", "lines\nsecond");
    log("empty value:", "");
    // Even an empty message makes a line: the prefix and a newline.
    logMessage("");
    logf("mode %o for %q", 0755u, "/etc/x");
    std::string text = capture.text();
    std::string after = formatTime(localNow(), "%Y/%m/%d %H:%M:%S ");

    // MatchesRegex must match the whole text, so a missing or additional line fails the test too.
    const std::string date = "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ";
    EXPECT_THAT(text, MatchesRegex(date + "plain\n" + date + "ends with newline\n" + date +
                                   "two lines\nsecond\n" + date + "empty value: \n" + date + "\n" +
                                   date + "mode 755 for \"/etc/x\"\n"));
    // Ten characters of date, a space, eight of time and a space make 20.
    std::string prefix = text.substr(0, 20);
    EXPECT_TRUE(prefix == before || prefix == after)
        << prefix << " not between " << before << " and " << after;
}

TEST(Log, CaptureTakesLinesWithoutPrefixAndNests) {
    LogCapture outer;
    log("first");
    {
        // Takes over from the outer capture until the scope closes; the outer one then receives
        // lines again and never sees "inner 1".
        LogCapture inner;
        logf("inner %d\n", 1);
        EXPECT_THAT(inner.lines(), ElementsAre("inner 1"));
    }
    log("second", 2);
    EXPECT_THAT(outer.lines(), ElementsAre("first", "second 2"));
    EXPECT_EQ(outer.text(), "first\nsecond 2\n");
}

TEST(Log, FatalLogsAndExitsWithStatusOneEvenUnderCapture) {
    // The statement runs in a child process, so its exit does not end the test program. The
    // pattern is matched against the child's standard error, which would lack the message if the
    // live capture had kept it.
    EXPECT_EXIT(
        {
            LogCapture capture;
            fatalf("Error writing YAML file: %s", Error::fromErrno("open", "x.yaml", EACCES));
        },
        ::testing::ExitedWithCode(1),
        "^[0-9/]{10} [0-9:]{8} Error writing YAML file: open x.yaml: permission denied\n$");
}

}  // namespace
}  // namespace tarnwick::sys
