// Capturing units through a fake systemctl: flags from the load state, the search path, large
// listings and a failed listing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "backup/backup.h"
#include "support/support.h"
#include "sys/log.h"

namespace tarnwick::document {
// Failures show the unit entries readably.
void PrintTo(const UnitEntry& u, std::ostream* out) {
    *out << u.Name << " enabled=" << u.Enabled << " mask=" << u.Mask;
}
}  // namespace tarnwick::document

namespace tarnwick::backup {
namespace {

using ::testing::ElementsAre;
using ::testing::ExitedWithCode;

// Runs ReadUnits against a shell script that stands in for systemctl. A test writes the script
// with fakeSystemctl(), lists units with configure(), then calls run() and checks the log, the
// remaining units and the recorded arguments.
class ReadUnitsTest : public ::testing::Test {
  protected:
    // The path is set before the script exists; a test that starts it must call fakeSystemctl()
    // first.
    ReadUnitsTest() { host.systemctl = dir / "systemctl"; }

    // A fake client that records its arguments and prints `listing`, then runs `tail`.
    void fakeSystemctl(const std::string& listing, const std::string& tail = "exit 0") {
        // The listing goes into its own file for the script to print with cat, so its text needs
        // no shell quoting.
        testing::putFile(dir / "listing", listing);
        // Arguments are appended one per line, so a second start would show up in calls(). Mode
        // 0755 is needed for the script to be executed. `tail` comes last and decides how the
        // process ends, after the listing is printed.
        testing::putFile(dir / "systemctl",
                         "#!/bin/sh\n"
                         "printf '%s\\n' \"$@\" >> '" +
                             dir / "calls" +
                             "'\n"
                             "cat '" +
                             dir / "listing" + "'\n" + tail + "\n",
                         0755);
    }
    std::string calls() const { return testing::fileContent(dir / "calls"); }
    // Returns the captured log lines. A failed listing ends the process inside ReadUnits, so tests
    // of failures call it directly under EXPECT_EXIT instead.
    std::vector<std::string> run() {
        sys::LogCapture log;
        ReadUnits(config, host);
        return log.lines();
    }
    // Replaces the configured units, keeping the given order and any duplicates.
    void configure(const std::vector<std::string>& names) {
        config.Systemd.Units.clear();
        for (const std::string& name : names) {
            // Configured flags must not matter.
            config.Systemd.Units.push_back({.Name = name, .Enabled = true, .Mask = true});
        }
    }

    testing::TempDir dir;
    sys::Environment host;
    document::ButaneYamlConfig config;
};

using document::UnitEntry;

TEST_F(ReadUnitsTest, NoConfiguredUnitsStartsNoProcess) {
    fakeSystemctl("");
    EXPECT_THAT(run(), ElementsAre("No systemd units found in the configuration, skipping unit "
                                   "operations."));
    // The script creates "calls" as its first act, so a missing file shows that it was not
    // started.
    EXPECT_FALSE(std::filesystem::exists(dir / "calls"));
    EXPECT_TRUE(config.Systemd.Units.empty());
}

TEST_F(ReadUnitsTest, KeepsListedUnitsWithFlagsFromTheLoadState) {
    // Each line tests one rule of the listing parser. Fields may be split by tabs or by non-ASCII
    // spaces, as in "odd.service". "UNITS.service" is skipped because it begins with "UNIT",
    // "short.service" because it has two fields, and the first "twice.service" line wins. The
    // closing lines do parse as units, such as "5" with state "loaded", but no configured name
    // matches them. The "odd.service" literal is broken before "error" because its "e" would
    // otherwise be read as part of the hex escape.
    fakeSystemctl(
        "UNIT LOAD ACTIVE SUB DESCRIPTION\n"
        "chronyd.service loaded active running NTP client/server\n"
        "sshd.service\tloaded\tinactive\tdead\tOpenSSH server daemon\n"
        "ctrl-alt-del.target masked inactive dead ctrl-alt-del.target\n"
        "nfs.service not-found inactive dead nfs.service\n"
        "odd.service\xC2\xA0"
        "error\xE3\x80\x80"
        "inactive dead Odd\r\n"
        "UNITS.service loaded active running Starts with the header word\n"
        "short.service loaded\n"
        "twice.service active active running First\n"
        "twice.service masked inactive dead Second\n"
        "\n"
        "LOAD   = Reflects whether the unit definition was properly loaded.\n"
        "5 loaded units listed.\n");
    // The order differs from the listing's and "chronyd.service" comes twice, which shows that the
    // result follows the configuration. "sshd" must not match "sshd.service", as names are
    // compared whole.
    configure({"sshd.service", "chronyd.service", "ctrl-alt-del.target", "nfs.service",
               "odd.service", "sshd", "UNITS.service", "short.service", "missing.service",
               "twice.service", "chronyd.service"});

    std::vector<std::string> lines = run();
    // Each of the eleven configured entries is logged, including the four that are then dropped.
    EXPECT_THAT(lines, ElementsAre("Unit state read and written: sshd.service",
                                   "Unit state read and written: chronyd.service",
                                   "Unit state read and written: ctrl-alt-del.target",
                                   "Unit state read and written: nfs.service",
                                   "Unit state read and written: odd.service",
                                   "Unit state read and written: sshd",
                                   "Unit state read and written: UNITS.service",
                                   "Unit state read and written: short.service",
                                   "Unit state read and written: missing.service",
                                   "Unit state read and written: twice.service",
                                   "Unit state read and written: chronyd.service"));
    // "loaded" and "active" enable a unit and "masked" masks it; "not-found" and "error" set
    // neither flag, yet the unit is kept because it was listed.
    EXPECT_THAT(config.Systemd.Units, ElementsAre(UnitEntry{"sshd.service", true, false},
                                                  UnitEntry{"chronyd.service", true, false},
                                                  UnitEntry{"ctrl-alt-del.target", false, true},
                                                  UnitEntry{"nfs.service", false, false},
                                                  UnitEntry{"odd.service", false, false},
                                                  UnitEntry{"twice.service", true, false},
                                                  UnitEntry{"chronyd.service", true, false}));
    EXPECT_EQ(calls(), "list-units\n--full\n--all\n--no-pager\n--plain\n");
}

TEST_F(ReadUnitsTest, IsFoundThroughTheSearchPath) {
    fakeSystemctl("a.service loaded active running A\n");
    configure({"a.service"});
    host.systemctl = "systemctl";
    // The value is copied into a string because setenv may invalidate the pointer that getenv
    // returned. It is put back after the run so that later tests see the old PATH.
    std::string savedPath = ::getenv("PATH");
    ::setenv("PATH", (dir.path() + ":" + savedPath).c_str(), 1);
    run();
    ::setenv("PATH", savedPath.c_str(), 1);
    EXPECT_THAT(config.Systemd.Units, ElementsAre(UnitEntry{"a.service", true, false}));
}

// The listing is close to 900 kB, far beyond the usual 64 KiB pipe buffer on Linux, so the child
// can finish only if its output is read while it runs. The wanted unit comes last, so a truncated
// listing would lose it.
TEST_F(ReadUnitsTest, AListingLargerThanAPipeIsReadWhole) {
    std::string listing;
    for (int i = 0; i < 20000; ++i) {
        listing += "unit" + std::to_string(i) + ".service loaded active running Unit\n";
    }
    listing += "last.service masked inactive dead Last\n";
    fakeSystemctl(listing);
    configure({"last.service"});
    run();
    EXPECT_THAT(config.Systemd.Units, ElementsAre(UnitEntry{"last.service", false, true}));
}

TEST_F(ReadUnitsTest, AFailedListingEndsTheRun) {
    configure({"a.service"});
    // The listing is complete and names the unit, but the exit status alone makes it a failure.
    fakeSystemctl("a.service loaded active running A\n", "exit 1");
    // EXPECT_EXIT runs the call in a child process, so the exit does not end the tests and
    // `config` stays as it was for the next check.
    EXPECT_EXIT(ReadUnits(config, host), ExitedWithCode(1),
                "Failed to list units: exit status 1\n");
    // The shell kills itself, which must be reported as a signal and not as an exit status.
    fakeSystemctl("", "kill -KILL $$");
    EXPECT_EXIT(ReadUnits(config, host), ExitedWithCode(1),
                "Failed to list units: signal: killed\n");
    host.systemctl = "tarnwick-no-such-program";
    EXPECT_EXIT(ReadUnits(config, host), ExitedWithCode(1), "Failed to list units: .+\n");
}

}  // namespace
}  // namespace tarnwick::backup
