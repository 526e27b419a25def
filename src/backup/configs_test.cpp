// Capturing files: modes and contents through links, unreadable and missing files, literal
// blocks, and YAML files recorded in the tool's own form.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "backup/backup.h"
#include "support/support.h"
#include "sys/log.h"

namespace tarnwick::document {
// Failures show the file entries readably.
void PrintTo(const FileEntry& e, std::ostream* out) {
    *out << e.Path << " " << e.Mode << " " << ::testing::PrintToString(e.Contents.Inline)
         << (e.Overwrite ? " overwrite" : "");
}
}  // namespace tarnwick::document

namespace tarnwick::backup {
namespace {

using namespace std::string_literals;
using ::testing::ElementsAre;
using ::testing::ExitedWithCode;

// The contents "stale" occur in no expected result, so an entry that came back without its file
// being read would show up as a mismatch.
document::FileEntry listed(const std::string& path, bool overwrite = false) {
    return {.Path = path, .Mode = "0600", .Contents = {.Inline = "stale"}, .Overwrite = overwrite};
}

// A recorded entry as ReadConfigs makes it.
document::FileEntry captured(const std::string& path, const std::string& mode,
                             const std::string& contents, bool overwrite) {
    return {.Path = path, .Mode = mode, .Contents = {.Inline = contents}, .Overwrite = overwrite};
}

// Runs ReadConfigs on `config`, which is changed in place, and returns a copy of the entries that
// are left. The log is captured around this one call only; pass null for `logLines` when just the
// entries matter.
std::vector<document::FileEntry> capture(document::ButaneYamlConfig& config,
                                         std::vector<std::string>* logLines = nullptr) {
    sys::LogCapture log;
    ReadConfigs(config, {});
    if (logLines != nullptr) *logLines = log.lines();
    return config.Storage.Files;
}

// The contents that one file of the given name and contents is recorded with.
std::string recorded(const std::string& name, const std::string& contents) {
    testing::TempDir dir;
    document::ButaneYamlConfig config;
    config.Storage.Files = {listed(testing::putFile(dir / name, contents))};
    std::vector<document::FileEntry> files = capture(config);
    // A dropped file gives a marker instead of an index into an empty vector, so the comparison
    // fails with readable text.
    return files.size() == 1 ? files[0].Contents.Inline.str() : "<dropped>";
}

// The path and the overwrite flag come from the list, the mode and the contents from the file.
// Modes are expected as a "0" followed by the octal digits without padding: 0640 gives "0640", 044
// gives "044" and 0 gives "00".
TEST(ReadConfigs, RecordsPermissionBitsAndContentsOfTheFileThePathLeadsTo) {
    testing::TempDir dir;
    std::string plain = testing::putFile(dir / "plain.conf", "a = 1\n", 0640);
    // The setuid bit is not recorded: 04755 comes back as "0755".
    std::string setuid = testing::putFile(dir / "tool", "#!/bin/sh\n", 04755);
    // No read bit is set for the owner here or in the next file, so the expected contents
    // presuppose a process that bypasses permission checks, such as root.
    std::string none = testing::putFile(dir / "none", "secret", 0);
    std::string groupOnly = testing::putFile(dir / "group", "g", 044);
    std::string target = testing::putFile(dir / "target", "via link\n", 0600);
    std::filesystem::create_symlink(target, dir / "link");

    document::ButaneYamlConfig config;
    // The plain file is listed twice with different overwrite flags: repeated paths are captured
    // one by one and keep their place in the list.
    config.Storage.Files = {
        listed(plain, true),        listed(setuid), listed(none), listed(groupOnly),
        listed(dir / "link", true), listed(plain)};
    std::vector<std::string> log;
    EXPECT_THAT(
        capture(config, &log),
        ElementsAre(captured(plain, "0640", "a = 1\n", true),
                    captured(setuid, "0755", "#!/bin/sh\n", false),
                    captured(none, "00", "secret", false), captured(groupOnly, "044", "g", false),
                    captured(dir / "link", "0600", "via link\n", true),
                    captured(plain, "0640", "a = 1\n", false)));
    // One line per entry in list order, naming the path as listed: the link's line shows the link
    // and not its target.
    EXPECT_THAT(
        log, ElementsAre(
                 "Config read and written: " + plain, "Config read and written: " + setuid,
                 "Config read and written: " + none, "Config read and written: " + groupOnly,
                 "Config read and written: " + dir / "link", "Config read and written: " + plain));
}

// The readable file comes last in the list, so its entry and its log line show that the failures
// before it do not end the loop.
TEST(ReadConfigs, DropsFilesThatCannotBeReadAndLogsEachOne) {
    testing::TempDir dir;
    std::string kept = testing::putFile(dir / "kept", "x");
    std::filesystem::create_directory(dir / "directory");
    std::filesystem::create_symlink(dir / "gone", dir / "dangling");

    document::ButaneYamlConfig config;
    // Each failing entry fails for its own reason: a name that is not there, a directory, a path
    // that goes through a regular file, a link without a target and the empty path.
    config.Storage.Files = {listed(dir / "missing"),
                            listed(dir / "directory"),
                            listed(kept + "/below"),
                            listed(dir / "dangling"),
                            listed(""),
                            listed(kept)};
    std::vector<std::string> log;
    EXPECT_THAT(capture(config, &log), ElementsAre(captured(kept, "0644", "x", false)));
    // The directory is the one entry that fails with "read" and not "open": opening a directory
    // for reading succeeds, and only the read reports the error. The empty path leaves nothing
    // between "open " and the colon.
    EXPECT_THAT(log,
                ElementsAre("Failed to open " + dir / "missing" + ": no such file or directory",
                            "Failed to read " + dir / "directory" + ": is a directory",
                            "Failed to open " + kept + "/below: not a directory",
                            "Failed to open " + dir / "dangling" + ": no such file or directory",
                            "Failed to open : no such file or directory",
                            "Config read and written: " + kept));
}

TEST(ReadConfigs, AnEmptyListLogsNothing) {
    document::ButaneYamlConfig config;
    std::vector<std::string> log;
    EXPECT_TRUE(capture(config, &log).empty());
    EXPECT_TRUE(log.empty());
}

// The leading-blank-line rule applies only to contents that the document keeps as a literal
// block; everything else is recorded byte for byte.
TEST(ReadConfigs, LeadingBlankLinesOfLiteralBlocksOnly) {
    struct Case {
        std::string contents, stored;
    };
    // In " \t\n  x\n" the blank run reaches up to the x, but its last line feed is the third byte.
    // Only those three bytes become "\n\n", and the indentation of x stays. The later group shows
    // that the form is decided first: the rule alone would turn "  \n" into "\n\n", yet it is
    // stored unchanged. The s suffix keeps the text after the zero byte, and the split literals
    // stop the b of "bom" from being taken as another hex digit.
    const Case cases[] = {
        {"\n\n\ntext\n", "\n\ntext\n"},
        {" \t\n  x\n", "\n\n  x\n"},
        {"\n", "\n\n"},
        {"\n[main]\nlevel = 3\n", "\n\n[main]\nlevel = 3\n"},
        {"\n\tindented\n", "\n\n\tindented\n"},
        {"text\n\n\n", "text\n\n\n"},
        {"", ""},
        {"\tfirst line starts with a tab\n", "\tfirst line starts with a tab\n"},
        // Stored double-quoted or as binary: exactly as read.
        {"\r\n\r\nwindows\r\n", "\r\n\r\nwindows\r\n"},
        {"\nline ending in a space \nnext\n", "\nline ending in a space \nnext\n"},
        {"\n\nends in a space ", "\n\nends in a space "},
        {"\n\x00\x01\x02"s, "\n\x00\x01\x02"s},
        {"\n\xFF\xFE binary\n", "\n\xFF\xFE binary\n"},
        {"\n\xEF\xBB\xBF"
         "bom\n",
         "\n\xEF\xBB\xBF"
         "bom\n"},
        {"  \n", "  \n"},
        {" \n \n", " \n \n"},
    };
    for (const Case& c : cases) {
        // The name must not end in .yaml or .yml, or the contents would be rewritten as YAML.
        EXPECT_EQ(recorded("file.conf", c.contents), c.stored)
            << ::testing::PrintToString(c.contents);
    }
}

TEST(ReadConfigs, YAMLFilesAreRecordedInTheToolsOwnForm) {
    // Parsing and writing again drops the comment, sorts the keys, turns the octal 010 into 8 and
    // quotes "y" and "yes", which would otherwise read as booleans.
    const std::string source = "# settings\nb: 2\na: [x, {y: 010}]\nc: yes\n";
    const std::string written = "a:\n    - x\n    - \"y\": 8\nb: 2\nc: \"yes\"\n";
    EXPECT_EQ(recorded("app.yaml", source), written);
    EXPECT_EQ(recorded("app.yml", source), written);
    EXPECT_EQ(recorded(".yml", source), written);
    EXPECT_EQ(recorded("app.YAML", source), source);
    EXPECT_EQ(recorded("app.yaml.bak", source), source);

    // A file without any YAML value is recorded as null, not as empty contents.
    EXPECT_EQ(recorded("empty.yaml", ""), "null\n");
    EXPECT_EQ(recorded("comments.yaml", "\n# only a comment\n\n"), "null\n");
    // Only the first document of a multi-document file is kept.
    EXPECT_EQ(recorded("two.yaml", "first: 1\n---\nsecond: 2\n"), "first: 1\n");
    // 0644 is read as octal: 6*64 + 4*8 + 4 = 420. The blank lines in front vanish in parsing, so
    // none are left for the leading-blank-line rule.
    EXPECT_EQ(recorded("blank.yaml", "\n\n  \nkey: 0644\n"), "key: 420\n");
    EXPECT_EQ(recorded("crlf.yml", "\r\nkey: value\r\n"), "key: value\n");
}

TEST(ReadConfigs, AYAMLFileThatCannotBeReadEndsTheRun) {
    testing::TempDir dir;
    document::ButaneYamlConfig config;
    config.Storage.Files = {listed(testing::putFile(dir / "syntax.yaml", "key: [unclosed\n"))};
    // EXPECT_EXIT runs the call in a child process, so the exit does not end the test program. The
    // pattern is searched for in what the child writes to standard error.
    EXPECT_EXIT(ReadConfigs(config, {}), ExitedWithCode(1), "Failed to format YAML: yaml: ");
    // A repeated key is well-formed syntax but ends the run just like the unclosed bracket.
    config.Storage.Files = {listed(testing::putFile(dir / "twice.yml", "key: 1\nkey: 2\n"))};
    EXPECT_EXIT(ReadConfigs(config, {}), ExitedWithCode(1), "Failed to format YAML: yaml: ");
}

}  // namespace
}  // namespace tarnwick::backup
