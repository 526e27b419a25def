// Compare mode end to end: a hand-written document against fixture files on the host.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "harness.h"

namespace tarnwick::testing {
namespace {

using ::testing::ElementsAre;

// Each entry in the document meets a different state on the host: changed, identical, absent, a
// directory, and different only in line endings. Diffs go to standard output and the other
// outcomes to the log, both in document order.
TEST(CompareMode, PrintsOneDiffPerDifferingFileAndLogsTheRest) {
    REQUIRE_HOST();
    Host host;
    host.putHostFile("/etc/app.conf", "a\nb\nc\n");
    host.putHostFile("/etc/same.conf", "x\r\n");
    // The document treats this path as a file. Reading it fails and is logged, then it is compared
    // as empty text; since the document's contents are empty too, the path gets a second line
    // calling it identical.
    host.putHostDir("/etc/conf.d");
    host.putHostFile("/etc/crlf.conf", "k=v\r\n");
    host.putWorkFile("doc.yaml",
                     "variant: fcos\n"
                     "version: 1.4.0\n"
                     "storage:\n"
                     "  files:\n"
                     "    - path: /etc/app.conf\n"
                     "      mode: \"0644\"\n"
                     "      contents:\n"
                     "        inline: \"a\\nB\\nc\\nd\"\n"
                     "    - path: /etc/same.conf\n"
                     "      contents:\n"
                     "        inline: \"x\\r\\n\"\n"
                     "    - path: /etc/new.conf\n"
                     "      contents:\n"
                     "        inline: |\n"
                     "          x = 1\n"
                     "          y = 2\n"
                     "    - path: /etc/conf.d\n"
                     "      contents:\n"
                     "        inline: \"\"\n"
                     "    - path: /etc/crlf.conf\n"
                     "      contents:\n"
                     "        inline: |\n"
                     "          k=v\n");

    RunResult result = host.run({"-config", "doc.yaml", "-compare"});
    EXPECT_EQ(result.status, 0);
    // In app.conf three host lines become four, hence -1,3 +1,4, and the inline text ends at "d"
    // without a newline, hence the marker. The absent new.conf still gets a range of -1, though no
    // removed line is printed. In crlf.conf the carriage return alone makes the lines differ.
    EXPECT_EQ(result.out,
              "--- system: /etc/app.conf\n"
              "+++ yaml: /etc/app.conf\n"
              "@@ -1,3 +1,4 @@\n"
              " a\n"
              "-b\n"
              "+B\n"
              " c\n"
              "+d\n"
              "\\ No newline at end of file\n"
              "--- system: /etc/new.conf\n"
              "+++ yaml: /etc/new.conf\n"
              "@@ -1 +1,2 @@\n"
              "+x = 1\n"
              "+y = 2\n"
              "--- system: /etc/crlf.conf\n"
              "+++ yaml: /etc/crlf.conf\n"
              "@@ -1 +1 @@\n"
              "-k=v\r\n"
              "+k=v\n");
    // Files that were read and differ, app.conf and crlf.conf, leave no line here; their diff is
    // the whole report.
    EXPECT_THAT(
        result.logLines(),
        ElementsAre("Comparing system with: doc.yaml", "Configs are identical: /etc/same.conf",
                    "File does not exist: /etc/new.conf", "read /etc/conf.d: is a directory",
                    "Configs are identical: /etc/conf.d", "End of configs comparsion."));
    // Compare mode changes nothing on the host.
    EXPECT_EQ(host.inspect("cat /etc/app.conf; test -e /etc/new.conf || echo absent").out,
              "a\nb\nc\nabsent\n");
}

TEST(CompareMode, UnreadableFileIsLoggedAndComparedAsEmpty) {
    REQUIRE_HOST();
    Host host;
    host.putHostFile("/etc/secret.conf", "token\n", 0600);
    host.putHostFile("/etc/open.conf", "same\n");
    host.putWorkFile("doc.yaml",
                     "storage:\n"
                     "  files:\n"
                     "    - path: /etc/secret.conf\n"
                     "      contents:\n"
                     "        inline: \"token\\n\"\n"
                     "    - path: /etc/open.conf\n"
                     "      contents:\n"
                     "        inline: \"same\\n\"\n");
    // The denied read depends on this call coming before the run: mode 0600 shuts out other users,
    // but root would read the file anyway.
    host.dropTo(65534, 65534);

    RunResult result = host.run({"-config=doc.yaml", "-compare"});
    EXPECT_EQ(result.status, 0);
    // Host and document both hold "token", yet a diff appears, because the failed read counts as
    // empty text. The status stays 0 and the next file is still compared.
    EXPECT_EQ(result.out,
              "--- system: /etc/secret.conf\n"
              "+++ yaml: /etc/secret.conf\n"
              "@@ -1 +1 @@\n"
              "+token\n");
    EXPECT_THAT(
        result.logLines(),
        ElementsAre("Comparing system with: doc.yaml", "open /etc/secret.conf: permission denied",
                    "Configs are identical: /etc/open.conf", "End of configs comparsion."));
}

}  // namespace
}  // namespace tarnwick::testing
