// Bad luck end to end: read-only file systems, a service manager that is slow to answer, and a
// file that goes away between two steps. Each gives the exact error text and exit status, and
// loses nothing: no truncated file or document, no stray temporary file. (A full disk and
// permission failures are covered with the mode they strike.)
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"

namespace tarnwick::testing {
namespace {

using ::testing::ElementsAre;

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
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "open /etc/sysconfig/proxy: read-only file system");
    // The copy could not be made either; the file is as it was, with nothing beside it.
    EXPECT_THAT(lines, ::testing::Contains("Source file does not exist: /etc/sysconfig/proxy"));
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

}  // namespace
}  // namespace tarnwick::testing
