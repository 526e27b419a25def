// Bad luck end to end: read-only file systems, a service manager that is slow to answer, and a
// file that goes away between two steps. Each gives the exact error text and exit status, and
// loses nothing: no truncated file or document, no stray temporary file. (A full disk and
// permission failures are covered with the mode they strike.)
#include <sys/resource.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"

namespace tarnwick::testing {
namespace {

using ::testing::ElementsAre;
using namespace std::string_literals;

TEST(Faults, ReadOnlyFileSystemStopsApplyAndKeepsTheOldFile) {
    REQUIRE_HOST();
    Host host;
    host.putHostDir("/etc/sysconfig");
    host.setup(
        "mount -t tmpfs -o size=64k tmpfs /etc/sysconfig && printf 'old' > /etc/sysconfig/proxy "
        "&& mount -o remount,ro /etc/sysconfig");
    host.afterRun("ls -A /etc/sysconfig && cat /etc/sysconfig/proxy");
    host.putWorkFile("doc.yaml",
                     "storage:\n"
                     "    files:\n"
                     "        - path: /etc/sysconfig/proxy\n"
                     "          mode: \"0644\"\n"
                     "          contents: {inline: \"new\\n\"}\n"
                     "          overwrite: true\n");
    RunResult result = host.run({"-config", "doc.yaml", "-apply"});
    EXPECT_EQ(result.status, 1) << result.err;
    std::vector<std::string> lines = result.logLines();
    // Found before anything changes: the file is as it was, with nothing beside it.
    EXPECT_THAT(lines, ::testing::ElementsAre("Restoring system from: doc.yaml",
                                              "open /etc/sysconfig/proxy: read-only file system"));
    EXPECT_EQ(result.after, "proxy\nold");
}

TEST(Faults, ReadOnlyWorkingDirectoryStopsBackupWithoutADocument) {
    REQUIRE_HOST();
    Host host;
    host.putWorkFile("source.yaml", "variant: fcos\n");
    host.setup("mount --bind . . && mount -o remount,bind,ro .");
    RunResult result = host.run({"-config", "source.yaml", "-backup"});
    EXPECT_EQ(result.status, 1) << result.err;
    std::string name = host.today() + "-testhost.yaml";
    std::vector<std::string> lines = result.logLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Error writing YAML file: open " + name + ": read-only file system");
    EXPECT_THAT(host.workListing(), ElementsAre("source.yaml"));
}

TEST(Faults, SlowServiceManagerIsWaitedFor) {
    REQUIRE_HOST();
    Host host;
    host.setSystemctl(
        "UNIT LOAD ACTIVE SUB DESCRIPTION\n"
        "sshd.service loaded active running OpenSSH server daemon\n",
        0, 0, 2);
    host.putWorkFile("source.yaml", "systemd:\n    units:\n        - name: sshd.service\n");
    RunResult result = host.run({"-config", "source.yaml", "-backup"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_THAT(host.systemctlCalls(), ElementsAre("list-units --full --all --no-pager --plain"));
    std::optional<std::string> written = host.workFile(host.today() + "-testhost.yaml");
    ASSERT_TRUE(written);
    EXPECT_THAT(*written, ::testing::HasSubstr("units:\n        - name: sshd.service\n"
                                               "          enabled: true\n"));
}

TEST(Faults, FileGoneBetweenStepsIsReportedAndWrittenAfresh) {
    REQUIRE_HOST();
    Host host;
    // The directory is recreated empty before the copies are made, so the listed file inside it
    // is gone by then.
    std::filesystem::create_directory(host.workDir() + "/d");
    host.putWorkFile("d/f", "old\n");
    std::string dir = host.workDir() + "/d";
    host.putWorkFile("doc.yaml",
                     "storage:\n"
                     "    directories:\n"
                     "        - {path: " +
                         dir +
                         ", mode: \"0755\", overwrite: true}\n"
                         "    files:\n"
                         "        - path: " +
                         dir +
                         "/f\n"
                         "          mode: \"0600\"\n"
                         "          contents: {inline: \"new\\n\"}\n"
                         "          overwrite: true\n");
    RunResult result = host.run({"-config", "doc.yaml", "-apply"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_THAT(result.logLines(),
                ElementsAre("Restoring system from: doc.yaml", "Restoring directories...",
                            "Directory exists, overwriting: " + dir, "Restoring configs...",
                            "Source file does not exist: " + dir + "/f",
                            "File written from YAML config: " + dir + "/f",
                            "Restoring symlinks ...", "Config file applied: doc.yaml"));
    EXPECT_EQ(host.workFile("d/f"), "new\n");
    EXPECT_THAT(host.workListing(), ElementsAre("d", "doc.yaml"));
}

// Anyone who can make a FIFO or a link to a device at a listed path must not be able to stop
// root's backup or comparison (a FIFO blocks an open for reading forever, /dev/zero never
// ends): such a path is read as a failure, "not a regular file", without a wait.
TEST(Faults, FifosAndDevicesAtListedPathsAreReadFailures) {
    REQUIRE_HOST();
    Host host;
    host.putHostFile("/etc/tw/plain", "plain\n");
    host.setup("[ -p /etc/tw/fifo ] || mkfifo /etc/tw/fifo; ln -sfn /dev/zero /etc/tw/zero");
#if !defined(__SANITIZE_ADDRESS__)
    host.limit(RLIMIT_AS, 1024 * 1024 * 1024);  // bounds what /dev/zero could grow to
#endif
    const std::string files =
        "storage:\n"
        "    files:\n"
        "        - {path: /etc/tw/fifo, mode: \"0644\", contents: {inline: \"a\\n\"}, "
        "overwrite: true}\n"
        "        - {path: /etc/tw/zero, mode: \"0644\", contents: {inline: \"\"}}\n"
        "        - {path: /etc/tw/plain, mode: \"0644\", contents: {inline: \"plain\\n\"}}\n";
    host.putWorkFile("doc.yaml", files);

    RunResult backup = host.run({"-config", "doc.yaml", "-backup"});
    EXPECT_EQ(backup.status, 0) << backup.err;
    EXPECT_THAT(backup.logLines(), ::testing::Contains("Config read and written: /etc/tw/plain"));
    std::optional<std::string> written = host.workFile(host.today() + "-testhost.yaml");
    ASSERT_TRUE(written);
    EXPECT_THAT(*written, ::testing::HasSubstr("    files:\n        - path: /etc/tw/plain\n"));
    EXPECT_THAT(*written, ::testing::Not(::testing::HasSubstr("/etc/tw/fifo")));

    RunResult compare = host.run({"-config", "doc.yaml", "-compare"});
    EXPECT_EQ(compare.status, 0) << compare.err;
    EXPECT_THAT(
        compare.logLines(),
        ElementsAre("Comparing system with: doc.yaml", "read /etc/tw/fifo: not a regular file",
                    "read /etc/tw/zero: not a regular file", "Configs are identical: /etc/tw/zero",
                    "Configs are identical: /etc/tw/plain", "End of configs comparsion."));
    EXPECT_EQ(compare.out, "--- system: /etc/tw/fifo\n+++ yaml: /etc/tw/fifo\n@@ -1 +1 @@\n+a\n");

    // The copy step finds no source; the file is then written as usual.
    RunResult apply = host.run({"-config", "doc.yaml", "-apply"});
    EXPECT_EQ(apply.status, 0) << apply.err;
    EXPECT_THAT(apply.logLines(), ::testing::Contains("Source file does not exist: /etc/tw/fifo"));
    EXPECT_EQ(host.inspect("stat -c '%F' /etc/tw/fifo; cat /etc/tw/fifo").out, "regular file\na\n");
}

// Backup and compare take their usual path for a file they cannot read when its path holds a
// NUL byte: never the file at the shorter path.
TEST(Faults, APathWithANulByteIsAFileThatCannotBeRead) {
    REQUIRE_HOST();
    Host host;
    host.putHostFile("/etc/tw/a.conf", "secret\n");
    host.putWorkFile("doc.yaml",
                     "storage:\n"
                     "    files:\n"
                     "        - {path: \"/etc/tw/a.conf\\0\", contents: {inline: \"\"}}\n");
    RunResult backup = host.run({"-config", "doc.yaml", "-backup"});
    EXPECT_EQ(backup.status, 0) << backup.err;
    std::optional<std::string> written = host.workFile(host.today() + "-testhost.yaml");
    ASSERT_TRUE(written);
    EXPECT_THAT(*written, ::testing::HasSubstr("    files: []\n"));

    RunResult compare = host.run({"-config", "doc.yaml", "-compare"});
    EXPECT_EQ(compare.status, 0) << compare.err;
    // Named as the log names every path: a raw NUL byte would reach the terminal.
    const std::string path = "\"/etc/tw/a.conf\\x00\"";
    EXPECT_THAT(
        compare.logLines(),
        ElementsAre("Comparing system with: doc.yaml", "open " + path + ": invalid argument",
                    "Configs are identical: " + path, "End of configs comparsion."));
    EXPECT_EQ(compare.out, "");
}

// A document this run created and could not finish would load as an empty document and take
// the day's name: it goes, and the full disk is the last word.
TEST(Faults, FullDiskLeavesNoNewDocument) {
    REQUIRE_HOST();
    Host host;
    host.putHostFile("/etc/tw/big", std::string(100000, 'x') + "\n");
    host.putHostFile("/root/source.yaml", "storage:\n    files:\n        - path: /etc/tw/big\n");
    host.setup("mount -t tmpfs -o size=64k tmpfs .");
    host.afterRun("ls -A");
    RunResult result = host.run({"-config", "/root/source.yaml", "-backup"});
    EXPECT_EQ(result.status, 1) << result.err;
    std::vector<std::string> lines = result.logLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Error writing YAML file: write " + host.today() +
                                "-testhost.yaml: no space left on device");
    EXPECT_EQ(result.after, "");
}

// Memory that runs out ends the run like any fatal error: a log line and status 1, not an
// abort. (Sanitizers reserve address space of their own, so the limit cannot be set there.)
TEST(Faults, MemoryRunningOutIsAFatalError) {
    REQUIRE_HOST();
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "no address-space limit under the address sanitizer";
#endif
    Host host;
    host.putHostDir("/etc/tw");
    host.setup("truncate -s 2G /etc/tw/huge");
    host.limit(RLIMIT_AS, 512 * 1024 * 1024);
    host.putWorkFile("doc.yaml", "storage:\n    files:\n        - path: /etc/tw/huge\n");
    RunResult result = host.run({"-config", "doc.yaml", "-compare"});
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_THAT(result.logLines(),
                ElementsAre("Comparing system with: doc.yaml", "cannot allocate memory"));
}

}  // namespace
}  // namespace tarnwick::testing
