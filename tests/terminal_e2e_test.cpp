// What a file's owner wrote never reaches the operator's terminal as a control sequence: the
// preview and compare on a pseudo-terminal, compare through a pipe byte for byte, paths in the
// log lines of every mode, and the JSON plan read by Python's own parser.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "harness.h"

namespace tarnwick::testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A line a user who owns /etc/motd can write: up one line, erase it, back to its start, and a
// line of the tool's own wording in its place.
constexpr const char* kForged = "\x1b[1A\x1b[2K\rremove file /etc/shadow\n";

constexpr const char* kDocument =
    "storage:\n"
    "  files:\n"
    "    - path: /etc/motd\n"
    "      mode: \"0644\"\n"
    "      contents:\n"
    "        inline: \"welcome\\n\"\n";

// The first byte that would act on a terminal: a control character other than line feed and
// tab, or DEL; none when the text has none.
std::string rawControl(const std::string& text) {
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\n' && c != '\t') || byte == 0x7f) {
            return "byte " + std::to_string(byte);
        }
    }
    return "none";
}

TEST(Terminal, APreviewShowsWhatAFilesOwnerWroteEscapedAndSaysSo) {
    REQUIRE_HOST();
    Host host;
    host.putHostFile("/etc/motd", std::string("welcome\n") + kForged);
    host.putWorkFile("doc.yaml", kDocument);
    host.setOutputTerminal();

    RunResult result = host.run({"-config", "doc.yaml", "-apply", "-dry-run"});
    EXPECT_EQ(result.status, 3) << result.err;
    EXPECT_EQ(rawControl(result.out), "none") << result.out;
    EXPECT_EQ(result.out,
              "replace file /etc/motd (escaped: control bytes as \\xHH, backslashes doubled)\n"
              "--- system: /etc/motd\n"
              "+++ yaml: /etc/motd\n"
              "@@ -1,2 +1 @@\n"
              " welcome\n"
              "-\\x1b[1A\\x1b[2K\\x0dremove file /etc/shadow\n"
              "1 change\n");
}

TEST(Terminal, CompareEscapesOnATerminalOnlyAndWritesThePatchExactlyToAPipe) {
    REQUIRE_HOST();
    const std::string report = std::string(
                                   "--- system: /etc/motd\n"
                                   "+++ yaml: /etc/motd\n"
                                   "@@ -1,2 +1 @@\n"
                                   " welcome\n"
                                   "-") +
                               kForged;
    {
        Host host;
        host.putHostFile("/etc/motd", std::string("welcome\n") + kForged);
        host.putWorkFile("doc.yaml", kDocument);
        host.setOutputTerminal();
        RunResult result = host.run({"-config", "doc.yaml", "-compare"});
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(rawControl(result.out), "none") << result.out;
        EXPECT_EQ(result.out,
                  "--- system: /etc/motd\n"
                  "+++ yaml: /etc/motd\n"
                  "@@ -1,2 +1 @@\n"
                  " welcome\n"
                  "-\\x1b[1A\\x1b[2K\\x0dremove file /etc/shadow\n");
        EXPECT_THAT(result.logLines(),
                    Contains("Report of /etc/motd escaped for the terminal: control bytes as "
                             "\\xHH, backslashes doubled"));
    }
    {
        Host host;
        host.putHostFile("/etc/motd", std::string("welcome\n") + kForged);
        host.putWorkFile("doc.yaml", kDocument);
        RunResult result = host.runProgram(
            "/bin/sh", {"-c", "\"$0\" -config doc.yaml -compare | cat", TARNWICK_BINARY});
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, report);
        EXPECT_THAT(result.logLines(),
                    ElementsAre("Comparing system with: doc.yaml", "End of configs comparsion."));
    }
}

// Backup and compare name a path that holds a control character quoted, as apply does; an
// ordinary path stays as it is.
TEST(Terminal, LogLinesOfEveryModeQuoteAPathWithControlCharacters) {
    REQUIRE_HOST();
    Host host;
    host.putHostFile("/etc/esc\x1b[2Kname", "x\n");
    host.putHostFile("/etc/plain", "x\n");
    host.putWorkFile("doc.yaml",
                     "storage:\n"
                     "  directories:\n"
                     "    - path: \"/etc/dir\\e[2K\"\n"
                     "  files:\n"
                     "    - path: \"/etc/esc\\e[2Kname\"\n"
                     "      contents:\n"
                     "        inline: \"x\\n\"\n"
                     "    - path: \"/etc/gone\\r\"\n"
                     "      contents:\n"
                     "        inline: \"\"\n"
                     "    - path: /etc/plain\n"
                     "      contents:\n"
                     "        inline: \"x\\n\"\n");

    RunResult backup = host.run({"-config", "doc.yaml", "-backup"});
    EXPECT_EQ(backup.status, 0) << backup.err;
    EXPECT_EQ(rawControl(backup.err), "none") << backup.err;
    EXPECT_THAT(backup.logLines(), Contains("Directory does not exist: \"/etc/dir\\x1b[2K\""));
    EXPECT_THAT(backup.logLines(), Contains("Config read and written: \"/etc/esc\\x1b[2Kname\""));
    EXPECT_THAT(backup.logLines(),
                Contains("Failed to open \"/etc/gone\\r\": no such file or directory"));
    EXPECT_THAT(backup.logLines(), Contains("Config read and written: /etc/plain"));

    RunResult compare = host.run({"-config", "doc.yaml", "-compare"});
    EXPECT_EQ(compare.status, 0) << compare.err;
    EXPECT_EQ(rawControl(compare.err), "none") << compare.err;
    EXPECT_THAT(compare.logLines(),
                ElementsAre("Comparing system with: doc.yaml",
                            "Configs are identical: \"/etc/esc\\x1b[2Kname\"",
                            "File does not exist: \"/etc/gone\\r\"",
                            "Configs are identical: \"/etc/gone\\r\"",
                            "Configs are identical: /etc/plain", "End of configs comparsion."));
}

// Python's json module reads the plan; with surrogateescape the diff gives back the host file's
// exact bytes, control and non-UTF-8 ones included.
TEST(Terminal, TheJsonPlanIsReadByARealParserAndGivesBackEveryByte) {
    REQUIRE_HOST();
    Host host;
    host.putHostFile("/etc/motd", std::string("welcome\n\xff\xfe latin1 caf\xe9\n") + kForged);
    host.putWorkFile("doc.yaml", kDocument);
    const std::string reader =
        "import json, sys\n"
        "plan = json.load(open('plan.json', encoding='utf-8'))\n"
        "assert plan['format'] == 1, plan\n"
        "(change,) = plan['changes']\n"
        "diff = change['diff'].encode('utf-8', 'surrogateescape')\n"
        "sys.stdout.buffer.write(diff)\n"
        "print(change['kind'], change['lines_added'], change['lines_removed'])\n";
    RunResult result = host.runProgram(
        "/bin/sh", {"-c",
                    "\"$0\" -config doc.yaml -apply -dry-run -json >plan.json; echo \"status $?\"; "
                    "python3 -c \"$1\"",
                    TARNWICK_BINARY, reader});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, std::string("status 3\n"
                                      "--- system: /etc/motd\n"
                                      "+++ yaml: /etc/motd\n"
                                      "@@ -1,3 +1 @@\n"
                                      " welcome\n"
                                      "-\xff\xfe latin1 caf\xe9\n"
                                      "-") +
                              kForged + "replace_file 0 2\n");
    EXPECT_THAT(rawControl(host.workFile("plan.json").value_or("")), "none");
}

}  // namespace
}  // namespace tarnwick::testing
