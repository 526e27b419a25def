// The driver end to end, past the options: document names, the load, the modes' sequences,
// exit statuses, and what reaches each stream.
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "document/document.h"
#include "harness.h"

namespace tarnwick::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Logged first when -config is absent or its value is empty. The tests match the whole line, so a
// change of wording in the driver must be made here too.
constexpr const char* kNoConfig =
    "No config flag provided, using default config file named by hostname.";
// Logged last when no mode is switched on, even if the document failed to load just before.
constexpr const char* kNoAction = "No action provided. See help -h for usage.";

// Builds the log line for a document that is not there, with the path exactly as it was given:
// missing("-backup") yields "Error loading YAML file: open -backup: no such file or directory".
std::string missing(const std::string& path) {
    return "Error loading YAML file: open " + path + ": no such file or directory";
}

// With no mode chosen, a failed load is only reported: the run goes on to the no-action line and
// ends with status 0.
TEST(DriverRun, WithoutArgumentsLoadsTheHostNamedDocumentAndSaysThereIsNoAction) {
    REQUIRE_HOST();
    Host host;
    host.setHostName("web01");
    // An absent flag, an empty attached value and an empty separate argument must all fall back to
    // the host name, here web01 plus ".yaml".
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"-config="}, {"-config", ""}}) {
        RunResult result = host.run(args);
        std::string label = ::testing::PrintToString(args);
        EXPECT_EQ(result.status, 0) << label;
        EXPECT_EQ(result.out, "") << label;
        EXPECT_THAT(result.logLines(), ElementsAre(kNoConfig, missing("web01.yaml"), kNoAction))
            << label;
    }
    EXPECT_THAT(host.workListing(), ElementsAre());
}

TEST(DriverRun, ConfigTakesTheNextArgumentWhateverItIs) {
    REQUIRE_HOST();
    Host host;
    // "-backup" is consumed as the value of -config, so it becomes a document name and switches no
    // mode on. The log therefore shows a load error for that name, then the no-action line.
    RunResult result = host.run({"-config", "-backup"});
    EXPECT_EQ(result.status, 0);
    EXPECT_THAT(result.logLines(), ElementsAre(missing("-backup"), kNoAction));
    EXPECT_THAT(host.workListing(), ElementsAre());

    host.putWorkFile("second.yaml", "variant: fcos\n");
    // When the flag is repeated the last value wins, with one dash or two. first.yaml does not
    // exist, and the lack of an error for it shows that it is not opened.
    result = host.run({"-config", "first.yaml", "--config=second.yaml", "-compare"});
    EXPECT_EQ(result.status, 0);
    EXPECT_THAT(result.logLines(),
                ElementsAre("Comparing system with: second.yaml", "End of configs comparsion."));
}

TEST(DriverRun, RunsOnlyTheFirstChosenModeInTheOrderBackupApplyCompare) {
    REQUIRE_HOST();
    Host host;
    host.putWorkFile("doc.yaml", "variant: fcos\n");
    // Compare stands first on the command line, yet only the apply lines appear: the driver's own
    // order decides, and the run ends after one mode.
    RunResult result = host.run({"-compare", "-apply", "-config", "doc.yaml"});
    EXPECT_EQ(result.status, 0);
    EXPECT_THAT(result.logLines(),
                ElementsAre("Restoring system from: doc.yaml", "Restoring directories...",
                            "Restoring configs...", "Restoring symlinks ...",
                            "Config file applied: doc.yaml"));

    // An explicit false leaves the switch off, so apply no longer takes precedence and compare
    // gets its turn.
    result = host.run({"-apply=false", "-compare", "-config=doc.yaml"});
    EXPECT_THAT(result.logLines(),
                ElementsAre("Comparing system with: doc.yaml", "End of configs comparsion."));
}

TEST(DriverRun, ApplyRunsItsStepsInOrderBetweenTheDriversLines) {
    REQUIRE_HOST();
    Host host;
    // The entries build on each other: the file lies in the new directory and the link points at
    // the file. Running the steps in another order would leave the file without its parent
    // directory.
    host.putWorkFile("doc.yaml",
                     "storage:\n"
                     "  directories:\n    - path: /etc/app\n      mode: \"0750\"\n"
                     "  files:\n    - path: /etc/app/app.conf\n      mode: \"0640\"\n"
                     "      contents:\n        inline: \"x = 1\\n\"\n"
                     "  symlinks:\n    - source: /etc/app/app.conf\n      target: /etc/app.conf\n");
    RunResult result = host.run({"-apply", "-config", "doc.yaml"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_THAT(
        result.logLines(),
        ElementsAre("Restoring system from: doc.yaml", "Restoring directories...",
                    "Directory does not exist, creating: /etc/app", "Restoring configs...",
                    "File written from YAML config: /etc/app/app.conf", "Restoring symlinks ...",
                    "Symlink does not exist, creating: /etc/app/app.conf -> /etc/app.conf",
                    "Config file applied: doc.yaml"));
    // In a symlink entry, source is the path the link points to and target is where the link
    // itself is made: readlink on /etc/app.conf gives /etc/app/app.conf.
    EXPECT_EQ(host.inspect("stat -c '%a %n' /etc/app /etc/app/app.conf; readlink /etc/app.conf; "
                           "cat /etc/app.conf")
                  .out,
              "750 /etc/app\n640 /etc/app/app.conf\n/etc/app/app.conf\nx = 1\n");
}

TEST(DriverRun, CompareWritesItsReportAndNothingElseToStandardOutput) {
    REQUIRE_HOST();
    Host host;
    host.putHostFile("/etc/app.conf", "a\nb\nc\n");
    host.putWorkFile("testhost.yaml",
                     "storage:\n  files:\n    - path: /etc/app.conf\n      contents:\n"
                     "        inline: \"a\\nB\\nc\\nd\"\n");
    // Without -config the name comes from the host. The test sets none, so this relies on the
    // harness calling its host "testhost"; the document above must carry that name.
    RunResult result = host.run({"-compare"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out,
              "--- system: /etc/app.conf\n+++ yaml: /etc/app.conf\n@@ -1,3 +1,4 @@\n"
              " a\n-b\n+B\n c\n+d\n\\ No newline at end of file\n");
    EXPECT_THAT(result.logLines(), ElementsAre(kNoConfig, "Comparing system with: testhost.yaml",
                                               "End of configs comparsion."));
}

TEST(DriverRun, BackupWritesTheDatedDocumentInTheWorkingDirectory) {
    REQUIRE_HOST();
    Host host;
    host.setHostName("db02");
    host.setTimeZone("Pacific/Kiritimati");  // UTC+14: the local date, not the UTC one
    // Taking 0277 out of 0600 leaves 0400. The file can still be written under that mode, because
    // permissions given at creation apply to later opens, not to the descriptor that created it.
    host.setUmask(0277);
    host.putWorkFile("db02.yaml", "variant: fcos\nversion: 1.5.0\n");
    RunResult result = host.run({"-backup"});
    std::string name = host.today() + "-db02.yaml";
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "");
    std::vector<std::string> lines = result.logLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), kNoConfig);
    EXPECT_EQ(lines[1], "Backing up system to: db02.yaml");
    EXPECT_EQ(lines.back(), "Resulting YAML file: " + name);
    // The backup is a new file beside the document it was read from; the source document stays in
    // place.
    EXPECT_THAT(host.workListing(), ElementsAre(name, "db02.yaml"));

    // The expected text goes through the same formatter as the tool's output, so this checks which
    // values were kept, not the YAML layout.
    document::ButaneYamlConfig expected;
    expected.Variant = "fcos";
    expected.Version = "1.5.0";
    EXPECT_EQ(host.workFile(name), document::formatYAMLConfig(expected));
    struct stat st;
    ASSERT_EQ(::stat((host.workDir() + "/" + name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0400u) << "0600 less the umask";
}

// Each capture has something on the fake host to find, so a skipped or reordered step shows in the
// log. The second half makes the last capture fail, when the other three have already done their
// work.
TEST(DriverRun, BackupRunsTheFourCapturesInOrderAndAFatalOneWritesNothing) {
    REQUIRE_HOST();
    Host host;
    host.putHostFile("/etc/os-release", "NAME=Fedora\nVARIANT_ID=coreos\n");
    host.putHostFile("/boot/loader/entries/ostree-1-fedora-coreos.conf",
                     "title Fedora CoreOS\noptions root=UUID=x rw quiet\n");
    host.putHostFile("/etc/app.conf", "a = 1\n", 0640);
    // The document says what to look for and the host supplies the values. It asks for quiet and
    // nomodeset, but the boot entry holds only quiet, so nomodeset must be missing from the
    // result.
    host.putWorkFile("testhost.yaml",
                     "kernel_arguments:\n  should_exist: [quiet, nomodeset]\n"
                     "storage:\n  directories:\n    - path: /etc\n"
                     "  files:\n    - path: /etc/app.conf\n"
                     "systemd:\n  units:\n    - name: sshd.service\n");
    // Stands in for the output of systemctl. The header row must not be taken for a unit, and the
    // loaded, active, running row is what sets the first flag of sshd.service to true in the
    // expected document.
    host.setSystemctl("UNIT LOAD ACTIVE SUB DESCRIPTION\nsshd.service loaded active running SSH\n");
    std::string name = host.today() + "-testhost.yaml";

    // Backup comes first of the three modes, whatever the order of the switches.
    RunResult result = host.run({"-compare", "-apply", "-backup"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_THAT(
        result.logLines(),
        ElementsAre(kNoConfig, "Backing up system to: testhost.yaml",
                    "Backing up kernel arguments ...",
                    "Reading GRUB config from: "
                    "/boot/loader/entries/ostree-1-fedora-coreos.conf",
                    "Backing up directories...", "Directory exists: /etc", "Backing up configs...",
                    "Config read and written: /etc/app.conf", "Backing up unit conditions ...",
                    "Unit state read and written: sshd.service", "Resulting YAML file: " + name));
    document::ButaneYamlConfig expected;
    expected.KernelArguments.ShouldExist = {"quiet"};
    // The source document gives no mode for either path. The directory's mode stays empty in the
    // backup, while the file entry below gains the host's 0640 along with its contents.
    expected.Storage.Directories = {{"/etc", "", false}};
    expected.Storage.Files = {{"/etc/app.conf", "0640", {"a = 1\n"}, false}};
    expected.Systemd.Units = {{"sshd.service", true, false}};
    EXPECT_EQ(host.workFile(name), document::formatYAMLConfig(expected));
    // The units are read with one listing of everything, not with a call for each unit.
    EXPECT_THAT(host.systemctlCalls(), ElementsAre("list-units --full --all --no-pager --plain"));

    // A capture that ends the run: status 1 at once, and no document.
    ASSERT_EQ(::unlink((host.workDir() + "/" + name).c_str()), 0);
    // An empty listing with exit status 1 makes the units capture fail. It is the last of the
    // four, so the absence of a document afterwards shows that writing waits until all captures
    // have succeeded.
    host.setSystemctl("", 1);
    result = host.run({"-backup"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.logLines().back(), "Failed to list units: exit status 1");
    EXPECT_THAT(host.workListing(), ElementsAre("testhost.yaml"));
}

// A document that does not load ends every mode at once with status 1: nothing is written or
// changed, and no mode line follows the load error. Without a mode the run ends as before.
TEST(DriverRun, ADocumentThatDoesNotLoadEndsEveryModeBeforeItStarts) {
    REQUIRE_HOST();
    // One way for doc.yaml to fail to load, paired with the exact error that every mode must
    // report.
    struct Case {
        std::string label;
        std::string setup;  // makes doc.yaml in the working directory (again before each run)
        std::string error;  // after "Error loading YAML file: "
        // Runs the case under other user and group ids. The unreadable row needs it, since mode
        // 000 does not stop root from reading.
        bool dropped = false;
    };
    // The rows move from files that cannot be opened or read, through text that is not valid YAML,
    // to YAML of the wrong shape. A FIFO without a writer would block and /dev/zero never ends, so
    // both must be refused by file type. The last row has a valid directory entry before the bad
    // list: /etc/made must not appear, so the whole document has to be decoded before apply
    // starts.
    const Case cases[] = {
        {"missing", "true", "open doc.yaml: no such file or directory"},
        {"unreadable", "printf 'variant: fcos\\n' > doc.yaml && chmod 000 doc.yaml",
         "open doc.yaml: permission denied", true},
        {"directory", "mkdir -p doc.yaml", "read doc.yaml: is a directory"},
        {"FIFO", "rm -f doc.yaml && mkfifo doc.yaml", "read doc.yaml: not a regular file"},
        {"device", "ln -sf /dev/zero doc.yaml", "read doc.yaml: not a regular file"},
        {"empty", ": > doc.yaml", "yaml: the document is empty"},
        {"only comments", "printf '# nothing\\n' > doc.yaml", "yaml: the document is empty"},
        {"sequence", "printf -- '- a\\n' > doc.yaml",
         "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!seq into ButaneYamlConfig"},
        {"scalar", "printf 'fcos\\n' > doc.yaml",
         "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `fcos` into "
         "ButaneYamlConfig"},
        {"tab", "printf 'storage:\\n\\tfiles: []\\n' > doc.yaml",
         "yaml: line 2: found character that cannot start any token"},
        {"key twice", "printf 'variant: a\\nvariant: b\\n' > doc.yaml",
         "yaml: unmarshal errors:\n  line 2: mapping key \"variant\" already defined at line 1"},
        {"wrong shape",
         "printf 'storage:\\n  directories: [{path: /etc/made}]\\n  files: 3\\n' > doc.yaml",
         "yaml: unmarshal errors:\n  line 3: cannot unmarshal !!int `3` into list of FileEntry"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A new host for each case keeps one row's doc.yaml, which may be a directory, a FIFO or a
        // link, from getting in the way of the next.
        Host host;
        host.setup(c.setup);
        if (c.dropped) host.dropTo(65534, 65534);
        // The listing shows stray files in the working directory, and "made" appears only if apply
        // created the directory. The closing "|| true" keeps the command's status at zero when it
        // did not.
        host.afterRun("ls -A; test -e /etc/made && echo made || true");
        // A run without a mode gives the baseline. Comparing each mode's listing with it leaves
        // out doc.yaml itself, which differs from case to case.
        const std::string listing = host.run({"-config", "doc.yaml"}).after;
        for (const char* mode : {"-backup", "-apply", "-compare"}) {
            RunResult result = host.run({"-config", "doc.yaml", mode});
            EXPECT_EQ(result.status, 1) << mode << "\n" << result.err;
            EXPECT_EQ(result.out, "") << mode;
            // Exactly one line is allowed, so an opening such as "Backing up system to:" would
            // fail the match.
            EXPECT_THAT(result.logLines(), ElementsAre("Error loading YAML file: " + c.error))
                << mode;
            EXPECT_EQ(result.after, listing) << mode << ": something was written";
        }
        // The same broken document without a mode: the error is identical, but the status is 0 and
        // the no-action line follows.
        RunResult result = host.run({"-config", "doc.yaml"});
        EXPECT_EQ(result.status, 0);
        EXPECT_THAT(result.logLines(),
                    ElementsAre("Error loading YAML file: " + c.error, kNoAction));
    }
}

// A key that no field takes is named, with where it stands, and the run goes on; a hundred
// thousand of them give a bounded log.
TEST(DriverRun, KeysTheToolIgnoresAreNamedAndTheRunGoesOn) {
    REQUIRE_HOST();
    Host host;
    host.putHostFile("/etc/app.conf", "x = 1\n");
    host.putWorkFile("doc.yaml",
                     "variant: fcos\nstorage:\n  files:\n    - path: /etc/app.conf\n"
                     "      append: [{inline: y}]\n      content:\n        inline: \"x = 1\\n\"\n");
    RunResult result = host.run({"-config", "doc.yaml", "-compare"});
    EXPECT_EQ(result.status, 0) << result.err;
    // The ignored keys are reported while loading, before the mode's first line.
    EXPECT_THAT(result.logLines(),
                ElementsAre("Ignoring unknown key \"append\" in storage.files[0] at line 5",
                            "Ignoring unknown key \"content\" in storage.files[0] at line 6",
                            "Comparing system with: doc.yaml", "End of configs comparsion."));
    // The misspelt key left the document's contents empty, which the report shows.
    EXPECT_EQ(result.out,
              "--- system: /etc/app.conf\n+++ yaml: /etc/app.conf\n@@ -1 +1 @@\n-x = 1\n");

    std::string many = "variant: fcos\n";
    for (int i = 0; i < 100000; ++i) many += "key" + std::to_string(i) + ": x\n";
    host.putWorkFile("many.yaml", many);
    result = host.run({"-config", "many.yaml", "-compare"});
    EXPECT_EQ(result.status, 0) << result.err.substr(0, 500);
    std::vector<std::string> lines = result.logLines();
    // 100 keys named one by one, one line counting the rest, and the two lines of compare mode
    // make 103. The count is 100000 - 100 = 99900, at index 100 right after the named keys.
    ASSERT_EQ(lines.size(), 103u);
    EXPECT_EQ(lines[0], "Ignoring unknown key \"key0\" in the document at line 2");
    EXPECT_EQ(lines[100], "Ignoring 99900 more unknown keys");
}

// The document loads and the backup runs up to its last step, where creating the output file
// fails.
TEST(DriverRun, AFailedWriteIsFatal) {
    REQUIRE_HOST();
    Host host;
    host.dropTo(65534, 65534);
    host.putWorkFile("doc.yaml", "variant: fcos\n");
    // Without write permission on the directory no file can be created in it, while doc.yaml can
    // still be read. The drop to other ids above matters here as well, because root is not bound
    // by these bits.
    host.setup("chmod 0555 .");
    std::string name = host.today() + "-testhost.yaml";
    RunResult result = host.run({"-config", "doc.yaml", "-backup"});
    EXPECT_EQ(result.status, 1);
    // The error has to be the last line, so no "Resulting YAML file" line may follow a failed
    // write.
    EXPECT_EQ(result.logLines().back(),
              "Error writing YAML file: open " + name + ": permission denied");
    EXPECT_THAT(host.workListing(), ElementsAre("doc.yaml"));
}

}  // namespace
}  // namespace tarnwick::testing
