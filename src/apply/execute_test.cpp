// Apply carried out: each case plans a document on a small host tree, checks the preview, applies
// it, and compares the log and the tree afterwards; a second plan must find nothing left to do.
// What can be foreseen is a problem of the plan, with nothing changed; what cannot ends the run
// once the entries before it are in place, naming what was left undone.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/xattr.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "apply/apply.h"
#include "support/support.h"
#include "sys/file.h"
#include "sys/log.h"

namespace tarnwick::apply {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using namespace testing;

// 14 December 2024, 10:30.
std::tm fixedTime() {
    // Value initialisation zeroes the fields not set below, such as the weekday and the
    // daylight-saving flag, so the clock gives the same value on each call.
    std::tm time{};
    // Years count from 1900 and months from 0, so 124 and 11 stand for December 2024. The backup
    // names expected below carry this moment as year, month, day, hour and minute: 2412141030. The
    // 59 seconds do not show in them.
    time.tm_year = 124;
    time.tm_mon = 11;
    time.tm_mday = 14;
    time.tm_hour = 10;
    time.tm_min = 30;
    time.tm_sec = 59;
    return time;
}

// The credentials and proxy files lie in the scratch directory; the clock stands still.
const sys::Environment host{.credentials = "credentials", .proxy = "proxy", .now = fixedTime};

// The preview's lines without the diffs of file contents, and the count it returns.
std::vector<std::string> previewOf(const Plan& plan, size_t& changes) {
    std::string text;
    {
        // Lives only for this block, around the writing of the preview, so the capture has ended
        // before the caller goes on to apply the plan and read that log.
        sys::LogCapture notes;
        // The count comes back through `changes`, captured by reference, while the text written to
        // the descriptor becomes the result. A caller therefore sees both from one run of the
        // preview.
        text = writtenTo([&](int fd) { changes = writePreview(plan, fd); });
    }
    std::vector<std::string> lines;
    // The loop header has no step because the body moves `start` past each line break. For "a\nb"
    // the first pass takes "a" and sets `start` to 2; the second finds no break, takes "b" and
    // sets `start` to 3, the size, which ends the loop. A last line without a line break is thus
    // kept, and empty text gives no lines.
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end - start);
        start = end == std::string::npos ? text.size() : end + 1;
        // Lines of a unified diff start with one of these characters: a removed or added line, a
        // hunk header, context, or the note about a missing final newline. The preview's own lines
        // start with a word or a number. An empty line is kept, and testing for it first keeps
        // `line[0]` within the text.
        if (line.empty() || std::string_view("-+@ \\").find(line[0]) == std::string_view::npos) {
            lines.push_back(std::move(line));
        }
    }
    return lines;
}

// Apply's log, without the lines that start each step.
std::vector<std::string> applied(const Plan& plan) {
    // "Restoring " is the prefix shared by the executor's three opening messages, for directories,
    // configs and symlinks. The expected logs below therefore leave those out, even for a step
    // that has no entries.
    return logOf([&] { applyPlan(plan); }, "Restoring ");
}

// The storage section of a document, with every list optional.
struct Storage {
    // The empty defaults let a case name just the lists it needs with designated initialisers, in
    // the order declared here: directories, files, links.
    std::vector<document::DirectoryEntry> Directories = {};
    std::vector<document::FileEntry> Files = {};
    std::vector<document::SymlinkEntry> Symlinks = {};
};

// Turns the short form used by the cases into the document that planning takes. Callers keep the
// result in a named variable declared before the plan, because the plan views the document's
// contents and must not outlive them.
document::ButaneYamlConfig documentOf(const Storage& storage) {
    document::ButaneYamlConfig config;
    // The braces fill the section by position, so the order here has to match the order of the
    // lists in the document's storage type.
    config.Storage = {storage.Directories, storage.Files, storage.Symlinks};
    return config;
}

// One row of the table, and the whole life of a small host: the tree `before` is built, `storage`
// is planned against it, `preview` and `log` are the exact lines expected in order, and `after` is
// the complete tree left behind. A file or directory missing from `after` fails the row just as an
// extra one does.
struct Case {
    const char* name = "";
    std::vector<std::string> before = {};  // the host tree, as makeTree takes it
    Storage storage = {};
    // Includes the closing count, such as "5 changes", as the last line. Diff lines are filtered
    // out by `previewOf` and do not belong here.
    std::vector<std::string> preview = {};
    // Holds notes on the entries as well as the actions, for instance the line about a default
    // mode, in the order they are logged. Copies come before the files are written, so a row with
    // several files lists its backups first.
    std::vector<std::string> log = {};
    // A mode is written out only where it is not the usual one: "wide/" is a directory of mode
    // 0755 and "missing.conf=new content" a file of mode 0644, while "top/ 0700" names its own.
    std::vector<std::string> after = {};
    // How a second preview ends: directories recreated on every run (and what they hold) are
    // changes again.
    const char* again = "no changes";
};

// The modes expected here rest on the mask 022 that the test sets: "0777" becomes 0755, and the
// low bits 0x1ff of the sticky entry are 0777 too, giving 1755 with the sticky bit. Parents made
// on the way take the mode of the entry that needs them, so top/a/b at 0700 gives top and top/a
// 0700 as well; parents made for a link get 0755. A credentials file that is also marked is logged
// as backed up twice, though one copy is made.
const Case kApplied[] = {
    {
        .name = "missing directories take the mode less the mask, their parents too",
        .storage = {.Directories = {{"top/a/b", "0700"},
                                    {"wide", "0777"},
                                    {"zero", "0"},
                                    {"nomode", ""},
                                    {"sticky", "0x1001ff"}}},
        .preview = {"create directory top/a/b, mode 0700", "create directory wide, mode 0755",
                    "create directory zero, mode 0000", "create directory nomode, mode 0755",
                    "create directory sticky, mode 1755", "5 changes"},
        .log = {"Directory does not exist, creating: top/a/b",
                "Directory does not exist, creating: wide",
                "Directory does not exist, creating: zero",
                "Invalid or no mode setted for nomode, using default.",
                "Directory does not exist, creating: nomode",
                "Directory does not exist, creating: sticky"},
        .after = {"nomode/", "sticky/ 1755", "top/ 0700", "top/a/ 0700", "top/a/b/ 0700", "wide/",
                  "zero/ 0000"},
    },
    {
        .name = "directories that exist are skipped unless marked, then made anew",
        .before = {"kept/ 0700", "kept/file=stays", "renewed/", "renewed/deep/",
                   "renewed/deep/file=goes", "renewed/top=goes", "target/", "target/file=stays",
                   "link -> target", "plain=x"},
        .storage = {.Directories = {{"kept", "0700"},
                                    {"renewed", "0750", true},
                                    {"link", "0700", true},
                                    {"plain", "0700", true}}},
        .preview = {"recreate directory renewed, mode 0750, removing 3 entries below it: "
                    "deep, deep/file, top",
                    "recreate directory link, mode 0700, removing the symbolic link there",
                    "recreate directory plain, mode 0700, removing the regular file there",
                    "3 changes"},
        .log = {"Directory exists, skipping: kept", "Directory exists, overwriting: renewed",
                "Directory exists, overwriting: link", "Directory exists, overwriting: plain"},
        // The link goes, never what it points to.
        .after = {"kept/ 0700", "kept/file=stays", "link/ 0700", "plain/ 0700", "renewed/ 0750",
                  "target/", "target/file=stays"},
        .again = "3 changes",
    },
    {
        .name = "a directory path may end in \"/\"",
        .before = {"old/", "old/f=x", "kept/ 0700"},
        .storage = {.Directories = {{"new/", "0700"},
                                    {"old/", "0700", true},
                                    {"kept//", "0700"},
                                    {"deep/er/", "0700"}}},
        .preview = {"create directory new/, mode 0700",
                    "recreate directory old/, mode 0700, removing 1 entry below it: f",
                    "create directory deep/er/, mode 0700", "3 changes"},
        .log = {"Directory does not exist, creating: new/", "Directory exists, overwriting: old/",
                "Directory exists, skipping: kept//",
                "Directory does not exist, creating: deep/er/"},
        .after = {"deep/ 0700", "deep/er/ 0700", "kept/ 0700", "new/ 0700", "old/ 0700"},
        .again = "1 change",
    },
    {
        .name = "what exists with the entry's content gets its mode in place, and no copy",
        .before = {"narrow/ 0700", "wide/", "unnamed/ 0700", "shared/ 2770", "tool 0755=same",
                   "kept.conf 0600=same", "special 4755=same"},
        .storage = {.Directories =
                        {{"narrow", "0755"}, {"wide", "0777"}, {"unnamed", ""}, {"shared", "0770"}},
                    .Files = {{"tool", "0750", {"same"}, true},
                              {"kept.conf", "0644", {"same"}},
                              {"special", "0755", {"same"}, true}}},
        // "wide" is as making it under the mask leaves it, "unnamed" names no mode, and
        // "shared" keeps the set-group-ID bit it inherits.
        .preview = {"update directory narrow, mode 0700 -> 0755",
                    "update file tool, mode 0755 -> 0750",
                    "update file kept.conf, mode 0600 -> 0644",
                    "update file special, mode 4755 -> 0755", "4 changes"},
        .log = {"Directory exists, updating: narrow, mode 0700 -> 0755",
                "Directory exists, skipping: wide",
                "Invalid or no mode setted for unnamed, using default.",
                "Directory exists, skipping: unnamed", "Directory exists, skipping: shared",
                "File updated in place: tool, mode 0755 -> 0750",
                "mode 0644 of kept.conf gives others read access, which the file did not",
                "File updated in place: kept.conf, mode 0600 -> 0644",
                "File updated in place: special, mode 4755 -> 0755"},
        .after = {"kept.conf=same", "narrow/", "shared/ 2770", "special 0755=same",
                  "tool 0750=same", "unnamed/ 0700", "wide/"},
    },
    {
        .name = "a file listed through a link is below the directory recreated by its real name",
        .before = {"var/", "var/home/", "var/home/u/", "var/home/u/rc=old", "home -> var/home"},
        .storage = {.Directories = {{"var/home/u", "0755", true}},
                    .Files = {{"home/u/rc", "0644", {"new"}, true}}},
        .preview = {"recreate directory var/home/u, mode 0755, removing 1 entry below it: rc",
                    "create file home/u/rc, mode 0644", "2 changes"},
        .log = {"Directory exists, overwriting: var/home/u",
                "Source file does not exist: home/u/rc",
                "File written from YAML config: home/u/rc"},
        .after = {"home -> var/home", "var/", "var/home/", "var/home/u/", "var/home/u/rc=new"},
        .again = "2 changes",
    },
    {
        .name = "a file reached by \"..\" from a directory the plan makes is the host's file",
        .before = {"keep/", "keep/f=old"},
        .storage = {.Directories = {{"made", "0755"}},
                    .Files = {{"made/../keep/f", "0644", {"new"}, true}}},
        .preview = {"create directory made, mode 0755",
                    "copy made/../keep/f to made/../keep/f-2412141030.bak",
                    "replace file made/../keep/f", "3 changes"},
        .log = {"Directory does not exist, creating: made",
                "File backed up: made/../keep/f-2412141030.bak",
                "File written from YAML config: made/../keep/f"},
        .after = {"keep/", "keep/f=new", "keep/f-2412141030.bak=old", "made/"},
    },
    {
        .name = "links are made, replaced where marked, or left",
        .before = {"file=old", "kept-file=kept", "emptydir/", "dest/", "dest/data=untouched",
                   "oldlink -> dest", "dangling -> nowhere"},
        .storage = {.Symlinks = {{"does/not/exist", "new"},
                                 {"dest/data", "file", true},
                                 {"elsewhere", "emptydir", true},
                                 {"dest2", "oldlink", true},
                                 {"fresh", "dangling", true}}},
        .preview = {"create link new pointing to does/not/exist",
                    "replace regular file file by a link pointing to dest/data",
                    "replace directory emptydir by a link pointing to elsewhere",
                    "replace symbolic link oldlink by a link pointing to dest2",
                    "replace symbolic link dangling by a link pointing to fresh", "5 changes"},
        .log = {"Symlink does not exist, creating: does/not/exist -> new",
                "Symlink exists, overwriting: dest/data -> file",
                "Symlink exists, overwriting: elsewhere -> emptydir",
                "Symlink exists, overwriting: dest2 -> oldlink",
                "Symlink exists, overwriting: fresh -> dangling"},
        .after = {"dangling -> fresh", "dest/", "dest/data=untouched", "emptydir -> elsewhere",
                  "file -> dest/data", "kept-file=kept", "new -> does/not/exist",
                  "oldlink -> dest2"},
    },
    {
        .name = "a link whose parents are missing gets them; one already right is left alone",
        .before = {"right -> gone", "also-right -> dest/", "dest/"},
        .storage = {.Symlinks = {{"src", "no/dir/link"},
                                 {"gone", "right", true},
                                 {"dest/", "also-right", true}}},
        .preview = {"create directory no/dir, mode 0755", "create link no/dir/link pointing to src",
                    "2 changes"},
        .log = {"Symlink does not exist, creating: src -> no/dir/link",
                "Symlink exists, skipping: gone -> right",
                "Symlink exists, skipping: dest/ -> also-right"},
        .after = {"also-right -> dest/", "dest/", "no/", "no/dir/", "no/dir/link -> src",
                  "right -> gone"},
    },
    {
        .name = "marked files and the credentials file are copied aside first, keeping their mode",
        .before = {"marked.conf 0640=before", "unmarked.conf=x", "credentials 0600=[default]\n",
                   "setuid-tool 4755=#!/bin/sh\n", "a-directory/", "same.conf=new content"},
        .storage = {.Files = {{"marked.conf", "0644", {"new content"}, true},
                              {"unmarked.conf", "0644", {"new content"}},
                              {"missing.conf", "0644", {"new content"}, true},
                              {"credentials", "0600", {"new"}, true},
                              {"setuid-tool", "0755", {"new content"}, true},
                              {"a-directory", "0644", {"new content"}, true},
                              {"same.conf", "0644", {"new content"}, true}}},
        .preview = {"copy marked.conf to marked.conf-2412141030.bak",
                    "copy credentials to credentials-2412141030.bak",
                    "copy setuid-tool to setuid-tool-2412141030.bak",
                    "replace file marked.conf, mode 0640 -> 0644 (contents not shown)",
                    "replace file unmarked.conf", "create file missing.conf, mode 0644",
                    "replace file credentials (contents not shown)",
                    "replace file setuid-tool, mode 4755 -> 0755",
                    "replace directory a-directory by a file, mode 0644", "1 file unchanged",
                    "9 changes"},
        .log = {"File backed up: marked.conf-2412141030.bak",
                "Source file does not exist: missing.conf",
                "File backed up: credentials-2412141030.bak",
                "File backed up: credentials-2412141030.bak",
                "File backed up: setuid-tool-2412141030.bak",
                "Source file does not exist: a-directory",
                "mode 0644 of marked.conf gives others read access, which the file did not",
                "File written from YAML config: marked.conf",
                "File written from YAML config: unmarked.conf",
                "File written from YAML config: missing.conf",
                "File written from YAML config: credentials",
                "File written from YAML config: setuid-tool",
                "File written from YAML config: a-directory", "File unchanged: same.conf"},
        .after = {"a-directory=new content", "credentials 0600=new",
                  "credentials-2412141030.bak 0600=[default]\n", "marked.conf=new content",
                  "marked.conf-2412141030.bak 0640=before", "missing.conf=new content",
                  "same.conf=new content", "setuid-tool 0755=new content",
                  "setuid-tool-2412141030.bak 4755=#!/bin/sh\n", "unmarked.conf=new content"},
    },
    {
        .name = "the credentials file is copied unmarked, once however often it is listed",
        .before = {"credentials 0600=secret"},
        .storage = {.Files = {{"credentials", "0600", {"new"}},
                              {"./credentials", "0600", {"new"}}}},
        .preview = {"copy credentials to credentials-2412141030.bak",
                    "replace file credentials (contents not shown)", "1 file unchanged",
                    "2 changes"},
        .log = {"File backed up: credentials-2412141030.bak",
                "File written from YAML config: credentials", "File unchanged: ./credentials"},
        .after = {"credentials 0600=new", "credentials-2412141030.bak 0600=secret"},
    },
    {
        .name = "a copy never takes a taken name nor follows a link planted at one",
        .before = {"hosts=changed", "hosts-2412141030.bak=first run", "elsewhere/",
                   "hosts-2412141030-1.bak -> elsewhere/victim"},
        .storage = {.Files = {{"hosts", "0644", {"new"}, true}}},
        .preview = {"copy hosts to hosts-2412141030-2.bak", "replace file hosts", "2 changes"},
        .log = {"File backed up: hosts-2412141030-2.bak", "File written from YAML config: hosts"},
        .after = {"elsewhere/", "hosts=new", "hosts-2412141030-1.bak -> elsewhere/victim",
                  "hosts-2412141030-2.bak=changed", "hosts-2412141030.bak=first run"},
    },
};

// Runs each row through plan, preview, apply and a second plan. The plan that was previewed is the
// very one applied, so a difference between the promised and the actual changes cannot come from
// planning twice.
TEST(ApplyPlan, DoesWhatThePreviewSaysAndSettles) {
    for (const Case& c : kApplied) {
        SCOPED_TRACE(c.name);
        // Made anew for each row and gone at the end of the pass, so no row sees files of another.
        // It has to exist before `makeTree`, since the rows use relative paths.
        WorkDir scratch;
        // Fixes the file-creation mask for the row, before the tree is made and until the pass
        // ends. Without it the expected modes would depend on the shell that started the tests.
        ScopedUmask mask(022);
        makeTree(c.before);
        // The tree is read back rather than compared with `c.before`, since the rows may list
        // their entries in another order than the one `treeOf` gives.
        const std::vector<std::string> before = treeOf();
        const document::ButaneYamlConfig config = documentOf(c.storage);
        Plan plan = planApply(config, host, {.ForPreview = true});
        // Stops the test instead of going on, because applying a plan that has problems would make
        // the later comparisons meaningless. The checks after it only record a failure, so one row
        // can report several differences.
        ASSERT_THAT(plan.Problems, IsEmpty());
        size_t changes = 0;
        EXPECT_THAT(previewOf(plan, changes), ElementsAreArray(c.preview));
        EXPECT_THAT(treeOf(), ElementsAreArray(before));  // planning and the preview only read
        // Applies the plan as well as checking the log, so it must stand between the comparison
        // with the old tree and the one with the new.
        EXPECT_THAT(applied(plan), ElementsAreArray(c.log));
        EXPECT_THAT(treeOf(), ElementsAreArray(c.after));
        // A new plan is needed because the first one describes the host as it was before apply. It
        // is made from the same document, so what it still finds to do shows whether apply reached
        // the wanted state.
        Plan again = planApply(config, host);
        EXPECT_THAT(again.Problems, IsEmpty());
        // The last line is the count. Most rows settle at "no changes"; the row with renewed, link
        // and plain gives "3 changes" again, because all three are directories by now and still
        // marked, so each is recreated on every run.
        EXPECT_EQ(previewOf(again, changes).back(), c.again);
    }
}

// One row of the refusals: a tree, a document, and the complete list of problems in the order
// planning reports them. An "@" in a problem stands for the scratch directory, whose path is known
// only when the row runs.
struct Refused {
    const char* name;
    std::vector<std::string> before;
    Storage storage;
    std::vector<std::string> problems;
};

// Each of these would stop apply half-way; they are found at planning, and nothing changes.
const Refused kRefused[] = {
    {"a directory named by \".\" or \"..\"",
     {"d/"},
     {.Directories = {{".", "0755", true}, {"d/..", "0755", true}, {"d/.", "0755"}}},
     {"RemoveAll .: invalid argument", "RemoveAll d/..: invalid argument"}},
    {"a directory listed again with another mode, made or found",
     {"d/ 0700"},
     {.Directories = {{"d", "0700"}, {"./d", "0750"}, {"new", "0700"}, {"new/", "0755"}}},
     {"directory ./d: listed again with another mode or owner",
      "directory new/: listed again with another mode or owner"}},
    {"a directory listed after an entry below it",
     {},
     {.Directories = {{"a/b", "0750"}, {"a", "0700"}, {"./a/b/", "0750"}}},
     {"directory a: listed after an entry below it, which makes it first; list it before that "
      "entry"}},
    {"a directory entry where a file or a dangling link stands, unmarked",
     {"plain=x", "dangling -> nowhere"},
     {.Directories = {{"plain", "0755"}, {"dangling", "0755"}}},
     {"directory plain: a regular file stands there; mark it overwrite: true to replace it",
      "directory dangling: a link to nothing stands there; mark it overwrite: true to replace "
      "it"}},
    {"an entry below a regular file, marked or not",
     {"plain=x"},
     {.Directories = {{"plain/below", "0755"}, {"plain/marked", "0755", true}},
      .Symlinks = {{"src", "plain/link", true}}},
     {"mkdir plain/below: not a directory", "mkdir plain/marked: not a directory",
      "symlink src plain/link: not a directory"}},
    {"a path through a dangling link or a link loop",
     {"dangling -> nowhere", "loop -> loop"},
     {.Directories = {{"dangling/d", "0755"}},
      .Files = {{"loop/f", "0644", {"x"}}},
      .Symlinks = {{"src", "loop/l"}}},
     {"mkdir dangling/d: a link on the way leads to @/nowhere, which does not exist",
      "open loop/f: too many levels of symbolic links",
      "symlink src loop/l: too many levels of symbolic links"}},
    {"a file, or a marked link, at a directory that the plan fills",
     {"host/"},
     {.Directories = {{"d", "0755"}},
      .Files = {{"d/f", "0644", {"x"}},
                {"e/f", "0644", {"y"}},
                {"host/g", "0644", {"y"}},
                {"d", "0644", {"z"}}},
      .Symlinks = {{"src", "e", true}, {"src", "host", true}}},
     {"open d: is a directory", "symlink src e: the document also makes it a directory",
      "remove host: directory not empty"}},
    {"a marked link over a directory that is not empty",
     {"full/", "full/x=y"},
     {.Symlinks = {{"src", "full", true}}},
     {"remove full: directory not empty"}},
};

// Only plans and never applies, so the tree comparison at the end shows that planning itself
// leaves the host alone even when it refuses the document.
TEST(PlanApply, RefusesWhatWouldFailHalfWayAndChangesNothing) {
    for (const Refused& c : kRefused) {
        SCOPED_TRACE(c.name);
        WorkDir scratch;
        makeTree(c.before);
        const std::vector<std::string> before = treeOf();
        const document::ButaneYamlConfig config = documentOf(c.storage);
        Plan plan = planApply(config, host);
        std::vector<std::string> problems;
        // The expansion has to wait until the row's scratch directory exists. It matters for texts
        // such as "@/nowhere", where the problem gives the full path a dangling link leads to; a
        // text without "@" is compared as it stands.
        for (const std::string& problem : c.problems) problems.push_back(atWorkDir(problem));
        // The whole list is compared, so planning must carry on after its first problem, and an
        // entry that is fine must add none. In the first row, three entries give two problems:
        // "d/." is unmarked and simply exists.
        EXPECT_THAT(plan.Problems, ElementsAreArray(problems));
        EXPECT_THAT(treeOf(), ElementsAreArray(before));
    }
}

// A killed run leaves its temporary files beside the files it was writing; the next run
// removes those in the directories it writes to, and only those: not another live run's, nor
// any in a directory it only puts a link in.
TEST(ApplyPlan, RemovesTheTemporariesThatAKilledRunLeftWhereItWrites) {
    WorkDir scratch;
    // A child that ends at once supplies a process id that really belonged to a process and no
    // longer does. It leaves with `_exit`, which skips the exit handlers and buffered output it
    // inherited from the test program.
    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    // Waiting also reaps the child. Until then it would remain as a zombie whose id still counts
    // as existing, and its temporary file could pass for that of a live run.
    ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
    // The process id is the middle part of a temporary's name, which is how a leftover can be told
    // from a file in use. The last part is the same in both names, so the two differ by the id
    // alone.
    const std::string left = ".tarnwick-" + std::to_string(gone) + "-0123abcd";
    const std::string live = ".tarnwick-1-0123abcd";  // init's, which runs
    // The dead run's name is planted twice, beside the file to be written and in "other/", which
    // receives only a link. The first must go and the second must stay.
    makeTree({left + "=half", live + "=other run", "other/", "other/" + left + "=half"});
    const document::ButaneYamlConfig config =
        documentOf({.Files = {{"f", "0644", {"new"}}}, .Symlinks = {{"src", "other/l"}}});
    Plan plan = planApply(config, host);
    ASSERT_THAT(plan.Problems, IsEmpty());
    size_t changes = 0;
    // The removal is announced and counted like any other change: one leftover, one file and one
    // link make "3 changes".
    EXPECT_THAT(
        previewOf(plan, changes),
        ElementsAre(
            atWorkDir("remove @/" + left + ", a temporary file that an interrupted run left"),
            "create file f, mode 0644", "create link other/l pointing to src", "3 changes"));
    EXPECT_THAT(
        applied(plan),
        ElementsAre(atWorkDir("Removed a temporary file that an interrupted run left: @/" + left),
                    "File written from YAML config: f",
                    "Symlink does not exist, creating: src -> other/l"));
    // Three things have to survive here: the live run's file with its content, the leftover in
    // "other/", and that directory itself.
    EXPECT_THAT(treeOf(), UnorderedElementsAre(live + "=other run", "f=new", "other/",
                                               "other/" + left + "=half", "other/l -> src"));
}

// A copy that cannot be made at apply (the file swapped for a link, a link planted at the
// copy's name after planning) leaves its file as it was and ends the run with the entries
// before it in place; nothing behind it is followed.
TEST(ApplyPlanDeathTest, AFailedCopyStopsBeforeItsFileAndNamesWhatWasLeft) {
    // One way the host can change between planning and applying. `meanwhile` makes the change,
    // `failure` is a regular expression for the log, and `after` is the full tree once the run has
    // ended.
    struct Swap {
        const char* name;
        std::function<void()> meanwhile;
        const char* failure;
        std::vector<std::string> after;
    };
    // Both changes lead to elsewhere/victim. If the first link were followed, "secret" would end
    // up in the copy of b; if the second were, the victim would be overwritten with "old b". The
    // expected trees rule out both.
    const Swap swaps[] = {
        {"the file is a link by then",
         [] {
             // An assertion that fails in here leaves only the lambda, not the test around it; the
             // failure is still recorded.
             ASSERT_EQ(::unlink("b"), 0);
             ASSERT_EQ(::symlink("elsewhere/victim", "b"), 0);
         },
         "copy of b failed: read b: not a regular file; b left as it was",
         {"a=new a", "b -> elsewhere/victim", "elsewhere/", "elsewhere/victim=secret"}},
        {"a link stands at the copy's name by then",
         [] { ASSERT_EQ(::symlink("elsewhere/victim", "b-2412141030.bak"), 0); },
         "copy of b failed: .*file exists; b left as it was",
         {"a=new a", "b=old b", "b-2412141030.bak -> elsewhere/victim", "elsewhere/",
          "elsewhere/victim=secret"}},
    };
    for (const Swap& swap : swaps) {
        SCOPED_TRACE(swap.name);
        WorkDir scratch;
        makeTree({"a=old a", "b=old b", "elsewhere/", "elsewhere/victim=secret"});
        // Four entries surround the failure: a is complete before it, b is the file whose copy
        // fails, and c and the link l come behind it. Only b is marked, so it is the only file
        // that needs a copy.
        const document::ButaneYamlConfig config =
            documentOf({.Files = {{"a", "0644", {"new a"}},
                                  {"b", "0644", {"new b"}, true},
                                  {"c", "0644", {"new c"}}},
                        .Symlinks = {{"src", "l"}}});
        Plan plan = planApply(config, host);
        ASSERT_THAT(plan.Problems, IsEmpty());
        // Has to run after planning, which would otherwise see the changed tree and plan for it,
        // and before apply, which must meet the surprise.
        swap.meanwhile();
        // The macro runs apply in a child process, so the exit ends the child and not the tests.
        // The expression ends in "\n$", which makes the list of undone entries the last thing
        // logged. That list starts with b itself and leaves out a, which is already in place.
        EXPECT_EXIT(applyPlan(plan), ::testing::ExitedWithCode(1),
                    std::string(swap.failure) + "\n.* Not applied: file b, file c, link l\n$");
        // The child worked on the same directory, so its changes are visible here: a has its new
        // content, while c and l were never made.
        EXPECT_THAT(treeOf(), ElementsAreArray(swap.after));
    }
}

// A file that cannot be put in place at commit (an empty directory at its path filled after
// planning) ends the run there: the copies made for it and for the files after it are taken
// back, since none of them is replaced, and the log names what was not applied.
TEST(ApplyPlanDeathTest, AFailedCommitTakesBackTheCopiesOfTheFilesLeftAsTheyWere) {
    WorkDir scratch;
    // An empty directory at b is something the plan can replace by a file, so planning finds no
    // problem. The copy step has no regular file to copy there, hence the line "Source file does
    // not exist: b" in the log below.
    makeTree({"a=old a", "b/", "c=old c"});
    // All three files are marked, so copies are due on both sides of the failure: the one of a,
    // which is replaced, and the one of c, which is never reached.
    const document::ButaneYamlConfig config = documentOf({.Files = {{"a", "0644", {"new a"}, true},
                                                                    {"b", "0644", {"new b"}, true},
                                                                    {"c", "0644", {"new c"}, true}},
                                                          .Symlinks = {{"src", "l"}}});
    Plan plan = planApply(config, host);
    ASSERT_THAT(plan.Problems, IsEmpty());
    // Adds to the existing tree after planning. The directory is no longer empty, so the file can
    // no longer take its place.
    makeTree({"b/filled=later"});
    // The expected log fixes the order. The copies are dealt with before the first file is
    // written; then a is put in place, b fails, and the copy of c is withdrawn before the failure
    // itself and the list of undone entries are logged. The ".* " before the later messages allows
    // for what the log puts in front of each.
    EXPECT_EXIT(applyPlan(plan), ::testing::ExitedWithCode(1),
                "File backed up: a-2412141030.bak\n"
                ".* Source file does not exist: b\n"
                ".* File backed up: c-2412141030.bak\n"
                ".* File written from YAML config: a\n"
                ".* Removed the copy of a file left as it was: c-2412141030.bak\n"
                ".* rename b: .*\n"
                ".* Not applied: file b, file c, link l\n$");
    // The copy of a remains because a was replaced and the copy is now the only place with "old
    // a". The copy of c is gone, since c still holds its own content.
    EXPECT_THAT(treeOf(), ElementsAre("a=new a", "a-2412141030.bak=old a", "b/", "b/filled=later",
                                      "c=old c"));
}

// The copy is the original's: its owner and group (which only root may give), its mode with
// the set-ID bits, and its times; the replaced file keeps the owner and group too.
TEST(ApplyPlan, ACopyKeepsTheOriginalsOwnerModeAndTimes) {
    // Giving a file to another user needs privileges, so without them the case is skipped rather
    // than failed.
    if (::geteuid() != 0) GTEST_SKIP() << "giving files away needs root";
    WorkDir scratch;
    makeTree({"tool 6750=old"});
    // An owner other than the one running the test is needed: a copy that merely kept its
    // creator's ids would show 0 and fail the checks below.
    ASSERT_EQ(::chown("tool", 65534, 65534), 0);
    ASSERT_EQ(::chmod("tool", 06750), 0);  // chown cleared the set-ID bits
    // The access time comes first and the modification time second. The odd nanoseconds would
    // expose a copy whose times were cut to whole seconds.
    const struct timespec times[2] = {{1000000000, 5}, {1100000000, 7}};
    // The times are set last, after the content is written, because a later write would move the
    // modification time.
    ASSERT_EQ(::utimensat(AT_FDCWD, "tool", times, 0), 0);
    // The plan views the document's contents: the document outlives it.
    const document::ButaneYamlConfig config =
        documentOf({.Files = {{"tool", "0750", {"new"}, true}}});
    Plan plan = planApply(config, host);
    ASSERT_THAT(plan.Problems, IsEmpty());
    // Called for its effect alone; the log it returns is covered by other cases.
    applied(plan);
    struct stat copy;
    // `lstat` looks at the name itself, so a symbolic link left there could not pass for the copy.
    ASSERT_EQ(::lstat("tool-2412141030.bak", &copy), 0);
    EXPECT_EQ(copy.st_uid, 65534u);
    EXPECT_EQ(copy.st_gid, 65534u);
    // The mask drops the file-type bits and leaves the permissions with the set-ID bits, 06750 as
    // on the original.
    EXPECT_EQ(copy.st_mode & 07777, 06750u);
    EXPECT_EQ(copy.st_mtim.tv_sec, 1100000000);
    // Only the modification time is compared. The access time is no steady witness, since reading
    // a file can move it.
    EXPECT_EQ(copy.st_mtim.tv_nsec, 7);
    EXPECT_EQ(fileContent("tool-2412141030.bak"), "old");
    struct stat replaced;
    ASSERT_EQ(::lstat("tool", &replaced), 0);
    EXPECT_EQ(replaced.st_uid, 65534u);
    EXPECT_EQ(replaced.st_gid, 65534u);
    // Owner and group carry over from the old file, but the mode comes from the document: 0750
    // replaces 06750, so the set-ID bits stay on the copy alone.
    EXPECT_EQ(replaced.st_mode & 07777, 0750u);
    EXPECT_EQ(fileContent("tool"), "new");
}

std::string attributeOf(const std::string& path, const std::string& name) {
    char buffer[4096];
    const ssize_t size = ::getxattr(path.c_str(), name.c_str(), buffer, sizeof buffer);
    return size < 0 ? std::string("<none>") : std::string(buffer, static_cast<std::size_t>(size));
}

// A replaced file keeps what it carries besides its bytes (its attributes and label) but not
// its capabilities, which are named; its copy keeps them too. A new file gets the label the
// policy's file contexts name for it, and the owner the document names, by name or by id; a
// name the host does not know is a problem before anything changes.
TEST(ApplyPlan, KeepsWhatAFileCarriesAndGivesNewOnesTheirLabelAndOwner) {
    if (::geteuid() != 0) GTEST_SKIP() << "trusted and security attributes need root";
    WorkDir scratch;
    // The scratch directory gets its own user and group lists, so "chrony" means 993 and 992 here
    // whatever the real host knows.
    makeTree({"app.conf 0640=old", "passwd=chrony:x:993:992::/:/sbin/nologin\n",
              "group=chrony:x:992:\n"});
    const std::string label = "system_u:object_r:app_t:s0";
    // One attribute from each of three namespaces, as they have different rules for who may set
    // them. The values are written without a closing zero byte.
    for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
             {"user.origin", "restored"}, {"trusted.mark", "1"}, {"security.selinux", label}}) {
        // Support depends on the filesystem and the kernel, so a refusal skips the whole test
        // rather than failing it.
        if (::setxattr("app.conf", name.c_str(), value.data(), value.size(), 0) != 0) {
            GTEST_SKIP() << "no " << name << " attributes here";
        }
    }
    // The document names no owner for app.conf, so these ids can reach the new file only by being
    // carried over from the old one.
    ASSERT_EQ(::chown("app.conf", 993, 992), 0);
    // A line of a file-contexts list: a regular expression for the full path, "--" for regular
    // files only, then the label. The dot is escaped to match literally, and the path must be
    // absolute, which is why the scratch directory is put in.
    std::string contexts = atWorkDir("@/new\\.conf -- system_u:object_r:new_t:s0\n");
    putFile("file_contexts", contexts);
    const sys::Environment labelled{.credentials = "credentials",
                                    .passwd = "passwd",
                                    .group = "group",
                                    .fileContexts = atWorkDir("@/file_contexts"),
                                    .now = fixedTime};
    // The fields go by position: path, mode, contents and whether the entry is marked. The owners
    // are then set apart, the user by name and the group by id, so that one entry covers both
    // ways.
    document::FileEntry byName{"new.conf", "0640", {"n"}, false};
    byName.User = document::NodeOwner{.Name = "chrony"};
    byName.Group = document::NodeOwner{.ID = 992};
    const document::ButaneYamlConfig config =
        documentOf({.Files = {{"app.conf", "0600", {"new"}, true}, byName}});
    Plan plan = planApply(config, labelled);
    ASSERT_THAT(plan.Problems, IsEmpty());
    applied(plan);
    EXPECT_EQ(attributeOf("app.conf", "user.origin"), "restored");
    EXPECT_EQ(attributeOf("app.conf", "trusted.mark"), "1");
    // The replacement and its copy must agree on label and owner, so both go through the same
    // checks.
    for (const char* path : {"app.conf", "app.conf-2412141030.bak"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(attributeOf(path, "security.selinux").substr(0, label.size()), label);
        struct stat st;
        ASSERT_EQ(::lstat(path, &st), 0);
        EXPECT_EQ(st.st_uid, 993u);
        EXPECT_EQ(st.st_gid, 992u);
    }
    EXPECT_EQ(fileContent("app.conf"), "new");
    // 26 is the length of the expected label, so a closing zero byte is cut off here too.
    EXPECT_EQ(attributeOf("new.conf", "security.selinux").substr(0, 26),
              "system_u:object_r:new_t:s0");
    struct stat made;
    ASSERT_EQ(::lstat("new.conf", &made), 0);
    // 993 was looked up for "chrony" in the scratch user list; the group 992 was given as an id.
    // Both must arrive at the same kind of owner on the new file.
    EXPECT_EQ(made.st_uid, 993u);
    EXPECT_EQ(made.st_gid, 992u);
    EXPECT_EQ(made.st_mode & 07777, 0640u);

    // A name the host does not know, and both a name and an id, are problems.
    document::FileEntry unknown{"other.conf", "0640", {"o"}, false};
    unknown.User = document::NodeOwner{.Name = "nosuchuser"};
    // Naming both an id and a name is refused in itself, even though "wheel" is not in the scratch
    // group list either; the expected problem speaks of the pair and not of an unknown group.
    unknown.Group = document::NodeOwner{.ID = 7, .Name = "wheel"};
    const document::ButaneYamlConfig refused = documentOf({.Files = {unknown}});
    // The bad user and the bad group of one entry are both reported, the user first, so planning
    // does not stop at the first of them.
    EXPECT_THAT(planApply(refused, labelled).Problems,
                ElementsAre("file other.conf: no user \"nosuchuser\" on this host",
                            "file other.conf: the group names both an id and a name"));
}

// A change of mode and owner alone is made on the file itself: its other name sees it, nothing
// is copied though the entry is marked, and its attributes, label and capabilities stay (the
// capabilities set again after the owner change that drops them). A directory is given its
// owner the same way. A file swapped for another after planning is left alone.
TEST(ApplyPlan, AChangeOfModeAndOwnerAloneIsMadeOnTheFileItself) {
    if (::geteuid() != 0) GTEST_SKIP() << "owners and capabilities need root";
    WorkDir scratch;
    // The lists include root this time, because the preview and the log show owners by name and
    // are expected to say "root:root".
    makeTree({"tool 0755=same", "data/ 0750",
              "passwd=root:x:0:0::/root:/bin/sh\nchrony:x:993:992::/:/sbin/nologin\n",
              "group=root:x:0:\nchrony:x:992:\n"});
    // A second name for the same inode is the witness of the test. Had the file been replaced
    // instead of changed, this name would still lead to the old one, with the old mode and group.
    ASSERT_EQ(::link("tool", "other-name"), 0);
    // cap_net_bind_service=ep, in the kernel's form.
    const std::string capability(
        "\x01\x00\x00\x02\x00\x04\x00\x00\x00\x00\x00\x00"
        "\x00\x00\x00\x00\x00\x00\x00\x00",
        20);
    // The capability is binary and contains zero bytes, so its string is built with an explicit
    // length of 20 and written by size.
    for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
             {"user.origin", "restored"}, {"security.capability", capability}}) {
        if (::setxattr("tool", name.c_str(), value.data(), value.size(), 0) != 0) {
            GTEST_SKIP() << "no " << name << " attributes here";
        }
    }
    struct stat before;
    // Keeps the inode number for comparison after apply.
    ASSERT_EQ(::lstat("tool", &before), 0);
    const sys::Environment named{
        .credentials = "credentials", .passwd = "passwd", .group = "group", .now = fixedTime};
    // The content equals what is on the host and only the mode differs, 0755 against 0750. The
    // entry is marked, so a copy would be due if the content had to be replaced.
    document::FileEntry tool{"tool", "0750", {"same"}, true};
    tool.Group = document::NodeOwner{.Name = "chrony"};
    // The directory's user stays: its entry names only the group.
    ASSERT_EQ(::chown("data", 993, 0), 0);
    // The mode is the one the directory already has, so the expected line for data mentions the
    // owner alone.
    document::DirectoryEntry data{"data", "0750"};
    data.Group = document::NodeOwner{.Name = "chrony"};
    const document::ButaneYamlConfig config = documentOf({.Directories = {data}, .Files = {tool}});
    Plan plan = planApply(config, named, {.ForPreview = true});
    ASSERT_THAT(plan.Problems, IsEmpty());
    size_t changes = 0;
    // An unchanged part is left out, while a changed owner is shown as a full pair: data keeps its
    // user chrony and changes only the group, yet both sides read user:group.
    EXPECT_THAT(previewOf(plan, changes),
                ElementsAre("update directory data, owner chrony:root -> chrony:chrony",
                            "update file tool, mode 0755 -> 0750, owner root:root -> root:chrony",
                            "2 changes"));
    EXPECT_THAT(applied(plan),
                ElementsAre("Directory exists, updating: data, owner chrony:root -> chrony:chrony",
                            "File updated in place: tool, mode 0755 -> 0750, owner root:root -> "
                            "root:chrony"));
    struct stat after;
    // Looks through the other name on purpose. The same inode, still with two links, and the new
    // mode and group together show that the change was made on the file itself.
    ASSERT_EQ(::lstat("other-name", &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_nlink, 2u);
    EXPECT_EQ(after.st_gid, 992u);
    EXPECT_EQ(after.st_mode & 07777, 0750u);
    EXPECT_EQ(attributeOf("tool", "user.origin"), "restored");
    // Changing the owner makes the kernel drop this attribute, so finding all 20 bytes again shows
    // that it was put back afterwards.
    EXPECT_EQ(attributeOf("tool", "security.capability"), capability);
    ASSERT_EQ(::lstat("data", &after), 0);
    EXPECT_EQ(after.st_uid, 993u);
    EXPECT_EQ(after.st_gid, 992u);
    // The full list of names shows that neither a backup nor a temporary file was left in the
    // directory.
    EXPECT_THAT(namesIn("."), ElementsAre("data", "group", "other-name", "passwd", "tool"));
    EXPECT_EQ(previewOf(planApply(config, named), changes).back(), "no changes");

    // Planned, then swapped for another file with the same content: the update stops there.
    ASSERT_EQ(::chmod("tool", 0755), 0);
    Plan swapped = planApply(config, named);
    ASSERT_THAT(swapped.Problems, IsEmpty());
    // The old file lives on as other-name, so its inode stays taken and the new "tool" cannot
    // receive the same number. Name, content and mode all match what was planned; only the
    // identity differs.
    ASSERT_EQ(::unlink("tool"), 0);
    putFile("tool", "same", 0755);
    // The plan carries the identity of the file it saw, and the update hands it over to be checked
    // before anything is changed.
    EXPECT_EXIT(applyPlan(swapped), ::testing::ExitedWithCode(1),
                "open tool: replaced since it was planned\n$");
    // Still 0755 and not the planned 0750, so the newcomer was left untouched.
    EXPECT_EQ(modeOf("tool"), 0755);
}

}  // namespace
}  // namespace tarnwick::apply
