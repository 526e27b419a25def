// Compare mode: the report of each listed file, missing and unreadable files, a failed write.
#include "compare/compare.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "support/support.h"
#include "sys/file.h"
#include "sys/log.h"

namespace tarnwick::compare {
namespace {

using ::testing::ElementsAre;

// Runs CompareConfigs on real files in a scratch directory and checks its two outputs apart: the
// diffs written to the report descriptor and the lines sent to the log. A test writes host files,
// builds a document from entries with the same paths, starts a log capture and then calls run,
// which hands back the report. The capture has to exist before the run, or the messages would not
// be in it. Because the outputs are collected separately, the order between a diff and a log line
// is not tested.
class CompareConfigsTest : public ::testing::Test {
  protected:
    std::string write(const std::string& name, const std::string& contents) {
        return testing::putFile(dir_ + "/" + name, contents);
    }

    // Mode, overwrite and owners stay at their defaults, since the comparison reads just the path
    // and the inline contents.
    static document::FileEntry entry(const std::string& path, const std::string& contents) {
        document::FileEntry file;
        file.Path = path;
        file.Contents.Inline = contents;
        return file;
    }

    // Runs CompareConfigs and returns what it wrote as its report.
    static std::string run(const document::ButaneYamlConfig& config, std::string proxy = "") {
        return testing::writtenTo([&](int fd) {
            CompareConfigs(config, sys::Environment{.proxy = std::move(proxy), .reportFd = fd});
        });
    }

    // Must stay declared before dir_, whose initialiser reads it: members are initialised in the
    // order of their declaration.
    testing::TempDir scratch_;
    std::string dir_ = scratch_.path();
};

TEST_F(CompareConfigsTest, ReportsEachFileInOrder) {
    document::ButaneYamlConfig config;
    std::string changed = write("app.conf", "a\nb\nc\n");
    std::string same = write("same.conf", "x\r\n");
    std::string missing = dir_ + "/new.conf";
    // Three outcomes in one run: a changed file, an equal one whose carriage return must survive
    // the reading, and a missing one. The first document text lacks a final newline, so its hunk
    // goes from 3 to 4 lines and ends with the marker for that.
    config.Storage.Files = {entry(changed, "a\nB\nc\nd"), entry(same, "x\r\n"),
                            entry(missing, "x = 1\ny = 2\n")};

    sys::LogCapture log;
    std::string report = run(config);
    EXPECT_EQ(report, "--- system: " + changed + "\n+++ yaml: " + changed +
                          "\n@@ -1,3 +1,4 @@\n a\n-b\n+B\n c\n+d\n\\ No newline at end of file\n"
                          "--- system: " +
                          missing + "\n+++ yaml: " + missing + "\n@@ -1 +1,2 @@\n+x = 1\n+y = 2\n");
    EXPECT_THAT(log.lines(),
                ElementsAre("Configs are identical: " + same, "File does not exist: " + missing));
}

TEST_F(CompareConfigsTest, MissingAndEmptyIsIdentical) {
    document::ButaneYamlConfig config;
    std::string missing = dir_ + "/gone";
    // Empty contents equal the empty text that a missing file is compared as, so both log lines
    // appear for the one entry and the report stays empty.
    config.Storage.Files = {entry(missing, "")};
    sys::LogCapture log;
    EXPECT_EQ(run(config), "");
    EXPECT_THAT(log.lines(), ElementsAre("File does not exist: " + missing,
                                         "Configs are identical: " + missing));
}

TEST_F(CompareConfigsTest, UnreadablePathIsComparedAsEmpty) {
    document::ButaneYamlConfig config;
    std::string file = write("plain", "p\n");
    // A directory opens but cannot be read, and a path below a plain file cannot be opened.
    // Neither counts as "not found", so the error itself is logged; neither is a refusal, so the
    // comparison still goes on with empty host text.
    config.Storage.Files = {entry(dir_, "line\n"), entry(file + "/below", "")};
    sys::LogCapture log;
    EXPECT_EQ(run(config),
              "--- system: " + dir_ + "\n+++ yaml: " + dir_ + "\n@@ -1 +1 @@\n+line\n");
    EXPECT_THAT(log.lines(), ElementsAre("read " + dir_ + ": is a directory",
                                         "open " + file + "/below: not a directory",
                                         "Configs are identical: " + file + "/below"));
}

TEST_F(CompareConfigsTest, FailedReportWriteIsPassedOver) {
    document::ButaneYamlConfig config;
    std::string changed = write("changed", "a\n");
    std::string same = write("same", "s\n");
    config.Storage.Files = {entry(changed, "b\n"), entry(same, "s\n")};
    // On Linux each write to /dev/full fails for lack of space, which gives a report descriptor
    // that opens normally and then takes nothing.
    sys::UniqueFd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(full.valid());
    sys::LogCapture log;
    CompareConfigs(config, sys::Environment{.reportFd = full.get()});
    // The changed file leaves no trace in the log, neither as identical nor as a write error, and
    // the file after it is still compared.
    EXPECT_THAT(log.lines(), ElementsAre("Configs are identical: " + same));
}

// The proxy file holds what apply wrote there: the contents uncommented. Only the
// environment's path is read that way; the same text under another name is compared as it is.
TEST_F(CompareConfigsTest, ProxyFileIsComparedAsApplyWritesIt) {
    // White space goes first, then one "#", and nothing is trimmed after that. So "  #
    // PROXY_ENABLED" becomes "# PROXY_ENABLED" and then " PROXY_ENABLED" with its inner space
    // kept, while "    plain=1" has no mark and just loses its indentation.
    const std::string commented = "  # PROXY_ENABLED=\"yes\"\n#HTTP_PROXY=x\n    plain=1\n";
    const std::string applied = " PROXY_ENABLED=\"yes\"\nHTTP_PROXY=x\nplain=1\n";
    std::string proxy = write("proxy", applied);
    std::string other = write("proxy.sample", applied);
    std::string stale = write("stale", commented);
    document::ButaneYamlConfig config;
    // Both host files hold the applied text and both entries the commented one, so the path alone
    // decides which of them is reported as different.
    config.Storage.Files = {entry(proxy, commented), entry(other, commented)};
    sys::LogCapture log;
    EXPECT_EQ(run(config, proxy), "--- system: " + other + "\n+++ yaml: " + other +
                                      "\n@@ -1,3 +1,3 @@\n- PROXY_ENABLED=\"yes\"\n-HTTP_PROXY=x\n"
                                      "-plain=1\n+  # PROXY_ENABLED=\"yes\"\n+#HTTP_PROXY=x\n+"
                                      "    plain=1\n");
    EXPECT_THAT(log.lines(), ElementsAre("Configs are identical: " + proxy));

    // A proxy file that still holds the commented text differs from what apply would write.
    config.Storage.Files = {entry(stale, commented)};
    EXPECT_EQ(run(config, stale), "--- system: " + stale + "\n+++ yaml: " + stale +
                                      "\n@@ -1,3 +1,3 @@\n-  # PROXY_ENABLED=\"yes\"\n"
                                      "-#HTTP_PROXY=x\n-    plain=1\n+ PROXY_ENABLED=\"yes\"\n"
                                      "+HTTP_PROXY=x\n+plain=1\n");
}

TEST_F(CompareConfigsTest, NoFilesNoOutput) {
    sys::LogCapture log;
    // The empty log also shows that opening the resolver, which happens before the loop over the
    // files, reported no error.
    EXPECT_EQ(run(document::ButaneYamlConfig()), "");
    EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace tarnwick::compare
