// Apply mode end to end: directories, copies set aside, files with exact modes, symbolic
// links, fatal stops, permission failures and a full disk, on a private copy of the host.
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <regex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "document/document.h"
#include "harness.h"

namespace tarnwick::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using namespace std::string_literals;

// Builds the entry by position, so it depends on the field order path, mode, overwrite. The mode
// stays text, as a document holds it, which lets the tests pass spellings such as "0", an empty
// string or "rwx" on to the tool under test.
document::DirectoryEntry dir(std::string path, std::string mode, bool overwrite = false) {
    return {std::move(path), std::move(mode), overwrite};
}
// The content sits in a nested struct, hence the inner braces below. For a file the overwrite flag
// does not decide whether it is replaced: the tests expect an unmarked file to be written too, and
// a marked one to have a copy set aside first.
document::FileEntry file(std::string path, std::string mode, std::string content,
                         bool overwrite = false) {
    return {std::move(path), std::move(mode), {std::move(content)}, overwrite};
}
// The source is the text the link holds and the target is the path where the link stands:
// link("app.conf", "/etc/tw/app.link") asks for /etc/tw/app.link pointing to app.conf. Both are
// strings, so swapped arguments compile without a word.
document::SymlinkEntry link(std::string source, std::string target, bool overwrite = false) {
    return {std::move(source), std::move(target), overwrite};
}

// The three lists of a document without the rest of the configuration. Designated initializers
// must follow the declaration order, so a test names dirs, then files, then links, and may leave
// out the lists it does not need.
struct Document {
    std::vector<document::DirectoryEntry> dirs = {};
    std::vector<document::FileEntry> files = {};
    std::vector<document::SymlinkEntry> links = {};
};

// Turns the lists into YAML text with the document library and lets the built tool read that text
// back, so formatting and parsing are part of each run. The work file is overwritten by each call,
// while the host keeps what earlier calls changed, which the tests with several runs build on. The
// file name is given without a directory, and the expected log lines repeat it in that form.
RunResult apply(Host& host, const Document& doc) {
    document::ButaneYamlConfig config;
    // Set here but left at its default by preview() and by the dry-run test, which build their
    // configuration themselves.
    config.Variant = "fcos";
    config.Storage.Directories = doc.dirs;
    config.Storage.Files = doc.files;
    config.Storage.Symlinks = doc.links;
    host.putWorkFile("doc.yaml", document::formatYAMLConfig(config));
    return host.run({"-config", "doc.yaml", "-apply"});
}

// Runs each document in turn and expects the run to end fatally with `tail` as its last two
// log lines.
struct FatalCase {
    Document doc;
    // Must hold exactly two lines, since it is matched against the last two of the log. With
    // "Restoring system from: doc.yaml" as the first of them, a case also proves that the run
    // stopped before "Restoring directories..." was logged.
    std::vector<std::string> tail;
};
// The cases share one host, so each relies on the ones before it having changed nothing. A failed
// ASSERT in here returns from this helper and skips the remaining cases, but the calling test goes
// on to its own checks.
void expectFatalStops(Host& host, const std::vector<FatalCase>& cases) {
    for (const FatalCase& c : cases) {
        RunResult result = apply(host, c.doc);
        std::vector<std::string> lines = result.logLines();
        EXPECT_EQ(result.status, 1) << result.err;
        // Without two lines the iterator end() - 2 below would point before the start of the
        // vector.
        ASSERT_GE(lines.size(), 2u) << result.err;
        EXPECT_THAT(std::vector<std::string>(lines.end() - 2, lines.end()),
                    ElementsAreArray(c.tail))
            << result.err;
    }
}

// The log lines of a whole apply run around the lines of the steps.
std::vector<std::string> around(std::vector<std::string> dirs, std::vector<std::string> files,
                                std::vector<std::string> links) {
    // The file name is fixed to the one that apply() writes. The three headings are expected even
    // when their lists are empty, so a test passes {} for a step without lines.
    std::vector<std::string> lines = {"Restoring system from: doc.yaml",
                                      "Restoring directories..."};
    lines.insert(lines.end(), dirs.begin(), dirs.end());
    lines.push_back("Restoring configs...");
    lines.insert(lines.end(), files.begin(), files.end());
    // The blank before the dots is part of the expected text and differs from the two headings
    // above; the lines are compared exactly.
    lines.push_back("Restoring symlinks ...");
    lines.insert(lines.end(), links.begin(), links.end());
    lines.push_back("Config file applied: doc.yaml");
    return lines;
}

// "MODE TYPE PATH" for each path, as the host sees it after the run ("-" when missing).
std::string describe(Host& host, const std::vector<std::string>& paths) {
    // One shell command per path, joined with semicolons, so a path that does not exist yields its
    // "- PATH" line and the next path is still looked at. The output therefore keeps the order of
    // the argument.
    std::string script;
    for (const std::string& path : paths) {
        // stat does not follow links here, so a link is reported as "777 symbolic link" and not as
        // what it points to. %a prints no leading zeros: mode 0000 comes out as "0" and 0600 as
        // "600". The path stands in single quotes, so it must not contain one itself.
        script += "stat -c '%a %F %n' '" + path + "' 2>/dev/null || echo '- " + path + "'; ";
    }
    return host.inspect(script).out;
}

// Follows links, unlike describe(). For a path that does not exist cat prints nothing on standard
// output, so an empty result does not tell an empty file from an absent one; use describe() where
// that matters.
std::string contentOf(Host& host, const std::string& path) {
    return host.inspect("cat '" + path + "'").out;
}

// Everything at and below `paths` as the host sees it: name, inode, mode, owner, size,
// modification time and link content, one line each, sorted.
std::string snapshot(Host& host, const std::string& paths) {
    // The paths go into the command unquoted, so one string can name several, separated by blanks.
    // Content is not printed: a replaced file shows by its inode, one written in place by its
    // time, which %T@ gives with fractions of a second. A directory's time also shows names that
    // came and went in it. Sorting is needed because find lists names in directory order.
    return host.inspect("find " + paths + " -printf '%p %i %m %u:%g %s %T@ %l\\n' | sort").out;
}

// The copy-name stamps (YYMMDDhhmm, UTC) of now and of the next minute, so that a run that
// crosses a minute boundary is covered too.
std::vector<std::string> stampsAroundNow() {
    std::vector<std::string> stamps;
    // For a call at 14:59 UTC on 9 March 2025 the two stamps are 2503091459 and 2503091500. Adding
    // sixty seconds before the conversion lets gmtime_r carry over hours, days and years.
    for (std::time_t t : {std::time(nullptr), std::time(nullptr) + 60}) {
        std::tm tm;
        ::gmtime_r(&t, &tm);
        // Room for the ten digits and the terminating NUL.
        char text[16];
        std::strftime(text, sizeof text, "%y%m%d%H%M", &tm);
        stamps.emplace_back(text);
    }
    return stamps;
}

// Everything is run under two masks so that the two rules can be told apart: a default directory
// mode must change with the mask, while each file must come out the same under both.
TEST(ApplyRun, DirectoriesKeepTheMaskAndFilesGetExactlyTheirModes) {
    REQUIRE_HOST();
    for (mode_t mask : {022, 077}) {
        SCOPED_TRACE(::testing::Message() << "umask " << std::oct << mask);
        // A fresh host for each mask, since the second round expects the "does not exist,
        // creating" lines again.
        Host host;
        host.setUmask(mask);
        // Starts at 0666 so that the expected 0644 has to be set on a file that already stands
        // there, and is not just the mode of a newly made one.
        host.putHostFile("/etc/tw/existing.conf", "old\n", 0666);
        host.putHostDir("/etc/tw/kept", 0711);
        // The spellings cover the ways a mode is read. "0" is a real mode and not an absent one,
        // while an empty text asks for the default. "644" without a leading zero is decimal: 644
        // is octal 1204, of which the bits 0204 are applied. "04755" loses its 4000 digit and
        // gives 0755. In "0x8001ed" the low part 0x1ed is octal 0755, and the result expected
        // further down is 4755, so it is the high bit that sets set-user-ID.
        RunResult result =
            apply(host, {.dirs = {dir("/etc/tw/a/b/c", "0700"), dir("/etc/tw/zero", "0"),
                                  dir("/etc/tw/nomode", ""), dir("/etc/tw/kept", "0700")},
                         .files = {file("/etc/tw/existing.conf", "0644", "new\n"),
                                   file("/etc/tw/zero.conf", "0", "z"),
                                   file("/etc/tw/decimal.conf", "644", "d"),
                                   file("/etc/tw/digit.conf", "04755", "s"),
                                   file("/etc/tw/setuid", "0x8001ed", "#!/bin/sh\n"),
                                   file("/etc/tw/new/dir/deep.conf", "0600", "")}});
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_THAT(result.logLines(),
                    ElementsAreArray(
                        around({"Directory does not exist, creating: /etc/tw/a/b/c",
                                "Directory does not exist, creating: /etc/tw/zero",
                                "Invalid or no mode setted for /etc/tw/nomode, using default.",
                                "Directory does not exist, creating: /etc/tw/nomode",
                                // An existing directory is given the mode its entry names.
                                "Directory exists, updating: /etc/tw/kept, mode 0711 -> 0700"},
                               {"File written from YAML config: /etc/tw/existing.conf",
                                // "0" is the mode 0000, for a file as for a directory.
                                "File written from YAML config: /etc/tw/zero.conf",
                                "mode 644 of /etc/tw/decimal.conf is octal 1204; write \"0644\" "
                                "for rw-r--r--",
                                "File written from YAML config: /etc/tw/decimal.conf",
                                "mode 04755 of /etc/tw/digit.conf applies as 0755: its 4000 "
                                "digit sets no bit",
                                "File written from YAML config: /etc/tw/digit.conf",
                                "File written from YAML config: /etc/tw/setuid",
                                "File written from YAML config: /etc/tw/new/dir/deep.conf"},
                               {})));
        // A directory without a mode of its own starts from 0755: mask 022 leaves it at 0755, mask
        // 077 cuts it to 0700. The modes 0700 and 0 lose nothing under either mask.
        const bool tight = mask == 077;
        // The parents a and a/b are made with the mode 0700 of the entry they lead to, under both
        // masks. The parents made for a file, new and new/dir, have no entry to take a mode from
        // and get the default less the mask.
        EXPECT_EQ(
            describe(host, {"/etc/tw/a", "/etc/tw/a/b", "/etc/tw/a/b/c", "/etc/tw/zero",
                            "/etc/tw/nomode", "/etc/tw/kept", "/etc/tw/new", "/etc/tw/new/dir"}),
            std::string("700 directory /etc/tw/a\n"
                        "700 directory /etc/tw/a/b\n"
                        "700 directory /etc/tw/a/b/c\n"
                        "0 directory /etc/tw/zero\n") +
                (tight ? "700" : "755") + " directory /etc/tw/nomode\n" +
                "700 directory /etc/tw/kept\n" + (tight ? "700" : "755") +
                " directory /etc/tw/new\n" + (tight ? "700" : "755") +
                " directory /etc/tw/new/dir\n");
        // One list serves both masks, which is the proof that files ignore them: under 077 a
        // masked 0644 would show as 600 and a masked 0204 as 200.
        EXPECT_EQ(
            describe(host, {"/etc/tw/existing.conf", "/etc/tw/zero.conf", "/etc/tw/decimal.conf",
                            "/etc/tw/digit.conf", "/etc/tw/setuid", "/etc/tw/new/dir/deep.conf"}),
            "644 regular file /etc/tw/existing.conf\n"
            "0 regular file /etc/tw/zero.conf\n"
            "204 regular file /etc/tw/decimal.conf\n"
            "755 regular file /etc/tw/digit.conf\n"
            "4755 regular file /etc/tw/setuid\n"
            "600 regular empty file /etc/tw/new/dir/deep.conf\n");
        EXPECT_EQ(contentOf(host, "/etc/tw/existing.conf"), "new\n");
        // Nothing else was left in the directories written to, temporary files included.
        EXPECT_EQ(host.inspect("ls -A /etc/tw /etc/tw/new/dir").out,
                  "/etc/tw:\na\ndecimal.conf\ndigit.conf\nexisting.conf\nkept\nnew\nnomode\n"
                  "setuid\nzero\nzero.conf\n\n/etc/tw/new/dir:\ndeep.conf\n");
    }
}

// Each path that is to be replaced has something behind it or in it that shows what was touched: a
// file inside the old directory that must go, and files behind the two links that must stay.
TEST(ApplyRun, OverwriteRecreatesDirectoriesAndReplacesLinksNotTheirDestinations) {
    REQUIRE_HOST();
    Host host;
    host.putHostFile("/etc/tw/old/inner/file", "gone");
    host.putHostFile("/etc/tw/target/file", "stays");
    host.putHostFile("/etc/tw/conf-dest", "stays too");
    host.putHostFile("/etc/tw/plain", "replaced by a link");
    // Two of the links are to be replaced, one by a directory and one by a regular file. The third
    // already points where the document wants it and must be skipped.
    host.setup(
        "ln -s /etc/tw/target /etc/tw/dirlink && ln -s /etc/tw/conf-dest /etc/tw/conflink"
        " && ln -s /etc/tw/target /etc/tw/already");
    // The file entry for conflink is not marked for overwriting and still replaces the link,
    // whereas the link entry for /etc/tw/plain needs its mark to take the place of a regular file.
    RunResult result = apply(
        host, {.dirs = {dir("/etc/tw/old", "0750", true), dir("/etc/tw/dirlink", "0700", true)},
               .files = {file("/etc/tw/conflink", "0640", "regular now")},
               .links = {link("/etc/tw/target", "/etc/tw/newlink"),
                         link("/etc/tw/target", "/etc/tw/already"),
                         link("relative-name", "/etc/tw/plain", true)}});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_THAT(result.logLines(),
                ElementsAreArray(
                    around({"Directory exists, overwriting: /etc/tw/old",
                            "Directory exists, overwriting: /etc/tw/dirlink"},
                           {"File written from YAML config: /etc/tw/conflink"},
                           {"Symlink does not exist, creating: /etc/tw/target -> /etc/tw/newlink",
                            "Symlink exists, skipping: /etc/tw/target -> /etc/tw/already",
                            "Symlink exists, overwriting: relative-name -> /etc/tw/plain"})));
    // The types matter as much as the modes: dirlink and conflink must have stopped being links.
    // Had the writes followed them, both would still show as symbolic links.
    EXPECT_EQ(describe(host, {"/etc/tw/old", "/etc/tw/dirlink", "/etc/tw/conflink",
                              "/etc/tw/newlink", "/etc/tw/plain"}),
              "750 directory /etc/tw/old\n"
              "700 directory /etc/tw/dirlink\n"
              "640 regular file /etc/tw/conflink\n"
              "777 symbolic link /etc/tw/newlink\n"
              "777 symbolic link /etc/tw/plain\n");
    // ls sorts its arguments, so dirlink comes first although it is named second. Both directories
    // must be empty: old lost its inner tree, and dirlink no longer shows the file of
    // /etc/tw/target.
    EXPECT_EQ(host.inspect("ls -A /etc/tw/old /etc/tw/dirlink").out,
              "/etc/tw/dirlink:\n\n/etc/tw/old:\n");
    EXPECT_EQ(host.inspect("readlink /etc/tw/newlink /etc/tw/already /etc/tw/plain").out,
              "/etc/tw/target\n/etc/tw/target\nrelative-name\n");
    // These files lay behind the replaced links. Removing through dirlink or writing through
    // conflink would have changed them.
    EXPECT_EQ(contentOf(host, "/etc/tw/target/file"), "stays");
    EXPECT_EQ(contentOf(host, "/etc/tw/conflink"), "regular now");
    EXPECT_EQ(contentOf(host, "/etc/tw/conf-dest"), "stays too");
}

// The same text is written to two files whose names differ by a suffix, so a match on the
// beginning of the path in place of the whole path would be noticed.
TEST(ApplyRun, UncommentsOnlyTheProxyFile) {
    REQUIRE_HOST();
    Host host;
    host.putHostFile("/etc/sysconfig/proxy", "PROXY_ENABLED=\"no\"\n");
    const std::string commented =
        "  # PROXY_ENABLED=\"yes\"\n#HTTP_PROXY=\"http://proxy:3128\"\n    NO_PROXY=localhost\n"
        "\n";
    RunResult result = apply(host, {.files = {file("/etc/sysconfig/proxy", "0644", commented),
                                              file("/etc/sysconfig/proxy.sample", "", commented)}});
    EXPECT_EQ(result.status, 0) << result.err;
    // Leading blanks and the comment sign go, and nothing after the sign does: "  # PROXY_ENABLED"
    // keeps the one blank that followed it, "#HTTP_PROXY" keeps none, and the indented NO_PROXY
    // line loses its four blanks. The empty line at the end stays.
    EXPECT_EQ(contentOf(host, "/etc/sysconfig/proxy"),
              " PROXY_ENABLED=\"yes\"\nHTTP_PROXY=\"http://proxy:3128\"\nNO_PROXY=localhost\n\n");
    EXPECT_EQ(contentOf(host, "/etc/sysconfig/proxy.sample"), commented);
}

// Follows the copies through a run: free names are found, marked files are copied before any file
// is written, and a copy has the old content with the old mode.
TEST(ApplyRun, CopiesAsideTheMarkedFilesAndTheCredentialsFileUnderFreeNames) {
    REQUIRE_HOST();
    Host host;
    // A mask this tight would cut 0640 to 0600 and 0755 to 0700 if the copies were made with
    // ordinary creation modes, so the modes checked below have to be set explicitly.
    host.setUmask(077);
    host.putHostFile("/etc/app.conf", "before\n", 0640);
    host.putHostFile("/etc/tool", "#!/bin/sh\n");
    host.putHostFile("/root/.aws/credentials", "[default]\nkey=old\n", 0600);
    host.putHostFile("/etc/untouched.conf", "u");
    ASSERT_EQ(::chmod(host.upperPath("/etc/tool").c_str(), 04755), 0);
    // Copy names that an earlier run (or someone else) has taken, for either minute the run
    // may fall in: a dangling link must not be followed, a file must not be replaced.
    std::vector<std::string> stamps = stampsAroundNow();
    // The planted names are the ones the run would take first. With both minutes covered, the
    // expected name ends in "-1.bak" for the two files concerned, whichever minute the run falls
    // in, while /etc/tool finds its first choice free.
    std::string plant;
    for (const std::string& stamp : stamps) {
        plant += "ln -s /etc/victim /etc/app.conf-" + stamp +
                 ".bak; echo earlier > /root/.aws/"
                 "credentials-" +
                 stamp + ".bak; ";
    }
    host.setup(plant);

    // missing.conf is marked but does not exist, so there is nothing to copy, and untouched.conf
    // exists but is not marked. Neither may get a copy, and both must be written all the same.
    RunResult result = apply(
        host, {.files = {file("/etc/app.conf", "0644", "after\n", true),
                         file("/etc/tool", "0755", "new tool\n", true),
                         file("/etc/missing.conf", "0644", "m", true),
                         file("/etc/untouched.conf", "0644", "u2"),
                         file("/root/.aws/credentials", "0600", "[default]\nkey=new\n", true)}});
    EXPECT_EQ(result.status, 0) << result.err;
    std::vector<std::string> lines = result.logLines();
    // Three lines up to "Restoring configs...", five about copies, one about a widened mode, five
    // about written files and two at the end make 16. The fixed indexes below depend on this
    // count.
    ASSERT_EQ(lines.size(), 16u) << result.err;
    std::smatch match;
    ASSERT_TRUE(std::regex_match(lines[3], match,
                                 std::regex("File backed up: /etc/app.conf-([0-9]{10})-1\\.bak")))
        << lines[3];
    // The stamp is read from the log because the run may have fallen in either minute; the
    // expected names are then built from it. The match refers to the characters of lines[3], so
    // the text is copied out here.
    const std::string stamp = match[1];
    EXPECT_THAT(stamps, ::testing::Contains(stamp));
    // The order is part of the expectation: the copy lines come before the first "written" line.
    // The line for the credentials file is expected twice, both times with the same name.
    EXPECT_THAT(
        std::vector<std::string>(lines.begin() + 2, lines.end() - 2),
        ElementsAre("Restoring configs...", "File backed up: /etc/app.conf-" + stamp + "-1.bak",
                    "File backed up: /etc/tool-" + stamp + ".bak",
                    "Source file does not exist: /etc/missing.conf",
                    "File backed up: /root/.aws/credentials-" + stamp + "-1.bak",
                    "File backed up: /root/.aws/credentials-" + stamp + "-1.bak",
                    "mode 0644 of /etc/app.conf gives others read access, which the file did not",
                    "File written from YAML config: /etc/app.conf",
                    "File written from YAML config: /etc/tool",
                    "File written from YAML config: /etc/missing.conf",
                    "File written from YAML config: /etc/untouched.conf",
                    "File written from YAML config: /root/.aws/credentials"));
    // /etc/victim is the destination of the planted dangling link. Its absence shows that the copy
    // was not written through that link, which would have created it.
    EXPECT_EQ(describe(host, {"/etc/app.conf-" + stamp + "-1.bak", "/etc/tool-" + stamp + ".bak",
                              "/root/.aws/credentials-" + stamp + "-1.bak", "/etc/victim"}),
              "640 regular file /etc/app.conf-" + stamp + "-1.bak\n" +
                  "4755 regular file /etc/tool-" + stamp + ".bak\n" +
                  "600 regular file /root/.aws/credentials-" + stamp + "-1.bak\n" +
                  "- /etc/victim\n");
    EXPECT_EQ(contentOf(host, "/etc/app.conf-" + stamp + "-1.bak"), "before\n");
    EXPECT_EQ(contentOf(host, "/etc/tool-" + stamp + ".bak"), "#!/bin/sh\n");
    EXPECT_EQ(contentOf(host, "/root/.aws/credentials-" + stamp + "-1.bak"),
              "[default]\nkey=old\n");
    // The file planted under the first free-looking name still has its own text, so the copy went
    // next to it and did not replace it.
    EXPECT_EQ(contentOf(host, "/root/.aws/credentials-" + stamp + ".bak"), "earlier\n");
    EXPECT_EQ(contentOf(host, "/etc/app.conf"), "after\n");
    // grep -c prints 0 when nothing matches, so this one number covers both the marked file that
    // did not exist and the existing one that was not marked.
    EXPECT_EQ(host.inspect("ls /etc | grep -c '^missing.conf-\\|^untouched.conf-'").out, "0\n");
}

// Each document pairs one impossible entry with others that could be applied. What those others
// would have made is looked for once, after all the cases.
TEST(ApplyRun, FatalErrorsStopTheRunAndLeaveLaterEntriesAlone) {
    REQUIRE_HOST();
    Host host;
    host.putHostFile("/etc/plain", "plain");
    host.putHostFile("/etc/later.conf", "old later");
    host.putHostFile("/etc/full/inner", "x");
    // Goes after the bad entry in the first two cases. It names an existing file, so that even a
    // partly applied document would show in its content.
    const std::vector<document::FileEntry> later = {file("/etc/later.conf", "0600", "new later")};
    const std::vector<document::SymlinkEntry> laterLink = {link("/etc/plain", "/etc/laterlink")};
    const std::vector<FatalCase> cases = {
        // What the plan can foresee stops the run before anything changes.
        {{.dirs = {dir(".", "0755", true), dir("/etc/laterdir", "0755")},
          .files = later,
          .links = laterLink},
         {"Restoring system from: doc.yaml", "RemoveAll .: invalid argument"}},
        {{.files = {file("/etc/full", "", "y"), later[0]}},
         {"Restoring system from: doc.yaml", "open /etc/full: is a directory"}},
        {{.links = {link("x", "/etc/plain/link"), laterLink[0]}},
         {"Restoring system from: doc.yaml", "symlink x /etc/plain/link: not a directory"}},
        {{.links = {link("x", "/etc/full", true), laterLink[0]}},
         {"Restoring system from: doc.yaml", "remove /etc/full: directory not empty"}},
        // Something else where a link goes, not marked for overwriting: skipping it would leave
        // the host unlike the document on every run.
        {{.links = {link("x", "/etc/plain"), laterLink[0]}},
         {"Restoring system from: doc.yaml",
          "symlink x /etc/plain: a regular file stands there; mark it overwrite: true to replace "
          "it"}},
    };
    expectFatalStops(host, cases);
    // /etc/full/inner is checked as well, since two cases aim at the directory that holds it: one
    // with a file entry, one with a link marked for overwriting. A link entry may not take the
    // place of a directory that is not empty.
    EXPECT_EQ(describe(host, {"/etc/laterdir", "/etc/laterlink", "/etc/full/inner"}),
              "- /etc/laterdir\n- /etc/laterlink\n644 regular file /etc/full/inner\n");
    EXPECT_EQ(contentOf(host, "/etc/later.conf"), "old later");
    EXPECT_EQ(contentOf(host, "/etc/plain"), "plain");
}

// The run has no root rights here, and the error texts must name the path where the system
// refuses, with its reason.
TEST(ApplyRun, PermissionFailuresAreFatalWithTheSystemsReason) {
    REQUIRE_HOST();
    Host host;
    host.dropTo(65534, 65534);
    host.putHostFile("/etc/root-owned.conf", "root's");
    host.putHostFile("/root/.aws/credentials", "secret", 0600);
    // For the new directory the error names /etc/tw-new and not the listed /etc/tw-new/sub,
    // because the first absent parent is what cannot be made. The credentials entry is unmarked
    // but is refused like the marked one above it.
    const std::vector<FatalCase> cases = {
        {{.dirs = {dir("/etc/tw-new/sub", "0755")}},
         {"Restoring system from: doc.yaml", "mkdir /etc/tw-new: permission denied"}},
        // Whatever the user may not do is refused before anything changes.
        {{.files = {file("/etc/root-owned.conf", "0644", "mine", true)}},
         {"Restoring system from: doc.yaml", "open /etc/root-owned.conf: permission denied"}},
        {{.files = {file("/root/.aws/credentials", "0600", "stolen")}},
         {"Restoring system from: doc.yaml", "open /root/.aws/credentials: permission denied"}},
        {{.links = {link("x", "/etc/newlink")}},
         {"Restoring system from: doc.yaml", "symlink x /etc/newlink: permission denied"}},
    };
    expectFatalStops(host, cases);
    EXPECT_EQ(contentOf(host, "/etc/root-owned.conf"), "root's");
    // The file is root's with mode 0600, so this comparison can hold only if inspect() reads the
    // host with more rights than the user the runs were dropped to.
    EXPECT_EQ(contentOf(host, "/root/.aws/credentials"), "secret");
}

TEST(ApplyRun, WritesInPlaceOnlyWhereARenameCannotBeUsed) {
    REQUIRE_HOST();
    Host host;
    // A file bound onto its path (a mount point) and a file of the unprivileged user in a
    // directory that refuses it new files.
    host.putHostFile("/root/bound-source", "old bound");
    // A bind mount of a file needs an existing file to be mounted on; its own content is hidden
    // while the mount stands.
    host.putHostFile("/etc/bound.conf", "");
    // The file is given to the unprivileged user below, but its directory is not. That user can
    // therefore write the file but can neither create a temporary beside it nor rename one over
    // it.
    host.putHostFile("/etc/locked/own.conf", "old own", 0600);
    ASSERT_EQ(::chown(host.upperPath("/etc/locked/own.conf").c_str(), 65534, 65534), 0);
    host.setup("mount --bind /root/bound-source /etc/bound.conf");
    // The harness makes namespaces for each run, so the mounted path has to be looked at within
    // the run itself. The second part counts temporaries left in /etc; grep exits with 1 when it
    // counts none, and "|| true" keeps that from looking like a failure.
    host.afterRun("cat /etc/bound.conf; echo; ls -A /etc | grep -c '^\\.tarnwick-' || true");
    RunResult result = apply(host, {.files = {file("/etc/bound.conf", "0640", "new bound")}});
    EXPECT_EQ(result.status, 0) << result.err;
    // The written content has no newline at its end; the one after "new bound" comes from echo,
    // and the 0 is the count of temporaries.
    EXPECT_EQ(result.after, "new bound\n0\n");

    // From here on the tool runs as the owner of own.conf; the part above ran before rights were
    // dropped.
    host.dropTo(65534, 65534);
    // Taken before the run, because an equal inode afterwards is what tells a write in place from
    // a rename, which would bring a new inode to the path.
    std::string inode = host.inspect("stat -c %i /etc/locked/own.conf").out;
    result = apply(host, {.files = {file("/etc/locked/own.conf", "0604", "new own")}});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(contentOf(host, "/etc/locked/own.conf"), "new own");
    EXPECT_EQ(describe(host, {"/etc/locked/own.conf"}), "604 regular file /etc/locked/own.conf\n");
    EXPECT_EQ(host.inspect("stat -c %i /etc/locked/own.conf").out, inode);
}

TEST(ApplyRun, AFileSystemShortOfBytesOrInodesChangesNothing) {
    REQUIRE_HOST();
    const std::string newBig(40000, 'n');
    // The old big file consists of the letter o alone and the new one of the letter n alone, so a
    // single foreign byte in it can be counted afterwards.
    const std::string fill =
        "cd /etc/sysconfig && printf 'old small' > small && "
        "head -c 40000 /dev/zero | tr '\\0' o > big && printf 'old later' > later";
    // After the names and the two small contents this prints the size of big and then the number
    // of its bytes that are not the letter o. 40000 and 0 together mean that it is whole and
    // entirely old. It runs while the tmpfs is still mounted.
    const std::string look =
        "cd /etc/sysconfig && ls -A && cat small && echo && cat later && echo && "
        "wc -c < big && tr -d o < big | wc -c";
    // Two of the three files are marked, so this document needs three new files and two copies,
    // five entries in all, which is the number the second part expects in the error.
    const Document doc = {.files = {file("/etc/sysconfig/small", "0644", "new small", true),
                                    file("/etc/sysconfig/big", "0644", newBig, true),
                                    file("/etc/sysconfig/later", "0644", "new later")}};
    // 64 KiB: room for the old files, not for what the batch stages: found before any change.
    {
        Host host;
        host.putHostDir("/etc/sysconfig");
        // With pages of 4 KiB the file system has 16. The old big file takes 10 of them and the
        // two small files one each, which leaves 4, too few for another file of 40000 bytes.
        host.setup("mount -t tmpfs -o size=64k tmpfs /etc/sysconfig && " + fill);
        host.afterRun(look);
        RunResult result = apply(host, doc);
        EXPECT_EQ(result.status, 1) << result.err;
        std::vector<std::string> lines = result.logLines();
        ASSERT_EQ(lines.size(), 2u) << result.err;
        // The two numbers are left open because they depend on the page size and on how the tool
        // counts; the pattern asks only that both are reported.
        EXPECT_THAT(lines[1], ::testing::MatchesRegex("write /etc/sysconfig: no space left on "
                                                      "device \\([0-9]+ bytes to write, [0-9]+ "
                                                      "free\\)"));
        EXPECT_EQ(result.after, "big\nlater\nsmall\nold small\nold later\n40000\n0\n");
    }
    // Room for the bytes, none for another file: the inodes are counted before any change too.
    {
        Host host;
        host.putHostDir("/etc/sysconfig");
        // A tmpfs uses one inode for its root directory, and the three old files take the other
        // three, which leaves none. One megabyte is ample for the bytes, so a refusal here can
        // come only from the inode count.
        host.setup("mount -t tmpfs -o size=1m,nr_inodes=4 tmpfs /etc/sysconfig && " + fill);
        host.afterRun(look);
        RunResult result = apply(host, doc);
        EXPECT_EQ(result.status, 1) << result.err;
        EXPECT_THAT(result.logLines(),
                    ElementsAre("Restoring system from: doc.yaml",
                                "write /etc/sysconfig: no space left on device (5 entries to "
                                "make, 0 inodes free)"));
        EXPECT_EQ(result.after, "big\nlater\nsmall\nold small\nold later\n40000\n0\n");
    }
}

// What an overwrite of a directory may remove: the tree it names and nothing else. A path
// ending in ".." names no tree of its own, and a tree that holds another file system cannot
// be removed whole; both are refused before anything goes.
TEST(ApplyRun, DirectoryOverwriteRemovesNothingItWasNotAskedTo) {
    // The cases share one host and expect the same listing each time, so a case that removed
    // something would also spoil those after it.
    REQUIRE_HOST();
    Host host;
    host.putHostFile("/etc/tw/app/app.conf", "app");
    host.putHostFile("/etc/tw/keep", "keep");
    host.setup(
        "mkdir -p /etc/tw/app/data && mount -t tmpfs tmpfs /etc/tw/app/data && "
        "echo volume > /etc/tw/app/data/volume");
    // Lists the tree within the run, where the tmpfs is mounted and the file on it is visible.
    // After the run the mount is gone and its content could not be checked.
    host.afterRun("find /etc/tw | sort");
    const std::string untouched =
        "/etc/tw\n/etc/tw/app\n/etc/tw/app/app.conf\n/etc/tw/app/data\n"
        "/etc/tw/app/data/volume\n/etc/tw/keep\n";
    struct Case {
        std::string path;
        std::string error;
    };
    // The middle case lists the directory above the mount, and its error names the mount point
    // below it. So the tree has to be searched for other file systems before the first removal;
    // otherwise app.conf, which lies beside the mount, could already be gone.
    const Case cases[] = {
        {"/etc/tw/app/..", "RemoveAll /etc/tw/app/..: invalid argument"},
        {"/etc/tw/app", "unlinkat /etc/tw/app/data: device or resource busy"},
        {"/etc/tw/app/data", "unlinkat /etc/tw/app/data: device or resource busy"},
    };
    for (const Case& c : cases) {
        RunResult result = apply(host, {.dirs = {dir(c.path, "0755", true)}});
        EXPECT_EQ(result.status, 1) << result.err;
        EXPECT_THAT(result.logLines(), ElementsAre("Restoring system from: doc.yaml", c.error));
        EXPECT_EQ(result.after, untouched) << c.path;
    }
}

// A replaced file keeps its owner and group, which services read it through, on the rename
// path and on the in-place path (a mount point) alike; a recreated directory keeps its owner;
// what apply makes new, and the copies it sets aside, belong to the user who applies. Modes,
// set-ID bits included, are exactly the document's.
TEST(ApplyRun, ReplacedFilesAndDirectoriesKeepTheirOwners) {
    // The old files get owners and groups other than root's before a run as root, so a replacement
    // that did not carry them over would show as 0:0.
    REQUIRE_HOST();
    Host host;
    host.putHostFile("/etc/chrony.keys", "old key\n", 0640);
    host.putHostFile("/etc/pg/postgresql.conf", "old pg\n", 0600);
    host.putHostFile("/root/bound-source", "old bound", 0666);
    host.putHostFile("/etc/bound.conf", "");
    host.putHostFile("/etc/app/data/old", "old");
    host.putHostFile("/etc/tool", "old tool");
    ASSERT_EQ(::chown(host.upperPath("/etc/chrony.keys").c_str(), 0, 993), 0);
    for (const char* path : {"/etc/pg/postgresql.conf", "/root/bound-source", "/etc/app/data"}) {
        ASSERT_EQ(::chown(host.upperPath(path).c_str(), 1000, 1000), 0);
    }
    // Linux clears the set-user-ID bit of an executable when its owner or group is changed. The
    // 4755 expected together with 1000:993 therefore depends on the order: the owner has to be set
    // first and the mode after it.
    ASSERT_EQ(::chown(host.upperPath("/etc/tool").c_str(), 1000, 993), 0);
    host.setup("mount --bind /root/bound-source /etc/bound.conf");
    RunResult result = apply(host, {.dirs = {dir("/etc/app/data", "0750", true)},
                                    .files = {file("/etc/chrony.keys", "0640", "new key\n", true),
                                              file("/etc/pg/postgresql.conf", "0600", "new pg\n"),
                                              file("/etc/bound.conf", "0604", "new bound"),
                                              file("/etc/tool", "0x8001ed", "new tool"),
                                              file("/etc/app/data/new", "0644", "new")}});
    EXPECT_EQ(result.status, 0) << result.err;
    std::string copy = host.inspect("cd /etc && ls chrony.keys-*.bak").out;
    // The name is found by pattern, since its stamp depends on the minute. This check also guards
    // the pop_back below, which is undefined on an empty string, as the text would be had no copy
    // been made.
    ASSERT_THAT(copy, ::testing::StartsWith("chrony.keys-"));
    // Drops the newline that ls printed, so that the name can stand in the middle of the next
    // command.
    copy.pop_back();
    // The bound file is looked at under /root/bound-source, because the mount on /etc/bound.conf
    // went with the run. The copy is expected with the group 993 of the original. The new file in
    // app/data belongs to 0:0 although its directory belongs to 1000, so it takes no owner from
    // its parent.
    EXPECT_EQ(host.inspect("cd /etc && stat -c '%a %u:%g %n' chrony.keys " + copy +
                           " pg/postgresql.conf /root/bound-source tool app/data app/data/new")
                  .out,
              "640 0:993 chrony.keys\n"
              "640 0:993 " +
                  copy +
                  "\n"
                  "600 1000:1000 pg/postgresql.conf\n"
                  "604 1000:1000 /root/bound-source\n"
                  "4755 1000:993 tool\n"
                  "750 1000:1000 app/data\n"
                  "644 0:0 app/data/new\n");
    EXPECT_EQ(contentOf(host, "/etc/chrony.keys"), "new key\n");
    EXPECT_EQ(contentOf(host, "/root/bound-source"), "new bound");
}

// An entry that cannot be applied is found before anything changes, however late it comes in
// the document: one line per problem, status 1, the host as it was.
TEST(ApplyRun, ProblemsEndTheRunBeforeAnyChange) {
    REQUIRE_HOST();
    Host host;
    host.putHostFile("/etc/plain", "plain");
    host.putHostFile("/etc/ssh/key", "old key", 0600);
    host.putHostFile("/etc/tw/app.conf", "old app");
    host.putHostDir("/etc/tw/data");
    const std::string before = snapshot(host, "/etc/plain /etc/ssh /etc/tw");

    // The one fault is the blank after 0600 in the last file entry. Before it come a directory to
    // recreate and a marked file, so a run that worked through the entries one by one would
    // already have removed and copied things.
    RunResult result =
        apply(host, {.dirs = {dir("/etc/tw/new", "0755"), dir("/etc/tw/data", "0755", true)},
                     .files = {file("/etc/tw/app.conf", "0644", "new app", true),
                               file("/etc/ssh/key", "0600 ", "new key")},
                     .links = {link("/etc/tw/app.conf", "/etc/tw/link")}});
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_THAT(result.logLines(), ElementsAre("Restoring system from: doc.yaml",
                                               "file /etc/ssh/key: invalid mode \"0600 \""));

    // The s suffix is needed for the paths with a NUL: a plain literal would be cut at it, and the
    // entries would look valid. The entry for /etc/tw/ok has no fault and must not get a line.
    result = apply(
        host, {.dirs = {dir("", "0755"), dir("/etc/tw/x\0"s, "0755"), dir("/etc/tw/d", "rwx")},
               .files = {file("", "0644", "y"), file("/etc/plain/conf", "0644", "y"),
                         file("/etc/plain/sub/conf", "0644", "y"),
                         file("/etc/tw/f", "rw-------", "y"), file("/etc/tw/ok", "0644", "fine")},
               .links = {link("", "/etc/tw/l"), link("x", "/etc/tw/l\0"s)}});
    EXPECT_EQ(result.status, 1) << result.err;
    // Nine problems from one run, in the order directories, files, links. An entry whose path
    // cannot be shown plainly is named by its place in its own list, counted from 1, so the
    // numbering starts again with each kind.
    EXPECT_THAT(
        result.logLines(),
        ElementsAre("Restoring system from: doc.yaml", "directory entry 1: empty path",
                    "directory entry 2: path \"/etc/tw/x\\x00\" holds a NUL byte",
                    "directory /etc/tw/d: invalid mode \"rwx\"", "file entry 1: empty path",
                    "open /etc/plain/conf: not a directory",
                    "open /etc/plain/sub/conf: not a directory",
                    "file /etc/tw/f: invalid mode \"rw-------\"", "symlink entry 1: empty source",
                    "symlink entry 2: target \"/etc/tw/l\\x00\" holds a NUL byte"));
    EXPECT_EQ(result.out, "");
    // Covers both refused runs at once, since the snapshot was taken before the first.
    EXPECT_EQ(snapshot(host, "/etc/plain /etc/ssh /etc/tw"), before);
}

// A host that already matches is left as it is: no file is written (same inode and time), no
// copy is set aside, and each file says so. A file whose mode alone differs is replaced.
TEST(ApplyRun, ASecondApplyLeavesMatchingFilesAndCopiesAlone) {
    REQUIRE_HOST();
    Host host;
    host.putHostFile("/etc/tw/app.conf", "old app\n", 0666);
    // The proxy text is commented out on purpose. What stands on the host after the first run is
    // the uncommented form, so "File unchanged" on the second run requires the comparison to be
    // made with the text as it would be written, not as the document gives it.
    const Document doc = {.dirs = {dir("/etc/tw/conf.d", "0750")},
                          .files = {file("/etc/tw/app.conf", "0640", "new app\n", true),
                                    file("/etc/tw/conf.d/b.conf", "", "b"),
                                    file("/etc/sysconfig/proxy", "0644", "  # PROXY=\"x\"\n", true),
                                    file("/root/.aws/credentials", "0600", "[default]\n")},
                          .links = {link("app.conf", "/etc/tw/app.link")}};
    RunResult first = apply(host, doc);
    EXPECT_EQ(first.status, 0) << first.err;
    // Taken after the first apply, as this is the state the second must leave alone. It includes
    // the times of the directories, which even a temporary made and removed again would change.
    const std::string applied = snapshot(host, "/etc/tw /etc/sysconfig /root/.aws");

    RunResult second = apply(host, doc);
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_THAT(
        second.logLines(),
        ElementsAreArray(
            around({"Directory exists, skipping: /etc/tw/conf.d"},
                   {"File unchanged: /etc/tw/app.conf",
                    "Invalid or no mode setted for /etc/tw/conf.d/b.conf, using default.",
                    "File unchanged: /etc/tw/conf.d/b.conf", "File unchanged: /etc/sysconfig/proxy",
                    "File unchanged: /root/.aws/credentials"},
                   {"Symlink exists, skipping: app.conf -> /etc/tw/app.link"})));
    EXPECT_EQ(snapshot(host, "/etc/tw /etc/sysconfig /root/.aws"), applied);

    // A changed mode alone is set on the file itself, without a copy though it is marked.
    host.setup("chmod 0666 /etc/tw/app.conf");
    RunResult third = apply(host, doc);
    EXPECT_EQ(third.status, 0) << third.err;
    std::vector<std::string> lines = third.logLines();
    // Guards the indexes below. With one directory line the file lines start at index 4: two lines
    // at the start, the directory, the heading, then app.conf.
    ASSERT_GE(lines.size(), 7u);
    EXPECT_EQ(lines[4], "File updated in place: /etc/tw/app.conf, mode 0666 -> 0640");
    EXPECT_EQ(lines[5], "Invalid or no mode setted for /etc/tw/conf.d/b.conf, using default.");
    EXPECT_EQ(lines[6], "File unchanged: /etc/tw/conf.d/b.conf");
    EXPECT_EQ(describe(host, {"/etc/tw/app.conf"}), "640 regular file /etc/tw/app.conf\n");
    // The one copy dates from the first apply, which replaced the old content. The change of mode
    // alone added none.
    EXPECT_EQ(host.inspect("ls /etc/tw | grep -c bak").out, "1\n");
}

// The preview: the plan on standard output in apply's order, byte for byte, status 3 when
// something would change and 0 when nothing would, and the host exactly as it was.
TEST(ApplyRun, DryRunShowsThePlanAndChangesNothing) {
    // Each entry stands for a different kind of step, and the plan text is compared as a whole, so
    // a change in wording or order shows here first.
    REQUIRE_HOST();
    Host host;
    host.putHostFile("/etc/tw/data/x", "x");
    host.putHostFile("/etc/tw/data/y/z", "z");
    host.putHostFile("/etc/tw/data/y/zz", "zz");
    host.putHostFile("/etc/tw/app.conf", "listen = 127.0.0.1\nworkers = 2\n", 0666);
    host.putHostFile("/etc/tw/mode.conf", "same\n", 0666);
    host.putHostFile("/etc/tw/same.conf", "same\n", 0600);
    host.putHostFile("/etc/tw/old-link", "a file");
    // Cases worth following: 0775 is announced as 0755, because the preview takes the mask into
    // account. "600" is decimal and octal 1130, of which 0130 is applied. same.conf is marked but
    // already matches, so no copy is planned. /etc/tw/data/x exists, yet it is to be created,
    // because its directory is recreated before it.
    const Document doc = {
        .dirs = {dir("/etc/tw/data", "0750", true), dir("/etc/tw/made", "0775")},
        .files = {file("/etc/tw/app.conf", "0644", "listen = 0.0.0.0\nworkers = 2\n", true),
                  file("/etc/tw/mode.conf", "0644", "same\n"),
                  file("/etc/tw/same.conf", "0600", "same\n", true),
                  file("/etc/tw/data/x", "600", "new x\n"),
                  file("/etc/tw/new/n.conf", "", "n = 1")},
        .links = {link("app.conf", "/etc/tw/app.link"),
                  link("same.conf", "/etc/tw/old-link", true)}};
    const std::string before = snapshot(host, "/etc/tw");
    document::ButaneYamlConfig config;
    config.Storage.Directories = doc.dirs;
    config.Storage.Files = doc.files;
    config.Storage.Symlinks = doc.links;
    host.putWorkFile("doc.yaml", document::formatYAMLConfig(config));

    RunResult result = host.run({"-config", "doc.yaml", "-apply", "-dry-run"});
    EXPECT_EQ(result.status, 3) << result.err;
    EXPECT_THAT(
        result.logLines(),
        ElementsAre("Previewing apply from: doc.yaml",
                    "mode 600 of /etc/tw/data/x is octal 1130; write \"0600\" for rw-------",
                    "Invalid or no mode setted for /etc/tw/new/n.conf, using default.",
                    "End of apply preview."));
    // The first ".conf-" in the output is in the line about the copy of app.conf; the ten
    // characters after those six are the stamp. It is taken from the output so that the rest can
    // be compared exactly.
    const std::string stamp = result.out.substr(result.out.find(".conf-") + 6, 10);
    EXPECT_THAT(stampsAroundNow(), ::testing::Contains(stamp));
    // The directory holds four entries, x, y, y/z and y/zz, of which three are named. The ten
    // changes are two directories listed and one parent made for n.conf, one copy, four files and
    // two links; same.conf is counted apart as unchanged.
    EXPECT_EQ(result.out,
              "recreate directory /etc/tw/data, mode 0750, removing 4 entries below it: x, y, "
              "y/z, ...\n"
              "create directory /etc/tw/made, mode 0755\n"
              "copy /etc/tw/app.conf to /etc/tw/app.conf-" +
                  stamp +
                  ".bak\n"
                  "replace file /etc/tw/app.conf, mode 0666 -> 0644\n"
                  "--- system: /etc/tw/app.conf\n"
                  "+++ yaml: /etc/tw/app.conf\n"
                  "@@ -1,2 +1,2 @@\n"
                  "-listen = 127.0.0.1\n"
                  "+listen = 0.0.0.0\n"
                  " workers = 2\n"
                  "update file /etc/tw/mode.conf, mode 0666 -> 0644\n"
                  "create file /etc/tw/data/x, mode 0130 (contents not shown)\n"
                  "create directory /etc/tw/new, mode 0755\n"
                  "create file /etc/tw/new/n.conf, mode 0644\n"
                  "--- system: /etc/tw/new/n.conf\n"
                  "+++ yaml: /etc/tw/new/n.conf\n"
                  "@@ -1 +1 @@\n"
                  "+n = 1\n"
                  "\\ No newline at end of file\n"
                  "1 file unchanged\n"
                  "create link /etc/tw/app.link pointing to app.conf\n"
                  "replace regular file /etc/tw/old-link by a link pointing to same.conf\n"
                  "10 changes\n");
    EXPECT_EQ(snapshot(host, "/etc/tw"), before);

    // Applied, the same document leaves nothing to do but what overwrite asks for each time.
    EXPECT_EQ(host.run({"-config", "doc.yaml", "-apply"}).status, 0);
    // A directory marked for overwriting is recreated at each apply, so with the mark the plan
    // could not become empty. The mark on the link is taken off as well, as the link now stands in
    // place of the old file.
    config.Storage.Directories[0].Overwrite = false;
    config.Storage.Symlinks[1].Overwrite = false;
    host.putWorkFile("doc.yaml", document::formatYAMLConfig(config));
    const std::string applied = snapshot(host, "/etc/tw");
    // The option is written with two dashes and placed before -apply here, unlike above, so both
    // spellings and both orders are covered.
    result = host.run({"-config", "doc.yaml", "--dry-run", "-apply"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "5 files unchanged\nno changes\n");
    EXPECT_EQ(snapshot(host, "/etc/tw"), applied);
}

TEST(ApplyRun, NamesOfAnyValidLengthAreWritten) {
    REQUIRE_HOST();
    Host host;
    host.putHostDir("/etc/tw");
    // 255 bytes is the longest file name the usual Linux file systems accept. A temporary named by
    // adding something to the target's name would be refused there, so its name must not grow with
    // that of the file.
    for (size_t length : {247, 248, 255}) {
        const std::string path = "/etc/tw/" + std::string(length, 'n');
        RunResult result = apply(host, {.files = {file(path, "0600", "long")}});
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(contentOf(host, path), "long");
    }
    // Three files for three names: no temporary is left over from any of the runs.
    EXPECT_EQ(host.inspect("ls -A /etc/tw | wc -l").out, "3\n");
}

// Returns the result of the dry run. The apply before it has an empty document and so lists no
// path; an interrupted run's temporary in /etc/tw is still there for the preview to report.
RunResult preview(Host& host, const Document& doc) {
    apply(host, {});  // nothing to do: writes the document file below
    document::ButaneYamlConfig config;
    config.Storage.Directories = doc.dirs;
    config.Storage.Files = doc.files;
    config.Storage.Symlinks = doc.links;
    host.putWorkFile("doc.yaml", document::formatYAMLConfig(config));
    return host.run({"-config", "doc.yaml", "-apply", "-dry-run"});
}

// The host as it really is: a path through a link is its real path, a link that already
// points to its source is left alone, a killed run's temporaries go, and the words of the
// preview and the log are true of it.
TEST(ApplyRun, ThePlanIsTheHostAsItReallyIs) {
    REQUIRE_HOST();
    Host host;
    // /etc/cos/home -> var/home, as on Fedora CoreOS; a file listed through the link lies in
    // the directory recreated under its real name.
    host.putHostFile("/etc/cos/var/home/u/.bashrc", "new\n");
    // The link text is relative and is resolved from /etc/cos, where the link stands, so it leads
    // to /etc/cos/var/home within the host and not to a path of the machine that runs the test.
    ASSERT_EQ(::symlink("var/home", host.upperPath("/etc/cos/home").c_str()), 0);
    // The file already has the content asked for. A plan that compared only the spelling of paths
    // would call it unchanged, and recreating the directory would then delete it. The plan has to
    // see that both paths lead to one place and create the file again.
    const Document throughLink = {.dirs = {dir("/etc/cos/var/home/u", "0700", true)},
                                  .files = {file("/etc/cos/home/u/.bashrc", "0644", "new\n")}};
    RunResult result = preview(host, throughLink);
    EXPECT_EQ(result.status, 3) << result.err;
    EXPECT_THAT(result.out, ::testing::HasSubstr("create file /etc/cos/home/u/.bashrc, mode 0644"));
    result = apply(host, throughLink);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_THAT(result.logLines(),
                ::testing::Contains("File written from YAML config: /etc/cos/home/u/.bashrc"));
    EXPECT_EQ(contentOf(host, "/etc/cos/var/home/u/.bashrc"), "new\n");

    // A link whose source does not exist: made once, then left alone.
    const Document dangling = {.links = {link("../nowhere", "/etc/tw/l")}};
    host.putHostDir("/etc/tw");
    // Makes the link. The runs after it must judge it by the text it holds, since following it
    // ends at a path that does not exist.
    EXPECT_EQ(apply(host, dangling).status, 0);
    result = preview(host, dangling);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "no changes\n");
    result = apply(host, dangling);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_THAT(result.logLines(),
                ::testing::Contains("Symlink exists, skipping: ../nowhere -> /etc/tw/l"));

    // A temporary file of a killed run (its process gone) is removed; a name that only looks
    // like one stays.
    host.setup(
        "printf half > /etc/tw/.tarnwick-4194300-0123abcd && "
        "printf mine > /etc/tw/.tarnwick-4194300-0123abcX");
    const Document one = {.files = {file("/etc/tw/a.conf", "0644", "a")}};
    result = preview(host, one);
    // The removal is expected as the first line of the plan, before the step for the listed file.
    EXPECT_THAT(result.out, ::testing::StartsWith("remove /etc/tw/.tarnwick-4194300-0123abcd, a "
                                                  "temporary file that an interrupted run left\n"));
    result = apply(host, one);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_THAT(result.logLines(),
                ::testing::Contains("Removed a temporary file that an interrupted run left: "
                                    "/etc/tw/.tarnwick-4194300-0123abcd"));
    // The two planted names differ in their last character alone, where X is not a hexadecimal
    // digit; that is enough for the second to be kept.
    EXPECT_EQ(host.inspect("ls -A /etc/tw").out, ".tarnwick-4194300-0123abcX\na.conf\nl\n");
}

TEST(ApplyRun, SaysWhatIsTrueOfHardLinksAndOfPathsThatHoldControlCharacters) {
    REQUIRE_HOST();
    Host host;
    host.putHostFile("/etc/tw/shared", "old");
    ASSERT_EQ(
        ::link(host.upperPath("/etc/tw/shared").c_str(), host.upperPath("/etc/tw/other").c_str()),
        0);
    // Printed raw, the escape sequence would clear the terminal and the carriage return would move
    // to the start of the line, so that the rest of the name would read like a genuine log line.
    const std::string evil = "/etc/tw/\x1b[2J\rFile unchanged: x";
    RunResult result =
        apply(host, {.files = {file("/etc/tw/shared", "0644", "new"), file(evil, "0644", "e")}});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_THAT(result.logLines(),
                ::testing::IsSupersetOf(
                    {"/etc/tw/shared has 1 other name, which keeps the old content",
                     "File written from YAML config: \"/etc/tw/\\x1b[2J\\rFile unchanged: x\""}));
    // The whole error output is searched, so the raw characters may not appear in any other line
    // either.
    EXPECT_EQ(result.err.find('\x1b'), std::string::npos);
    EXPECT_EQ(result.err.find('\r'), std::string::npos);
    // The new content comes to the path as a new file by a rename, so the second name still leads
    // to the old inode. This is what the log line about the other name announces.
    EXPECT_EQ(contentOf(host, "/etc/tw/other"), "old");
    // The file exists from the run above, so this is a replacement, from 0644 to 0600, and the
    // plan must quote the name just as the log does.
    result = preview(host, {.files = {file(evil, "0600", "f")}});
    EXPECT_EQ(result.out,
              "replace file \"/etc/tw/\\x1b[2J\\rFile unchanged: x\", mode 0644 -> "
              "0600 (contents not shown)\n1 change\n");
}

// What the kernel will refuse, and what another user could turn, is found before any change.
TEST(ApplyRun, RefusesBeforeAnyChangeWhatTheKernelWouldRefuseOrAUserCouldTurn) {
    REQUIRE_HOST();
    Host host;
    // This file comes first in each refused document and could be written without trouble, so its
    // old content proves that nothing was applied before the problem was found.
    host.putHostFile("/etc/tw/first.conf", "old");
    host.putHostDir("/etc/imm");
    host.putHostDir("/etc/lockeddir");
    host.putHostFile("/etc/secret/key", "root's", 0600);
    host.putHostDir("/etc/home/user");
    ASSERT_EQ(::chown(host.upperPath("/etc/home/user").c_str(), 65534, 65534), 0);
    // Each immutable flag is set on a tmpfs of its own and goes with the mount. The file g must be
    // written before its directory is made immutable, since after that no name can be added there.
    host.setup(
        "mount -t tmpfs tmpfs /etc/imm && printf old > /etc/imm/f && chattr +i /etc/imm/f && "
        "mount -t tmpfs tmpfs /etc/lockeddir && printf old > /etc/lockeddir/g && "
        "chattr +i /etc/lockeddir");
    ASSERT_EQ(::symlink("/etc/secret", host.upperPath("/etc/home/user/.ssh").c_str()), 0);
    // lchown changes the link itself; chown would follow it and give /etc/secret, as the machine
    // running the test sees it, to the user.
    ASSERT_EQ(::lchown(host.upperPath("/etc/home/user/.ssh").c_str(), 65534, 65534), 0);
    host.afterRun("cat /etc/tw/first.conf /etc/imm/f /etc/lockeddir/g; ls /etc/lockeddir");
    const document::FileEntry first = file("/etc/tw/first.conf", "0644", "new");
    // An immutable file refuses the writing, an immutable directory refuses a new name, and in the
    // third case the kernel would refuse root nothing: the reason there is that the owner of
    // /etc/home/user could point the link elsewhere at any moment.
    const std::vector<std::pair<Document, std::string>> cases = {
        {{.files = {first, file("/etc/imm/f", "0644", "new")}},
         "open /etc/imm/f: operation not permitted"},
        {{.files = {first, file("/etc/lockeddir/new", "0644", "new")}},
         "open /etc/lockeddir/new: operation not permitted"},
        {{.files = {first, file("/etc/home/user/.ssh/key", "0644", "new")}},
         "open /etc/home/user/.ssh/key: a link leads from /etc/home/user, which another user "
         "owns, to /etc/secret"},
    };
    for (const auto& [doc, problem] : cases) {
        RunResult result = apply(host, doc);
        EXPECT_EQ(result.status, 1) << result.err;
        EXPECT_THAT(result.logLines(), ElementsAre("Restoring system from: doc.yaml", problem));
        // The three files end without a newline, so their contents run together: three times
        // "old", then the g that ls prints as the one name in /etc/lockeddir.
        EXPECT_EQ(result.after, "oldoldoldg\n");
    }
    // A file in a directory that refuses renames is written in place, and the preview says so.
    RunResult result = preview(host, {.files = {file("/etc/lockeddir/g", "0644", "new")}});
    // An immutable directory fixes its list of names but not the content of the files in it, so g
    // can still be written. The mode stays 0644 and is not mentioned; the note about the absent
    // newline appears for both sides.
    EXPECT_EQ(result.out,
              "replace file /etc/lockeddir/g in place (its directory refuses a rename)\n"
              "--- system: /etc/lockeddir/g\n+++ yaml: /etc/lockeddir/g\n@@ -1 +1 @@\n-old\n"
              "\\ No newline at end of file\n+new\n\\ No newline at end of file\n1 change\n");
    result = apply(host, {.files = {file("/etc/lockeddir/g", "0644", "new")}});
    EXPECT_EQ(result.status, 0) << result.err;
    // The third text alone has changed, and g is still the one name in the directory, so no
    // temporary was left there.
    EXPECT_EQ(result.after, "oldoldnewg\n");
}

}  // namespace
}  // namespace tarnwick::testing
