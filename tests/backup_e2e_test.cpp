// Backup mode end to end: what the dated document records from a host, what the log shows, and
// a round trip through apply and compare.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "document/document.h"
#include "harness.h"

namespace tarnwick::document {
// Failures show the file entries readably.
void PrintTo(const FileEntry& e, std::ostream* out) {
    *out << e.Path << " " << e.Mode << " " << ::testing::PrintToString(e.Contents.Inline)
         << (e.Overwrite ? " overwrite" : "");
}
}  // namespace tarnwick::document

namespace tarnwick::testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using Strings = std::vector<std::string>;

// Outcome of one backup run. When written is false, config and text stay at their defaults, so a
// test that reads them should check written first. The two views serve different checks: config
// shows what the program's loader makes of the document, text shows the exact bytes, key order and
// layout.
struct Backup {
    RunResult result;
    bool written = false;
    document::ButaneYamlConfig config;  // the dated document, loaded again
    std::string text;                   // and its text
};

// Backs up the host from the source document `source` (YAML text) and loads what was written.
Backup runBackup(Host& host, const std::string& source) {
    // The source goes into the work directory because the run names it by a relative path. It
    // stays there afterwards, so a run that wrote nothing leaves a listing of exactly source.yaml,
    // which the failure tests rely on.
    host.putWorkFile("source.yaml", source);
    Backup backup;
    backup.result = host.run({"-config", "source.yaml", "-backup"});
    std::string name = host.today() + "-testhost.yaml";
    // A missing document is not a failure here: the tests of fatal errors expect it and look at
    // written themselves.
    if (std::optional<std::string> text = host.workFile(name)) {
        backup.written = true;
        backup.text = *text;
        // An Error converts to true when loading failed. The check is non-fatal, so the caller
        // still gets the text and the log of a document that does not load.
        sys::Error error = document::loadYAMLConfig(host.workDir() + "/" + name, backup.config);
        EXPECT_FALSE(error) << error.message();
    }
    return backup;
}

// The log lines of one backup step: after the driver's line that starts it, up to the next
// driver line.
Strings stepLines(const RunResult& result, const std::string& step) {
    // These lines mark where one step's log ends and the next begins, and are compared whole. If
    // the driver's wording changes or it gains a step, this list must follow, or the lines of one
    // step run on into those of the one before.
    static const Strings steps = {"Backing up kernel arguments ...", "Backing up directories...",
                                  "Backing up configs...", "Backing up unit conditions ..."};
    Strings lines = result.logLines();
    auto start = std::find(lines.begin(), lines.end(), step);
    EXPECT_NE(start, lines.end()) << step << " not logged:\n" << result.err;
    // The check above records a failure but does not return, and start + 1 must not be formed from
    // the end iterator.
    if (start == lines.end()) return {};
    // Without a later driver line the search yields the end of the log. A run that ends early
    // therefore keeps its fatal message as the last line of the step, which the failed-listing
    // test compares.
    auto end = std::find_if(start + 1, lines.end(), [](const std::string& line) {
        return std::find(steps.begin(), steps.end(), line) != steps.end() ||
               line.starts_with("Resulting YAML file:");
    });
    return Strings(start + 1, end);
}

// "quiet" stands in both lists, so a case can show it kept in the first and taken out of the
// second. "options" is listed because it is also the first word of a boot entry's line, and the
// coreos case expects it to count as found there.
const std::string kernelSource =
    "variant: fcos\n"
    "version: 1.4.0\n"
    "kernel_arguments:\n"
    "    should_exist: [quiet, nomodeset, options, crashkernel=auto]\n"
    "    should_not_exist: [rhgb, quiet, splash]\n";
// Logged when no command line could be opened. Both lists then come through exactly as the source
// has them, "quiet" in both included.
const std::string openingFailed =
    "Error opening kernel arguments files, filling with default values from source config.";

// Each case builds a host from a few files and checks the log of the step and both argument lists.
// Kept arguments follow the order of the source, not of the command line: the defaults file has
// crashkernel=auto before quiet, yet the document has quiet first.
TEST(BackupKernelArguments, KeepsWhatTheBootCommandLineBearsOut) {
    REQUIRE_HOST();
    // The log holds all lines of the step in order. A last element of "<token too long>" is a
    // marker rather than a literal line: the loop below then compares only the end of that line.
    struct Case {
        std::string label;
        std::vector<std::pair<std::string, std::string>> files;
        Strings log, shouldExist, shouldNotExist;
    };
    // VARIANT_ID picks the file: rocky, fedora and rhel lead to this one, coreos to a boot loader
    // entry. The quoted "coreos" case has a readable entry and still expects the fallback to the
    // source's lists.
    const std::string grub = "/etc/default/grub";
    const std::string entry1 = "/boot/loader/entries/ostree-1-fedora-coreos.conf";
    // Present only to show that the first entry alone is read: it holds nomodeset, which must not
    // appear among the kept arguments.
    const std::string entry2 = "/boot/loader/entries/ostree-2-fedora-coreos.conf";
    // Two outcomes are easily confused. If no file can be opened, the source's lists are kept
    // whole. If the file opens but yields no GRUB_CMDLINE_LINUX line, both lists come out empty:
    // in "no command line" the file has just the _DEFAULT variable and a commented-out line, and
    // in the last case a comment of more than 70000 bytes exceeds 65536, so reading stops before
    // the line that follows it.
    const Case cases[] = {
        {"grub variant",
         {{"/etc/os-release", "NAME=\"Rocky Linux\"\nVARIANT_ID=rocky\n"},
          {grub, "GRUB_TIMEOUT=5\nGRUB_CMDLINE_LINUX=\"rhgb crashkernel=auto quiet\"\n"}},
         {"Reading GRUB config from /etc/default/grub"},
         {"quiet", "crashkernel=auto"},
         {"rhgb", "splash"}},
        {"coreos with both entries",
         {{"/etc/os-release", "VARIANT_ID=coreos\n"},
          {entry1, "title Fedora CoreOS\noptions root=UUID=x rw quiet\n"},
          {entry2, "options nomodeset rhgb\n"}},
         {"Reading GRUB config from: " + entry1},
         {"quiet", "options"},
         {"rhgb", "splash"}},
        {"quoted variant",
         {{"/etc/os-release", "VARIANT_ID=\"coreos\"\n"}, {entry1, "options quiet\n"}},
         {openingFailed},
         {"quiet", "nomodeset", "options", "crashkernel=auto"},
         {"rhgb", "quiet", "splash"}},
        {"grub variant without the defaults file",
         {{"/etc/os-release", "VARIANT_ID=fedora\n"}},
         {"Error reading kernel arguments files.", "Reading GRUB config from ", openingFailed},
         {"quiet", "nomodeset", "options", "crashkernel=auto"},
         {"rhgb", "quiet", "splash"}},
        {"no command line",
         {{"/etc/os-release", "VARIANT_ID=rhel\n"},
          {grub, "GRUB_CMDLINE_LINUX_DEFAULT=\"quiet\"\n#GRUB_CMDLINE_LINUX=\"a quiet\"\n"}},
         {"Reading GRUB config from /etc/default/grub"},
         {},
         {}},
        {"line over 64 KiB",
         {{"/etc/os-release", "VARIANT_ID=rhel\n"},
          {grub, "# " + std::string(70000, 'x') + "\nGRUB_CMDLINE_LINUX=\"a quiet\"\n"}},
         {"Reading GRUB config from /etc/default/grub", "<token too long>"},
         {},
         {}},
    };
    for (const Case& c : cases) {
        // A fresh host for each case, since a boot entry or defaults file left by an earlier one
        // would change which file is found.
        Host host;
        for (const auto& [path, contents] : c.files) host.putHostFile(path, contents);
        Backup backup = runBackup(host, kernelSource);
        EXPECT_EQ(backup.result.status, 0) << c.label << "\n" << backup.result.err;
        ASSERT_TRUE(backup.written) << c.label;
        Strings log = stepLines(backup.result, "Backing up kernel arguments ...");
        // Only the end of the second line is fixed here, so its beginning may vary. The size is
        // asserted first because log is indexed next.
        if (!c.log.empty() && c.log.back() == "<token too long>") {
            ASSERT_EQ(log.size(), 2u) << c.label;
            EXPECT_EQ(log[0], c.log[0]);
            EXPECT_THAT(log[1], EndsWith("token too long"));
        } else {
            EXPECT_EQ(log, c.log) << c.label;
        }
        EXPECT_EQ(backup.config.KernelArguments.ShouldExist, c.shouldExist) << c.label;
        EXPECT_EQ(backup.config.KernelArguments.ShouldNotExist, c.shouldNotExist) << c.label;
        // Variant and version are not looked up on the host: they are carried over from the
        // source, whatever os-release says.
        EXPECT_EQ(backup.config.Variant, "fcos");
        EXPECT_EQ(backup.config.Version, "1.4.0");
    }
}

// The check follows links and asks only whether something is there. So a regular file and a link
// to a directory both stay, while a link whose target is missing is dropped like a path that does
// not exist.
TEST(BackupDirectories, KeepsPathsThatAreNotMissing) {
    REQUIRE_HOST();
    Host host;
    host.putHostDir("/etc/app", 0700);
    host.putHostFile("/etc/app/file.conf", "x\n");
    // The link is created through upperPath, but its target is written as the tool will see it,
    // since the tool resolves it inside the host.
    std::filesystem::create_symlink("/etc/nowhere", host.upperPath("/etc/dangling"));
    std::filesystem::create_symlink("/etc/app", host.upperPath("/etc/linked"));
    Backup backup = runBackup(host,
                              "storage:\n"
                              "    directories:\n"
                              "        - path: /etc/app\n"
                              "          mode: \"0700\"\n"
                              "          overwrite: true\n"
                              "        - path: /etc/missing\n"
                              "        - path: /etc/app/file.conf\n"
                              "        - path: /etc/dangling\n"
                              "        - path: /etc/linked\n");
    EXPECT_EQ(backup.result.status, 0) << backup.result.err;
    EXPECT_THAT(
        stepLines(backup.result, "Backing up directories..."),
        ElementsAre("Directory exists: /etc/app", "Directory does not exist: /etc/missing",
                    "Directory exists: /etc/app/file.conf",
                    "Directory does not exist: /etc/dangling", "Directory exists: /etc/linked"));
    // The document's mode and overwrite mark stay with the entry.
    EXPECT_THAT(backup.text, ::testing::HasSubstr("    directories:\n"
                                                  "        - path: /etc/app\n"
                                                  "          mode: \"0700\"\n"
                                                  "          overwrite: true\n"
                                                  "        - path: /etc/app/file.conf\n"
                                                  "        - path: /etc/linked\n"
                                                  "    files: []\n"));
}

// Builds a source that lists the paths in order. Mode 0600 and the content "stale" are
// placeholders that a backup must replace with the host's values, so they show up if it does not.
// The text ends inside storage at a line end, which lets callers append a directories list or a
// systemd section. Paths are not quoted, so they must be plain YAML scalars.
std::string filesSource(const Strings& paths, bool overwrite = false) {
    std::string text = "storage:\n    files:\n";
    for (const std::string& path : paths) {
        text += "        - path: " + path + "\n";
        text += "          mode: \"0600\"\n          contents:\n              inline: stale\n";
        if (overwrite) text += "          overwrite: true\n";
    }
    return text;
}

// A recorded entry as the backup writes it.
document::FileEntry recordedEntry(const std::string& path, const std::string& mode,
                                  const std::string& contents, bool overwrite) {
    // Owner fields are left unset, as expected for entries of files that belong to root. The mode
    // is the text found in the document, such as "0640".
    return {.Path = path, .Mode = mode, .Contents = {.Inline = contents}, .Overwrite = overwrite};
}

// Five paths, of which three are recorded: a missing file and a directory each cost their own
// entry and a log line, while the run still ends with status 0 and the remaining entries keep the
// source's order.
TEST(BackupConfigs, RecordsModesAndContentsAndDropsWhatCannotBeRead) {
    REQUIRE_HOST();
    Host host;
    // The set-user-ID bit does not reach the document: 04755 is recorded as "0755".
    host.putHostFile("/etc/app/tool", "#!/bin/sh\n", 04755);
    // Root can read a file whose mode is 0, so this one is recorded too. Its mode becomes "00", a
    // leading 0 followed by the octal digits of the value, in the same way as 0640 becomes "0640".
    host.putHostFile("/etc/app/none", "secret\n", 0);
    host.putHostFile("/etc/app/app.conf", "[main]\nlevel = 3\n", 0640);
    // A directory can be opened but not read as a file, so its message says "Failed to read" where
    // the missing file's says "Failed to open".
    host.putHostDir("/etc/app/conf.d");
    Backup backup =
        runBackup(host, filesSource({"/etc/app/tool", "/etc/app/missing.conf", "/etc/app/none",
                                     "/etc/app/conf.d", "/etc/app/app.conf"},
                                    true));
    EXPECT_EQ(backup.result.status, 0) << backup.result.err;
    EXPECT_THAT(stepLines(backup.result, "Backing up configs..."),
                ElementsAre("Config read and written: /etc/app/tool",
                            "Failed to open /etc/app/missing.conf: no such file or directory",
                            "Config read and written: /etc/app/none",
                            "Failed to read /etc/app/conf.d: is a directory",
                            "Config read and written: /etc/app/app.conf"));
    EXPECT_THAT(
        backup.config.Storage.Files,
        ElementsAre(recordedEntry("/etc/app/tool", "0755", "#!/bin/sh\n", true),
                    recordedEntry("/etc/app/none", "00", "secret\n", true),
                    recordedEntry("/etc/app/app.conf", "0640", "[main]\nlevel = 3\n", true)));
    // The loaded entries cannot show layout, so the text pins it: the key order, the quoted mode,
    // the literal block with its deeper indentation, and overwrite after the contents.
    EXPECT_THAT(backup.text, ::testing::HasSubstr("        - path: /etc/app/app.conf\n"
                                                  "          mode: \"0640\"\n"
                                                  "          contents:\n"
                                                  "            inline: |\n"
                                                  "                [main]\n"
                                                  "                level = 3\n"
                                                  "          overwrite: true\n"));
}

TEST(BackupConfigs, AFileTheUserMayNotReadIsDroppedWithALogLine) {
    REQUIRE_HOST();
    Host host;
    host.putHostFile("/etc/app/secret.conf", "key = 1\n", 0600);
    host.putHostFile("/etc/app/open.conf", "open = 1\n", 0644);
    // The tool then runs without root's power to pass over permission bits. The 0600 file is
    // refused and the 0644 one is read, which shows that an unreadable file is not fatal.
    host.dropTo(65534, 65534);
    Backup backup = runBackup(host, filesSource({"/etc/app/secret.conf", "/etc/app/open.conf"}));
    EXPECT_EQ(backup.result.status, 0) << backup.result.err;
    EXPECT_THAT(stepLines(backup.result, "Backing up configs..."),
                ElementsAre("Failed to open /etc/app/secret.conf: permission denied",
                            "Config read and written: /etc/app/open.conf"));
    EXPECT_THAT(backup.config.Storage.Files,
                ElementsAre(recordedEntry("/etc/app/open.conf", "0644", "open = 1\n", false)));
}

// A user's directory under /root holding links to a file only root may read: by name, by an
// absolute link to "/" and a path beyond it, and by ".." out of it. Backup and compare run as
// root read none of its bytes and say why for each path; the user's own file is read as ever.
TEST(BackupConfigs, LinksOfAnOrdinaryUserLeadToNoByteOfRootsFiles) {
    REQUIRE_HOST();
    Host host;
    host.putHostFile("/root/secret", "root:$6$hash:19000::::::\n", 0600);
    host.putHostFile("/root/u/notes", "my notes\n", 0600);
    // The -h makes chown change the links themselves. Without it the glob would follow them and
    // hand /root/secret and "/" to user 4242, and there would be no file left that only root may
    // read. The glob also covers notes, which therefore is the user's own file.
    host.setup(
        "ln -sfn /root/secret /root/u/abs && ln -sfn / /root/u/toroot && "
        "ln -sfn ../secret /root/u/up && chown -h 4242:4242 /root/u /root/u/*");
    // The first four paths pair by index with the reasons below; the fifth is the user's own file
    // and has none.
    const Strings listed = {"/root/u/abs", "/root/u/toroot/root/secret", "/root/u/../secret",
                            "/root/u/up", "/root/u/notes"};
    // Each text names the step at which the path was refused, not the final target. For
    // toroot/root/secret that is the link to "/", before the rest of the path matters, and the
    // relative link "up" is refused for its ".." rather than for being a link.
    const Strings reasons = {
        "/root/u/abs: a link leads from /root/u, which another user owns, to /root/secret",
        "/root/u/toroot/root/secret: a link leads from /root/u, which another user owns, to /",
        "/root/u/../secret: \"..\" leaves /root/u, which another user owns",
        "/root/u/up: \"..\" leaves /root/u, which another user owns",
    };
    // A directory reached by the link to "/" is kept (it may exist) without an owner, and why
    // is told.
    Backup backup = runBackup(
        host, filesSource(listed) + "    directories:\n        - path: /root/u/toroot/etc\n");
    EXPECT_EQ(backup.result.status, 0) << backup.result.err;
    EXPECT_THAT(stepLines(backup.result, "Backing up directories..."),
                ElementsAre("Failed to stat /root/u/toroot/etc: a link leads from /root/u, which "
                            "another user owns, to /",
                            "Directory exists: /root/u/toroot/etc"));
    ASSERT_EQ(backup.config.Storage.Directories.size(), 1u);
    // The path was never resolved, so there is no owner to record, even though the entry itself is
    // kept.
    EXPECT_EQ(backup.config.Storage.Directories[0].User, std::nullopt);
    EXPECT_THAT(stepLines(backup.result, "Backing up configs..."),
                ElementsAre("Failed to open " + reasons[0], "Failed to open " + reasons[1],
                            "Failed to open " + reasons[2], "Failed to open " + reasons[3],
                            "Config read and written: /root/u/notes"));
    // "hash" occurs in root's file and in nothing else these hosts or sources contain, so its
    // absence from the whole text rules out a leak through any entry.
    EXPECT_THAT(backup.text, Not(HasSubstr("hash")));
    ASSERT_EQ(backup.config.Storage.Files.size(), 1u);
    EXPECT_EQ(backup.config.Storage.Files[0].Contents.Inline, "my notes\n");
    EXPECT_EQ(backup.config.Storage.Files[0].User, (document::NodeOwner{4242, ""}));

    // Replaces the source that runBackup left, this time without the directories section, so that
    // compare deals with the same five files only.
    host.putWorkFile("source.yaml", filesSource(listed));
    // Refused paths and differing content both leave the status at 0. The user's file does differ,
    // because the source gives "stale" as its content, and that is why a diff is expected below.
    RunResult compared = host.run({"-config", "source.yaml", "-compare"});
    EXPECT_EQ(compared.status, 0) << compared.err;
    EXPECT_THAT(compared.out, Not(HasSubstr("hash")));
    // Only the readable file is compared: the refused ones are named, with no diff.
    EXPECT_THAT(compared.out, StartsWith("--- system: /root/u/notes\n"));
    for (const std::string& reason : reasons) {
        EXPECT_THAT(compared.logLines(), Contains("open " + reason));
    }
}

// What a captured file's contents are once the dated document is loaded again.
TEST(BackupConfigs, LeadingBlankLinesAndYAMLNames) {
    REQUIRE_HOST();
    struct Case {
        // The last field is the content after the dated document is loaded again, which may differ
        // from what was on the host.
        std::string path, contents, loaded;
    };
    // A leading run of blank lines shrinks to one, and a line of only spaces and tabs counts as
    // blank: "\n\n\ntext\n" loads as "\ntext\n", while blank lines further down stay.
    // Re-serialising sorts keys, drops comments and resolves numbers, so 010 becomes 8 and 0644
    // becomes 420 (6*64 + 4*8 + 4). It applies to names that end in .yaml or .yml in lower case,
    // which is why .YAML and .yaml.bak come back untouched. The binary case needs an explicit
    // length of 5 because it contains a NUL byte.
    const Case cases[] = {
        // One leading blank line comes back exactly.
        {"/etc/app/one-blank.conf", "\n[main]\nx = 1\n", "\n[main]\nx = 1\n"},
        {"/etc/app/blank-only.conf", "\n", "\n"},
        {"/etc/app/three-blank.conf", "\n\n\ntext\n", "\ntext\n"},
        {"/etc/app/indented.conf", " \t\n  x\n", "\n  x\n"},
        {"/etc/app/later-blank.conf", "text\n\n\nmore\n", "text\n\n\nmore\n"},
        {"/etc/app/empty.conf", "", ""},
        {"/etc/app/tab-first.conf", "\tindented = yes\nnext\n", "\tindented = yes\nnext\n"},
        // Not kept as a literal block: exactly as read.
        {"/etc/app/crlf.conf", "\r\nkey=1\r\n", "\r\nkey=1\r\n"},
        {"/etc/app/space.conf", "\nline ending in a space \n", "\nline ending in a space \n"},
        {"/etc/app/binary.bin", std::string("\n\x00\xff\xfe\x01", 5),
         std::string("\n\x00\xff\xfe\x01", 5)},
        // YAML names are re-serialised; other names are not.
        {"/etc/app/app.yaml", "# c\nb: 2\na: [x, {y: 010}]\nc: yes\n",
         "a:\n    - x\n    - \"y\": 8\nb: 2\nc: \"yes\"\n"},
        {"/etc/app/app.yml", "\nkey: 0644\n", "key: 420\n"},
        {"/etc/app/.yml", "", "null\n"},
        {"/etc/app/app.YAML", "b: 2\na: 1\n", "b: 2\na: 1\n"},
        {"/etc/app/app.yaml.bak", "b: 2\na: 1\n", "b: 2\na: 1\n"},
    };
    Host host;
    Strings paths;
    for (const Case& c : cases) {
        host.putHostFile(c.path, c.contents);
        paths.push_back(c.path);
    }
    Backup backup = runBackup(host, filesSource(paths));
    EXPECT_EQ(backup.result.status, 0) << backup.result.err;
    // Fatal, because the loop pairs entries with cases by index: one dropped file would shift
    // every later comparison or read past the end.
    ASSERT_EQ(backup.config.Storage.Files.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(backup.config.Storage.Files[i].Path, cases[i].path);
        EXPECT_EQ(backup.config.Storage.Files[i].Contents.Inline, cases[i].loaded) << cases[i].path;
    }
}

// A file with a YAML name that does not parse is fatal, unlike one that cannot be opened. The good
// file listed before it shows that no partial document is written.
TEST(BackupConfigs, AYAMLSyntaxErrorEndsTheRunWithoutADocument) {
    REQUIRE_HOST();
    Host host;
    host.putHostFile("/etc/app/good.conf", "x\n");
    host.putHostFile("/etc/app/broken.yaml", "key: [unclosed\n");
    // A unit is listed and systemctl is ready to answer, so the empty list of calls at the end
    // means that the run stopped before the unit step, not that there was nothing to ask.
    host.setSystemctl("a.service loaded active running A\n");
    Backup backup = runBackup(host, filesSource({"/etc/app/good.conf", "/etc/app/broken.yaml"}) +
                                        "systemd:\n    units:\n        - name: a.service\n");
    EXPECT_EQ(backup.result.status, 1);
    EXPECT_FALSE(backup.written);
    // Stricter than written being false: nothing else, such as a partly written file, may remain
    // in the work directory either.
    EXPECT_THAT(host.workListing(), ElementsAre("source.yaml"));
    Strings log = backup.result.logLines();
    ASSERT_FALSE(log.empty());
    EXPECT_THAT(log.back(), ::testing::StartsWith("Failed to format YAML: yaml: "));
    EXPECT_THAT(host.systemctlCalls(), ElementsAre());
}

// The LOAD column alone decides: loaded gives enabled true, masked gives enabled false with mask
// true, and not-found gives enabled false. kdump.service is inactive and still counts as enabled.
// The source's own values are replaced, as chronyd.service shows by going from enabled false and
// mask true to enabled true with no mask.
TEST(BackupUnits, RecordsTheLoadStateOfListedUnits) {
    REQUIRE_HOST();
    Host host;
    // The column header, the blank line and the closing legend are part of the output on purpose:
    // they must not be taken for units.
    host.setSystemctl(
        "UNIT LOAD ACTIVE SUB DESCRIPTION\n"
        "chronyd.service loaded active running NTP client/server\n"
        "kdump.service loaded inactive dead Crash recovery kernel arming\n"
        "ctrl-alt-del.target masked inactive dead ctrl-alt-del.target\n"
        "nfs-server.service not-found inactive dead nfs-server.service\n"
        "\n"
        "LOAD   = Reflects whether the unit definition was properly loaded.\n"
        "4 loaded units listed.\n");
    Backup backup = runBackup(host,
                              "systemd:\n"
                              "    units:\n"
                              "        - name: chronyd.service\n"
                              "          enabled: false\n"
                              "          mask: true\n"
                              "        - name: kdump.service\n"
                              "        - name: ctrl-alt-del.target\n"
                              "          enabled: true\n"
                              "        - name: nfs-server.service\n"
                              "        - name: sshd\n");
    EXPECT_EQ(backup.result.status, 0) << backup.result.err;
    // One listing serves all five entries; systemctl is not started once for each unit.
    EXPECT_THAT(host.systemctlCalls(), ElementsAre("list-units --full --all --no-pager --plain"));
    EXPECT_THAT(stepLines(backup.result, "Backing up unit conditions ..."),
                ElementsAre("Unit state read and written: chronyd.service",
                            "Unit state read and written: kdump.service",
                            "Unit state read and written: ctrl-alt-del.target",
                            "Unit state read and written: nfs-server.service",
                            "Unit state read and written: sshd"));
    EXPECT_THAT(backup.text, ::testing::HasSubstr("systemd:\n"
                                                  "    units:\n"
                                                  "        - name: chronyd.service\n"
                                                  "          enabled: true\n"
                                                  "        - name: kdump.service\n"
                                                  "          enabled: true\n"
                                                  "        - name: ctrl-alt-del.target\n"
                                                  "          enabled: false\n"
                                                  "          mask: true\n"
                                                  "        - name: nfs-server.service\n"
                                                  "          enabled: false\n"));
    // Four of the five entries remain. The listing has no unit named exactly "sshd", so that entry
    // leaves the document.
    EXPECT_EQ(backup.config.Systemd.Units.size(), 4u);
}

TEST(BackupUnits, NoUnitsStartsNoProcessAndAFailedListingEndsTheRun) {
    REQUIRE_HOST();
    {
        Host host;
        Backup backup = runBackup(host, "variant: fcos\n");
        EXPECT_EQ(backup.result.status, 0) << backup.result.err;
        EXPECT_THAT(stepLines(backup.result, "Backing up unit conditions ..."),
                    ElementsAre("No systemd units found in the configuration, skipping unit "
                                "operations."));
        // Without units in the source systemctl is not started at all, so such a backup does not
        // depend on it.
        EXPECT_THAT(host.systemctlCalls(), ElementsAre());
        EXPECT_TRUE(backup.written);
    }
    // A failing systemctl's last words come before the fatal line.
    for (auto [status, signal, message] :
         {std::tuple{1, 0, "exit status 1"}, std::tuple{0, 9, "signal: killed"}}) {
        Host host;
        // The output is a valid listing even though the process fails. It must not be used: the
        // exit status or the signal ends the run.
        host.setSystemctl("a.service loaded active running A\n", status, signal);
        // Only the last line of standard error is expected in the log, prefixed with "systemctl:
        // "; the line about the chroot must not appear.
        host.setSystemctlErrors(
            "Running in chroot, ignoring request.\n"
            "Failed to connect to bus: No such file or directory\n");
        Backup backup = runBackup(host, "systemd:\n    units:\n        - name: a.service\n");
        EXPECT_EQ(backup.result.status, 1);
        EXPECT_FALSE(backup.written);
        EXPECT_THAT(host.workListing(), ElementsAre("source.yaml"));
        EXPECT_THAT(stepLines(backup.result, "Backing up unit conditions ..."),
                    ElementsAre("systemctl: Failed to connect to bus: No such file or directory",
                                std::string("Failed to list units: ") + message));
    }
}

// systemctl runs in a root without /dev/null: nothing of the file system is needed to start it.
// What a successful one says on standard error is not shown.
TEST(BackupUnits, SystemctlRunsWithoutDevNull) {
    REQUIRE_HOST();
    Host host;
    // The empty tmpfs covers /dev, so neither /dev/null nor any other device node can be opened
    // there.
    host.setup("mount -t tmpfs tmpfs /dev");
    host.setSystemctl("a.service masked inactive dead A\n");
    host.setSystemctlErrors("a warning\n");
    Backup backup = runBackup(host, "systemd:\n    units:\n        - name: a.service\n");
    EXPECT_EQ(backup.result.status, 0) << backup.result.err;
    // The list is exact, so it also proves that the warning set above does not reach the log of
    // this step.
    EXPECT_THAT(stepLines(backup.result, "Backing up unit conditions ..."),
                ElementsAre("Unit state read and written: a.service"));
    EXPECT_THAT(backup.config.Systemd.Units,
                ElementsAre(document::UnitEntry{"a.service", false, true}));
}

// A backup applied to a clean host gives back every file byte for byte and mode for mode, as
// compare confirms: /etc/sysconfig/proxy too, which apply uncomments and compare reads so.
TEST(BackupRoundTrip, ApplyingTheDatedDocumentRestoresEveryFile) {
    REQUIRE_HOST();
    std::string binary;
    // 37 is odd and so has no common factor with 256: the first 256 bytes take each value exactly
    // once (0, 37, 74 and so on) and 44 more follow. The content thus includes NUL, line feed,
    // carriage return and bytes that are not valid UTF-8.
    for (int i = 0; i < 300; ++i) binary.push_back(static_cast<char>((i * 37) % 256));
    const std::vector<std::tuple<std::string, std::string, mode_t>> files = {
        {"/etc/rt/plain.conf", "[main]\nlevel = 3\n", 0644},
        {"/etc/rt/one-blank.conf", "\n[main]\nlevel = 3\n", 0600},
        {"/etc/rt/blank-only.conf", "\n", 0644},
        {"/etc/rt/crlf.conf", "\r\nkey=1\r\nother=2\r\n", 0640},
        {"/etc/rt/space.conf", "line ending in a space \nnext\n", 0644},
        {"/etc/rt/binary.bin", binary, 0755},
        {"/etc/rt/short.bin", std::string("\n\x00\xff", 3), 0644},
        {"/etc/rt/tab-first.conf", "\tindented = yes\nnext\n", 0644},
        {"/etc/rt/no-newline.conf", "no final line feed", 0400},
        {"/etc/rt/empty.conf", "", 0644},
        {"/etc/rt/unicode.conf", "caf\u00e9 \u4e2d \u2028x\n", 0644},
        {"/etc/rt/bom.conf", "\xEF\xBB\xBFkey = 1\n", 0644},
        {"/etc/rt/ends-in-space.conf", "a\nb ", 0644},
        {"/etc/rt/sub/app.yaml", "b: 2\na: [x, {y: 010}]\nc: yes\n", 0644},
        {"/etc/sysconfig/proxy", "#HTTP_PROXY=http://proxy:3128\n", 0644},
    };

    // Two separate hosts: whatever turns up on the clean one can have come only through the text
    // of the document.
    Host original;
    std::string source =
        "variant: fcos\nversion: 1.4.0\nstorage:\n    directories:\n"
        "        - path: /etc/rt\n    files:\n";
    for (const auto& [path, contents, mode] : files) {
        original.putHostFile(path, contents, mode);
        // The entries give a path and nothing more, so each mode and content in the document must
        // have been read from the host.
        source += "        - path: " + path + "\n";
    }
    Backup backup = runBackup(original, source);
    ASSERT_EQ(backup.result.status, 0) << backup.result.err;
    ASSERT_TRUE(backup.written);

    Host clean;
    clean.putWorkFile("backup.yaml", backup.text);
    RunResult applied = clean.run({"-config", "backup.yaml", "-apply"});
    ASSERT_EQ(applied.status, 0) << applied.err;
    for (const auto& [path, contents, mode] : files) {
        struct stat status {};
        ASSERT_EQ(::stat(clean.upperPath(path).c_str(), &status), 0) << path;
        // The mask takes in the set-user-ID, set-group-ID and sticky bits as well, so apply must
        // not add any of them. Modes of 0400 and 0600 show that they are not widened either.
        EXPECT_EQ(status.st_mode & 07777, mode) << path;
    }

    // Compare sets the restored files against backup.yaml. The content of app.yaml is therefore
    // judged by the re-serialised form that the document holds, not by the bytes of the original
    // host.
    RunResult compared = clean.run({"-config", "backup.yaml", "-compare"});
    ASSERT_EQ(compared.status, 0) << compared.err;
    Strings identical;
    for (const std::string& line : compared.logLines()) {
        // 23 is the length of "Configs are identical: ", so what remains is the path alone.
        if (line.starts_with("Configs are identical: ")) identical.push_back(line.substr(23));
    }
    Strings expected;
    for (const auto& [path, contents, mode] : files) expected.push_back(path);
    // Comparing whole lists in order catches a file that was skipped or reported twice, which the
    // status alone would not show. The empty output below adds that no diff was printed.
    EXPECT_EQ(identical, expected) << compared.err;
    EXPECT_EQ(compared.out, "");
}

// Owners other than root are recorded by the names that the host's own passwd and group files
// give them, by id where the host has no name; root's side of an owner is not written.
TEST(BackupOwners, FilesAndDirectoriesOfAServiceUserAreRecordedByName) {
    REQUIRE_HOST();
    Host host;
    // The names come from these files inside the host and not from the machine that runs the test.
    // Neither file lists 4242 or 4343, which forces those two to be recorded by number.
    host.putHostFile("/etc/passwd",
                     "root:x:0:0:root:/root:/bin/bash\n"
                     "chrony:x:992:989::/var/lib/chrony:/sbin/nologin\n");
    host.putHostFile("/etc/group", "root:x:0:\nchrony:x:989:\n");
    host.putHostFile("/etc/chrony.keys", "1 SHA1 HEX:00\n", 0640);
    host.putHostFile("/etc/app/group-only.conf", "x\n", 0640);
    host.putHostFile("/etc/app/unnamed.conf", "y\n", 0600);
    host.putHostDir("/etc/chrony.d", 0750);
    // One case for each form of owner: both sides named, root as user with a named group, and ids
    // without a name. With {0, 989} only a group key may be written.
    const std::pair<const char*, std::pair<uid_t, gid_t>> owners[] = {
        {"/etc/chrony.keys", {992, 989}},
        {"/etc/app/group-only.conf", {0, 989}},
        {"/etc/app/unnamed.conf", {4242, 4343}},
        {"/etc/chrony.d", {992, 989}},
    };
    for (const auto& [path, owner] : owners)
        ASSERT_EQ(::chown(host.upperPath(path).c_str(), owner.first, owner.second), 0) << path;

    Backup backup = runBackup(host,
                              "storage:\n"
                              "    directories:\n"
                              "        - path: /etc/chrony.d\n"
                              "    files:\n"
                              "        - path: /etc/chrony.keys\n"
                              "        - path: /etc/app/group-only.conf\n"
                              "        - path: /etc/app/unnamed.conf\n");
    ASSERT_EQ(backup.result.status, 0) << backup.result.err;
    const std::size_t start = backup.text.find("storage:\n");
    // The section is compared whole, so a stray user key for root would fail it. The directory's
    // mode 0750 is absent because the source gave none: a directory entry takes its owner from the
    // host but keeps the mode of the source.
    EXPECT_EQ(backup.text.substr(start, backup.text.find("systemd:\n") - start),
              "storage:\n"
              "    directories:\n"
              "        - path: /etc/chrony.d\n"
              "          user:\n"
              "            name: chrony\n"
              "          group:\n"
              "            name: chrony\n"
              "    files:\n"
              "        - path: /etc/chrony.keys\n"
              "          mode: \"0640\"\n"
              "          user:\n"
              "            name: chrony\n"
              "          group:\n"
              "            name: chrony\n"
              "          contents:\n"
              "            inline: |\n"
              "                1 SHA1 HEX:00\n"
              "        - path: /etc/app/group-only.conf\n"
              "          mode: \"0640\"\n"
              "          group:\n"
              "            name: chrony\n"
              "          contents:\n"
              "            inline: |\n"
              "                x\n"
              "        - path: /etc/app/unnamed.conf\n"
              "          mode: \"0600\"\n"
              "          user:\n"
              "            id: 4242\n"
              "          group:\n"
              "            id: 4343\n"
              "          contents:\n"
              "            inline: |\n"
              "                y\n"
              "    symlinks: []\n");
}

// A host whose listed paths are all root's gets the document it always got, byte for byte,
// whatever owners the source document named.
TEST(BackupOwners, RootsFilesAreWrittenAsBefore) {
    REQUIRE_HOST();
    Host host;
    host.putHostFile("/etc/app/app.conf", "[main]\n", 0644);
    host.putHostFile("/etc/shadow-copy", "root:*::0:99999:7:::\n", 0);
    host.putHostDir("/etc/app/conf.d", 0755);
    // The source claims owners that the host does not bear out, chrony for the directory and group
    // 989 for the file. Both are root's on the host, so the claims must vanish and not be carried
    // over like overwrite is.
    Backup backup = runBackup(host,
                              "variant: fcos\n"
                              "version: 1.4.0\n"
                              "storage:\n"
                              "    directories:\n"
                              "        - path: /etc/app/conf.d\n"
                              "          user: {name: chrony}\n"
                              "    files:\n"
                              "        - path: /etc/app/app.conf\n"
                              "          group: {id: 989}\n"
                              "        - path: /etc/shadow-copy\n"
                              "          overwrite: true\n");
    ASSERT_EQ(backup.result.status, 0) << backup.result.err;
    // The whole document is pinned, including sections the source never mentions: these are
    // written as empty lists rather than left out. A new key or a changed order in the output
    // shows up here first.
    EXPECT_EQ(backup.text,
              "variant: fcos\n"
              "version: 1.4.0\n"
              "passwd:\n"
              "    users: []\n"
              "kernel_arguments:\n"
              "    should_exist: []\n"
              "    should_not_exist: []\n"
              "storage:\n"
              "    directories:\n"
              "        - path: /etc/app/conf.d\n"
              "    files:\n"
              "        - path: /etc/app/app.conf\n"
              "          mode: \"0644\"\n"
              "          contents:\n"
              "            inline: |\n"
              "                [main]\n"
              "        - path: /etc/shadow-copy\n"
              "          mode: \"00\"\n"
              "          contents:\n"
              "            inline: |\n"
              "                root:*::0:99999:7:::\n"
              "          overwrite: true\n"
              "    symlinks: []\n"
              "systemd:\n"
              "    units: []\n");
}

}  // namespace
}  // namespace tarnwick::testing
