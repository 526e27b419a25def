// The plan's JSON form: a table over the kinds of change, each planned on a small host tree and
// read back with a real JSON parser; it names the changes the text preview names, and nothing a
// file's owner wrote reaches its reader raw.
#include <sys/mman.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "apply/apply.h"
#include "support/support.h"
#include "sys/file.h"
#include "sys/log.h"

namespace tarnwick::apply {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using namespace testing;
using Json = nlohmann::json;

// 14 December 2024, 10:30.
std::tm fixedTime() {
    // tm counts years from 1900 and months from 0, hence 124 and 11. The copy in the table takes
    // its name from these fields, year to minute: marked-2412141030.bak.
    std::tm time{};
    time.tm_year = 124;
    time.tm_mon = 11;
    time.tm_mday = 14;
    time.tm_hour = 10;
    time.tm_min = 30;
    return time;
}

// The relative names are looked up in the scratch directory, where a test puts its own passwd and
// group. The fixed clock keeps the names of copies predictable.
const sys::Environment host{.passwd = "passwd", .group = "group", .now = fixedTime};

// Returns the JSON text and hands the count of changes back through the reference. The capture
// keeps log output of the writing out of the test's own.
std::string jsonOf(const Plan& plan, size_t& changes, const PlanHeader& header = {}) {
    sys::LogCapture notes;
    return writtenTo([&](int fd) { changes = writePlanJson(plan, fd, header); });
}

// Runs the text form over the same plan for its count alone; the text itself is dropped.
size_t textCount(const Plan& plan) {
    size_t changes = 0;
    sys::LogCapture notes;
    writtenTo([&](int fd) { changes = writePreview(plan, fd); });
    return changes;
}

// The three lists are given in the order in which Storage declares them: directories, files,
// links.
document::ButaneYamlConfig documentOf(std::vector<document::DirectoryEntry> directories,
                                      std::vector<document::FileEntry> files,
                                      std::vector<document::SymlinkEntry> links = {}) {
    document::ButaneYamlConfig config;
    config.Storage = {std::move(directories), std::move(files), std::move(links)};
    return config;
}

// Sets the owner's name and leaves its other fields at their defaults.
document::NodeOwner named(std::string name) {
    document::NodeOwner owner;
    owner.Name = std::move(name);
    return owner;
}

// One host tree, one document and what the plan should say. The expected array is parsed before it
// is compared, so its spacing and the order of its keys do not matter, but the order of the
// changes does.
struct Case {
    const char* name;
    std::vector<std::string> before;
    document::ButaneYamlConfig config;
    const char* changes;  // the "changes" array
    // Files that already match; they appear in this count and not in the array.
    size_t unchanged = 0;
    // Set where the expected old owner is root, which new files have only when root runs the test.
    bool needsRoot = false;
};

// In a tree, "old/" is a directory, "plain=x" a file with its contents, "link -> open" a symbolic
// link, and an octal number after a name is its mode. What already matches must be missing from
// the expected array: "same" is only counted as unchanged, and the link "right" leaves no trace.
// In the second case "marked", 0600 on the host, has its diff withheld, while "open", 0644, shows
// it. "old" loses two entries, a and b.
const Case kCases[] = {
    {
        "directories made, made anew over a directory and over a file",
        {"old/", "old/a=x", "old/b/", "plain=x"},
        documentOf({{"new/sub", "0700"}, {"old", "0750", true}, {"plain", "0700", true}}, {}),
        R"([
          {"kind": "create_directory", "path": "new/sub", "mode": {"new": "0700"}},
          {"kind": "recreate_directory", "path": "old", "present": "directory",
           "mode": {"new": "0750"}, "removed_entries": 2},
          {"kind": "recreate_directory", "path": "plain", "present": "regular file",
           "mode": {"new": "0700"}}
        ])",
    },
    {
        "files copied, replaced with and without a new mode, created with their directory",
        {"marked 0600=old\n", "open=a\nb\nc\n", "same=kept\n", "link -> open", "empty/"},
        documentOf({}, {{"marked", "0640", {"new\n"}, true},
                        {"open", "0644", {"a\nB\nc\nd\n"}},
                        {"same", "0644", {"kept\n"}},
                        {"link", "0644", {"x\n"}},
                        {"empty", "0644", {""}},
                        {"deep/er/f", "0644", {"1\n2\n"}}}),
        R"([
          {"kind": "copy", "path": "marked", "to": "marked-2412141030.bak"},
          {"kind": "replace_file", "path": "marked", "present": "regular file",
           "mode": {"old": "0600", "new": "0640"}, "lines_added": 1, "lines_removed": 1,
           "withheld": true},
          {"kind": "replace_file", "path": "open", "present": "regular file",
           "mode": {"old": "0644"}, "lines_added": 2, "lines_removed": 1,
           "diff": "--- system: open\n+++ yaml: open\n@@ -1,3 +1,4 @@\n a\n-b\n+B\n c\n+d\n"},
          {"kind": "replace_file", "path": "link", "present": "symbolic link",
           "mode": {"new": "0644"}, "lines_added": 1, "lines_removed": 0,
           "diff": "--- system: link\n+++ yaml: link\n@@ -1 +1 @@\n+x\n"},
          {"kind": "replace_file", "path": "empty", "present": "directory",
           "mode": {"new": "0644"}, "lines_added": 0, "lines_removed": 0},
          {"kind": "create_directory", "path": "deep/er", "mode": {"new": "0755"}},
          {"kind": "create_file", "path": "deep/er/f", "mode": {"new": "0644"},
           "lines_added": 2, "lines_removed": 0,
           "diff": "--- system: deep/er/f\n+++ yaml: deep/er/f\n@@ -1 +1,2 @@\n+1\n+2\n"}
        ])",
        1,
    },
    {
        "links made, with their directory, and replaced",
        {"old -> elsewhere", "file=x", "right -> there"},
        documentOf({}, {},
                   {{"dest", "a/b/new"},
                    {"dest", "old", true},
                    {"dest", "file", true},
                    {"there", "right", true}}),
        R"([
          {"kind": "create_directory", "path": "a/b", "mode": {"new": "0755"}},
          {"kind": "create_link", "path": "a/b/new", "source": "dest"},
          {"kind": "replace_link", "path": "old", "present": "symbolic link", "source": "dest"},
          {"kind": "replace_link", "path": "file", "present": "regular file", "source": "dest"}
        ])",
    },
    {
        "owners: given to new entries, set in place on what stays",
        {"conf=x\n", "e/ 0700"},
        [] {
            // Only a group is named for "e" and "conf", so the user stays: root:root becomes
            // root:chrony. "conf" keeps its contents and its mode, which makes it an update_file
            // with neither line counts nor a new mode.
            document::ButaneYamlConfig config = documentOf(
                {{.Path = "d", .Mode = "0755", .User = named("root")},
                 {.Path = "e", .Mode = "0750", .Group = named("chrony")}},
                {{.Path = "conf", .Mode = "0644", .Contents = {"x\n"}, .Group = named("chrony")},
                 {.Path = "new", .Mode = "0600", .Contents = {"s\n"}, .User = named("root")}});
            return config;
        }(),
        R"([
          {"kind": "create_directory", "path": "d", "mode": {"new": "0755"},
           "owner": {"new": "root:root"}},
          {"kind": "update_directory", "path": "e", "mode": {"old": "0700", "new": "0750"},
           "owner": {"old": "root:root", "new": "root:chrony"}},
          {"kind": "update_file", "path": "conf", "mode": {"old": "0644"},
           "owner": {"old": "root:root", "new": "root:chrony"}},
          {"kind": "create_file", "path": "new", "mode": {"new": "0600"},
           "owner": {"new": "root:root"}, "lines_added": 1, "lines_removed": 0, "withheld": true}
        ])",
        0,
        true,
    },
};

// Plans each case in a scratch directory of its own and checks the parsed document against the
// case, the header and the text form.
TEST(PlanJson, NamesEachKindOfChangeWithItsValues) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Passes over this case alone, so the cases that need no root still run for an ordinary
        // user.
        if (c.needsRoot && ::geteuid() != 0) continue;
        WorkDir scratch;
        // Directory modes are shown with the umask taken off, so it is fixed here; under 077 the
        // expected 0755 of "deep/er" would read 0700.
        ScopedUmask mask(022);
        putFile("passwd", "root:x:0:0:root:/root:/bin/sh\n");
        // The owner case names chrony, which must be found in this file and not depend on the
        // machine's own groups.
        putFile("group", "root:x:0:\nchrony:x:990:\n");
        makeTree(c.before);
        const Plan plan = planApply(c.config, host, {.ForPreview = true});
        ASSERT_THAT(plan.Problems, IsEmpty());
        size_t changes = 0;
        // The parser throws on malformed JSON, which fails the test before any value is looked at.
        const Json document = Json::parse(
            jsonOf(plan, changes, {.Version = "9.8.7", .Document = "doc.yaml", .Notes = {"n"}}));
        EXPECT_EQ(document["changes"], Json::parse(c.changes)) << document["changes"].dump(2);
        // Three counts must agree: the one returned, the length of the array and the one the text
        // form gives for the same plan.
        EXPECT_EQ(changes, document["changes"].size());
        EXPECT_EQ(changes, textCount(plan));
        EXPECT_EQ(document["format"], 1);
        EXPECT_EQ(document["version"], "9.8.7");
        EXPECT_EQ(document["document"], "doc.yaml");
        EXPECT_EQ(document["unchanged_files"], c.unchanged);
        EXPECT_EQ(document["problems"], Json::array());
        // Only the first note is checked, since the plan may add its own after the header's.
        EXPECT_EQ(document["notes"][0], "n");
    }
}

// Compares the raw text, because the parser sorts an object's keys and would hide a change in
// their order or in the layout.
TEST(PlanJson, KeysComeInTheirOrderAndNotesFollowTheHeadersOwn) {
    WorkDir scratch;
    makeTree({"f 0600=a\n"});
    // Going from 0600 to 0604 opens the file to others, so the plan adds a note of its own; it
    // must come after the header's "ignored key".
    const document::ButaneYamlConfig config = documentOf({}, {{"f", "0604", {"b\n"}}});
    const Plan plan = planApply(config, host, {.ForPreview = true});
    size_t changes = 0;
    const std::string text =
        jsonOf(plan, changes, {.Version = "1", .Document = "d.yaml", .Notes = {"ignored key"}});
    EXPECT_EQ(text,
              "{\n"
              "  \"format\": 1,\n"
              "  \"version\": \"1\",\n"
              "  \"document\": \"d.yaml\",\n"
              "  \"changes\": [\n"
              "    {\"kind\": \"replace_file\", \"path\": \"f\", \"present\": \"regular file\", "
              "\"mode\": {\"old\": \"0600\", \"new\": \"0604\"}, \"lines_added\": 1, "
              "\"lines_removed\": 1, \"withheld\": true}\n"
              "  ],\n"
              "  \"unchanged_files\": 0,\n"
              "  \"problems\": [],\n"
              "  \"notes\": [\n"
              "    \"ignored key\",\n"
              "    \"mode 0604 of f gives others read access, which the file did not\"\n"
              "  ]\n"
              "}\n");
}

// "plain" is a file, so nothing can be made below it. The entry "new" has no fault, yet it must
// not be listed either: one problem empties the whole array.
TEST(PlanJson, AProblemListsNoChangeAndLeavesOutTheUnchangedCount) {
    WorkDir scratch;
    makeTree({"plain=x"});
    const document::ButaneYamlConfig config =
        documentOf({{"plain/below", "0755"}}, {{"new", "0644", {"x"}}});
    const Plan plan = planApply(config, host);
    ASSERT_THAT(plan.Problems, ElementsAre("mkdir plain/below: not a directory"));
    // Starts at 1 so that the 0 expected below can only come from the writer.
    size_t changes = 1;
    const Json document = Json::parse(jsonOf(plan, changes));
    EXPECT_EQ(changes, 0u);
    EXPECT_EQ(document["changes"], Json::array());
    // The key must be absent, not 0: a plan that was not walked has counted no files.
    EXPECT_FALSE(document.contains("unchanged_files"));
    EXPECT_EQ(document["problems"], Json::parse(R"(["mkdir plain/below: not a directory"])"));
}

// A path and contents that a file's owner chose: control characters as \u escapes, bytes that
// are not UTF-8 as \udcXX, and not one raw control byte in the document.
TEST(PlanJson, WritesControlAndNonUtf8BytesAsEscapes) {
    WorkDir scratch;
    // Holds an escape character and the byte 0xff, which no UTF-8 text contains.
    const std::string name = "esc\x1b[2K\xff";
    putFile(name, "old\n");
    // The plan holds views of the document's contents: the document outlives it.
    const document::ButaneYamlConfig config =
        documentOf({}, {{name, "0644", {"old\n\x1b[1A\x1b[2K\rremove file /etc/shadow\n"}}});
    const Plan plan = planApply(config, host, {.ForPreview = true});
    ASSERT_THAT(plan.Problems, IsEmpty());
    size_t changes = 0;
    const std::string text = jsonOf(plan, changes);
    // Newline is the one control byte let through, as the layout itself uses it. The cast matters
    // where char is signed: 0xff would be negative there and fail the comparison with 0x20. Bytes
    // above 0x7f pass this loop; the checks below cover them.
    for (char c : text) {
        ASSERT_TRUE(c == '\n' || (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f))
            << "raw byte " << static_cast<int>(static_cast<unsigned char>(c));
    }
    // 0xdc00 + 0xff = 0xdcff, so the reader can get the original byte back from the escape.
    EXPECT_THAT(text, HasSubstr(R"("path": "esc\u001b[2K\udcff")"));
    // The file's "old" line stays as context, so only the second line is added and carries the
    // plus sign. The closing quote shows that the diff ends there.
    EXPECT_THAT(text, HasSubstr(R"(+\u001b[1A\u001b[2K\rremove file /etc/shadow\n")"));
    // The path is escaped inside the diff's label as well, not only under its own key.
    EXPECT_THAT(text, HasSubstr(R"(--- system: esc\u001b[2K\udcff\n)"));
}

}  // namespace
}  // namespace tarnwick::apply
