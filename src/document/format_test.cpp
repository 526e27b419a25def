// Writing the record as text: the worked example, left-out fields, file contents as literal
// blocks or not, and the text in pieces.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "document/document.h"

namespace tarnwick::document {
namespace {

// Fixes the exact YAML text written for a record: key order, left-out fields, quoting and the
// style chosen for file contents. Small records are compared as whole texts or as slices cut out
// by searching for known keys, and one is read back to show that nothing was lost. The last test
// builds a document of several megabytes and compares the form written piece by piece with the one
// returned whole. The two helpers build a file entry without a mode and cut that entry's contents
// out of the formatted document, so the style tests show little else.
FileEntry file(std::string contents, bool overwrite = false) {
    return {.Path = "/etc/app/app.conf",
            .Mode = "",
            .Contents = {std::move(contents)},
            .Overwrite = overwrite};
}

// The text of the one file entry of a document, from its "contents:" line on.
std::string contentsOf(const FileEntry& entry) {
    ButaneYamlConfig config;
    config.Storage.Files.push_back(entry);
    std::string text = formatYAMLConfig(config);
    // The slice runs up to the symlinks key, so an overwrite line after the contents is part of
    // it. Both searches take the first match, so the contents given here must not themselves hold
    // either of these key texts.
    std::size_t start = text.find("          contents:\n");
    std::size_t end = text.find("    symlinks:");
    return text.substr(start, end - start);
}

TEST(FormatDocument, WorkedExample) {
    // Strings are quoted where a YAML reader would take the plain form for something else: "0755"
    // would be a number, while 1.4.0 with its two dots is not one and stays plain. Empty lists are
    // written as [], but the false overwrite and mask are left out.
    ButaneYamlConfig config;
    config.Variant = "fcos";
    config.Version = "1.4.0";
    config.Passwd.Users.push_back({.Name = "core", .SSHAuthorizedKeys = {}, .Groups = {"wheel"}});
    config.KernelArguments.ShouldExist = {"mitigations=auto,nosmt"};
    config.Storage.Directories.push_back({.Path = "/etc/app", .Mode = "0755", .Overwrite = false});
    config.Storage.Files.push_back({.Path = "/etc/app/app.conf",
                                    .Mode = "0644",
                                    .Contents = {"[main]\nlevel = 3\n"},
                                    .Overwrite = true});
    config.Systemd.Units.push_back({.Name = "chronyd.service", .Enabled = true, .Mask = false});
    EXPECT_EQ(formatYAMLConfig(config),
              "variant: fcos\n"
              "version: 1.4.0\n"
              "passwd:\n"
              "    users:\n"
              "        - name: core\n"
              "          ssh_authorized_keys: []\n"
              "          groups:\n"
              "            - wheel\n"
              "kernel_arguments:\n"
              "    should_exist:\n"
              "        - mitigations=auto,nosmt\n"
              "    should_not_exist: []\n"
              "storage:\n"
              "    directories:\n"
              "        - path: /etc/app\n"
              "          mode: \"0755\"\n"
              "    files:\n"
              "        - path: /etc/app/app.conf\n"
              "          mode: \"0644\"\n"
              "          contents:\n"
              "            inline: |\n"
              "                [main]\n"
              "                level = 3\n"
              "          overwrite: true\n"
              "    symlinks: []\n"
              "systemd:\n"
              "    units:\n"
              "        - name: chronyd.service\n"
              "          enabled: true\n");
}

TEST(FormatDocument, EmptyRecordAndLeftOutFields) {
    // An empty variant is written as "" while an empty version disappears: the schema decides for
    // each field whether an empty value is left out.
    EXPECT_EQ(formatYAMLConfig({}),
              "variant: \"\"\n"
              "passwd:\n"
              "    users: []\n"
              "kernel_arguments:\n"
              "    should_exist: []\n"
              "    should_not_exist: []\n"
              "storage:\n"
              "    directories: []\n"
              "    files: []\n"
              "    symlinks: []\n"
              "systemd:\n"
              "    units: []\n");

    // The counterpart with values at their edges. The version 3.4 is quoted, as it would read as a
    // number; an empty path and empty contents are still written; and enabled appears even when
    // false, unlike overwrite and mask.
    ButaneYamlConfig config;
    config.Version = "3.4";
    config.Storage.Directories.push_back({.Path = "", .Mode = "", .Overwrite = true});
    config.Storage.Files.push_back(
        {.Path = "/a", .Mode = "", .Contents = {""}, .Overwrite = false});
    config.Storage.Symlinks.push_back({.Source = "/l", .Target = "/t", .Overwrite = true});
    config.Systemd.Units.push_back({.Name = "a.service", .Enabled = false, .Mask = true});
    EXPECT_EQ(formatYAMLConfig(config),
              "variant: \"\"\n"
              "version: \"3.4\"\n"
              "passwd:\n"
              "    users: []\n"
              "kernel_arguments:\n"
              "    should_exist: []\n"
              "    should_not_exist: []\n"
              "storage:\n"
              "    directories:\n"
              "        - path: \"\"\n"
              "          overwrite: true\n"
              "    files:\n"
              "        - path: /a\n"
              "          contents:\n"
              "            inline: \"\"\n"
              "    symlinks:\n"
              "        - source: /l\n"
              "          target: /t\n"
              "          overwrite: true\n"
              "systemd:\n"
              "    units:\n"
              "        - name: a.service\n"
              "          enabled: false\n"
              "          mask: true\n");
}

// Owners stand after the mode, id before name, each left out when absent; an entry without
// them is written as before.
TEST(FormatDocument, OwnersByIdAndByName) {
    ButaneYamlConfig config;
    // An id of 0 must be written: for an optional, empty means absent, not zero. 4294967295 is the
    // largest value of the 32-bit field and has to come out unsigned. Having both an id and a name
    // is no concern of the writer, which keeps both.
    config.Storage.Directories.push_back({.Path = "/var/lib/chrony",
                                          .Mode = "0750",
                                          .Overwrite = false,
                                          .User = NodeOwner{.ID = 0, .Name = "chrony"},
                                          .Group = NodeOwner{.ID = 4294967295u, .Name = ""}});
    config.Storage.Directories.push_back({.Path = "/srv", .Mode = ""});
    // A group whose name consists of digits is quoted in the text, since a plain 123 would look
    // like a number and not like a name.
    config.Storage.Files.push_back({.Path = "/etc/chrony.keys",
                                    .Mode = "0640",
                                    .Contents = {"x\n"},
                                    .Overwrite = true,
                                    .Group = NodeOwner{.ID = std::nullopt, .Name = "123"}});
    const std::string text = formatYAMLConfig(config);
    const std::size_t start = text.find("    directories:");
    EXPECT_EQ(text.substr(start, text.find("    symlinks:") - start),
              "    directories:\n"
              "        - path: /var/lib/chrony\n"
              "          mode: \"0750\"\n"
              "          user:\n"
              "            id: 0\n"
              "            name: chrony\n"
              "          group:\n"
              "            id: 4294967295\n"
              "        - path: /srv\n"
              "    files:\n"
              "        - path: /etc/chrony.keys\n"
              "          mode: \"0640\"\n"
              "          group:\n"
              "            name: \"123\"\n"
              "          contents:\n"
              "            inline: |\n"
              "                x\n"
              "          overwrite: true\n");
    // The parse must return no error, and the defaulted comparison then covers each field, so an
    // absent id that came back as 0 would fail here.
    ButaneYamlConfig back;
    ASSERT_FALSE(parseYAMLConfig(text, back));
    EXPECT_EQ(back, config);
}

TEST(FormatDocument, FileContentsAsLiteralBlocks) {
    // The sign after the bar tells a reader what to do with the end of the text: none keeps one
    // final newline, "-" means there was none, and "+" keeps the further blank lines.
    EXPECT_EQ(contentsOf(file("line one\nline two\n")),
              "          contents:\n"
              "            inline: |\n"
              "                line one\n"
              "                line two\n");
    EXPECT_EQ(contentsOf(file("line one\nline two")),
              "          contents:\n"
              "            inline: |-\n"
              "                line one\n"
              "                line two\n");
    EXPECT_EQ(contentsOf(file("line one\nline two\n\n", true)),
              "          contents:\n"
              "            inline: |+\n"
              "                line one\n"
              "                line two\n"
              "\n"
              "          overwrite: true\n");
    EXPECT_EQ(contentsOf(file("\n\n[main]\n")),
              "          contents:\n"
              "            inline: |4\n"
              "\n"
              "                [main]\n");
    // A reader finds a block's indentation from its first non-empty line, so text that starts with
    // a space needs it stated. The 4 counts from the column of the inline key: 12 + 4 = 16 columns
    // belong to the block, and the two spaces after them to the contents.
    EXPECT_EQ(contentsOf(file("  x = 1\ny = 2\n")),
              "          contents:\n"
              "            inline: |4\n"
              "                  x = 1\n"
              "                y = 2\n");
    // A leading tab asks for the stated indentation as well, and the digit and the "-" for a
    // missing final newline stand together.
    EXPECT_EQ(contentsOf(file("\tx = 1\ny")),
              "          contents:\n"
              "            inline: |4-\n"
              "                \tx = 1\n"
              "                y\n");
    EXPECT_EQ(contentsOf(file("\n\n")),
              "          contents:\n"
              "            inline: |4+\n"
              "\n");
}

TEST(FormatDocument, FileContentsThatCannotBeBlocks) {
    // One space before a line end is enough to give up the block form for the whole text, which
    // then becomes a single double-quoted line with its newlines escaped.
    EXPECT_EQ(contentsOf(file("a = 1 \nb = 2\n")),
              "          contents:\n"
              "            inline: \"a = 1 \\nb = 2\\n\"\n");
    // YAML readers turn a carriage return and newline into a plain newline, so in a block the "\r"
    // would be lost; escaped, it survives.
    EXPECT_EQ(contentsOf(file("a\r\nb\r\n")),
              "          contents:\n"
              "            inline: \"a\\r\\nb\\r\\n\"\n");
    // Only the byte order mark is escaped. The accented letter after it is printable and stays as
    // its two UTF-8 bytes.
    EXPECT_EQ(contentsOf(file("\xEF\xBB\xBF[main]\n\xC3\xA9\n")),
              "          contents:\n"
              "            inline: \"\\uFEFF[main]\\n\xC3\xA9\\n\"\n");
    // Bytes that are not valid UTF-8 cannot stand in a YAML string, so they are written as base64
    // with the binary tag: FF FE gives //4=.
    EXPECT_EQ(contentsOf(file("\xFF\xFE")),
              "          contents:\n"
              "            inline: !!binary //4=\n");
}

// A document larger than a piece goes to the sink in several pieces, each cut between nodes, and
// they join to exactly the text written whole. The first error of the sink ends the hand-over
// and is what the write returns.
TEST(FormatDocument, PiecesJoinToTheWholeTextAndASinkErrorStopsThem) {
    ButaneYamlConfig config;
    config.Variant = "fcos";
    for (int i = 0; i < 40; ++i) {
        // Literal blocks, double-quoted lines and base64 blocks, each of 100 kB or more.
        std::string line = "key_" + std::to_string(i) + " = value\n";
        // The remainder of i by 3 picks the style. For 1, each line is followed by one that holds
        // just a space, which rules out a block; for 2, the 0xFF added at the end makes the text
        // invalid UTF-8 and forces base64; for 0, the lines stay a literal block.
        std::string contents;
        while (contents.size() < 100000) contents += i % 3 == 1 ? line + " \n" : line;
        if (i % 3 == 2) contents += "\xFF";
        config.Storage.Files.push_back(file(contents, i % 2 == 0));
    }
    config.Systemd.Units.push_back({.Name = "a.service", .Enabled = true, .Mask = false});
    const std::string whole = formatYAMLConfig(config);
    // Guards the piece counts below. Forty contents of 100000 bytes make about 4,000,000, less
    // than the 4,194,304 asked for, and the indentation, escapes and base64 add the rest.
    ASSERT_GT(whole.size(), 4u * 1024 * 1024);

    std::vector<std::string> pieces;
    sys::Error error = formatYAMLConfig(config, [&](std::string_view piece) {
        // The piece is copied, so the test does not rely on the view staying valid after the call.
        // The empty error returned next means success and lets the writing go on.
        pieces.emplace_back(piece);
        return sys::Error();
    });
    EXPECT_FALSE(error);
    // Follows from the sizes: with pieces below 1,048,576 + 200,000 bytes, three hold at most
    // 3,745,728, which is less than the whole text.
    ASSERT_GE(pieces.size(), 4u);
    std::string joined;
    for (const std::string& piece : pieces) {
        // A piece ends where an entry's line ends; the largest entry here is below 200 kB.
        EXPECT_EQ(piece.back(), '\n');
        // A piece may pass the megabyte because it is not cut inside an entry's contents; the
        // allowance is the size of one more entry.
        EXPECT_LT(piece.size(), 1024u * 1024 + 200000);
        joined += piece;
    }
    EXPECT_EQ(joined, whole);

    int calls = 0;
    error = formatYAMLConfig(config, [&](std::string_view) {
        // The first call succeeds and the second fails, which needs a document of more than one
        // piece. A count still at 2 afterwards shows that neither the remaining entries nor the
        // final flush reached the sink again.
        return ++calls == 2 ? sys::Error::text("disk full") : sys::Error();
    });
    EXPECT_EQ(error.message(), "disk full");
    EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace tarnwick::document
