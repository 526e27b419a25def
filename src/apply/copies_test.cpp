// Pre-apply copies: which files are copied aside (only those about to change), their names by
// the minute, and never following a planted link or reusing an earlier copy.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "apply/apply.h"
#include "support/support.h"
#include "sys/log.h"
#include "sys/tree.h"

namespace tarnwick::apply {
namespace {

using ::testing::ElementsAre;
using namespace testing;

// 14 December 2024, 10:30.
std::tm fixedTime() {
    // tm_year counts from 1900 and tm_mon from 0, so these fields give the 2412141030 in the copy
    // names below. The 59 seconds do not show there, as names go down to the minute.
    std::tm time{};
    time.tm_year = 124;
    time.tm_mon = 11;
    time.tm_mday = 14;
    time.tm_hour = 10;
    time.tm_min = 30;
    time.tm_sec = 59;
    return time;
}

// The credentials file lies in the scratch directory; the clock stands still.
const sys::Environment host{.credentials = "credentials", .now = fixedTime};

// Plans the files as the host stands now and writes them; the log lines of the copies.
std::vector<std::string> restore(std::vector<document::FileEntry> files) {
    document::ButaneYamlConfig config;
    config.Storage.Files = std::move(files);
    Plan plan = planApply(config, host);
    EXPECT_THAT(plan.Problems, ::testing::IsEmpty());
    // The capture starts after planning, so it holds just the lines logged while the plan is
    // carried out.
    sys::LogCapture log;
    RestoreConfigs(plan);
    std::vector<std::string> copies;
    for (const std::string& line : log.lines()) {
        if (!line.starts_with("File written") && !line.starts_with("File unchanged"))
            copies.push_back(line);
    }
    return copies;
}

// The content is the same for every entry, so a file that already holds "new content" counts as
// unchanged, and a second run finds the first run's files up to date unless the test alters them.
document::FileEntry file(std::string path, bool overwrite) {
    return {std::move(path), "0644", {"new content"}, overwrite};
}

TEST(BackupConfigsIfOverwrite, CopiesMarkedFilesAndTheCredentialsFile) {
    WorkDir scratch;
    // Under this mask a plainly created file would lose its group and other bits, so the 0640 and
    // 04755 expected of the copies show that a copy takes the exact mode of its source.
    ScopedUmask mask(077);
    putFile("marked.conf", "before", 0640);
    putFile("unmarked.conf", "x");
    putFile("credentials", "[default]\n", 0600);
    putFile("setuid-tool", "#!/bin/sh\n", 04755);
    ASSERT_EQ(::symlink("marked.conf", "alias.conf"), 0);
    ASSERT_FALSE(sys::makeDirectories("a-directory", 0755));
    // Already holds what its entry would write, so it gets no copy although it is marked.
    putFile("same.conf", "new content");

    // The marked credentials file is reported twice but yields one copy. A marked entry with no
    // file to copy, whether nothing is there or a directory is, gives the "does not exist" line
    // and the run goes on.
    EXPECT_THAT(
        restore({file("marked.conf", true), file("unmarked.conf", false),
                 file("missing.conf", true), file("credentials", true), file("setuid-tool", true),
                 file("alias.conf", true), file("a-directory", true), file("same.conf", true)}),
        ElementsAre("File backed up: marked.conf-2412141030.bak",
                    "Source file does not exist: missing.conf",
                    "File backed up: credentials-2412141030.bak",
                    "File backed up: credentials-2412141030.bak",
                    "File backed up: setuid-tool-2412141030.bak",
                    "File backed up: alias.conf-2412141030.bak",
                    "Source file does not exist: a-directory"));
    EXPECT_EQ(fileContent("marked.conf-2412141030.bak"), "before");
    EXPECT_EQ(modeOf("marked.conf-2412141030.bak"), 0640);
    EXPECT_EQ(fileContent("credentials-2412141030.bak"), "[default]\n");
    EXPECT_EQ(modeOf("credentials-2412141030.bak"), 0600);
    EXPECT_EQ(modeOf("setuid-tool-2412141030.bak"), 04755);
    // The link is followed for the copy: what is set aside is a regular file with the content the
    // link led to, not another link.
    EXPECT_FALSE(isSymlink("alias.conf-2412141030.bak"));
    // marked.conf, where the link leads, comes earlier in the list and is itself rewritten.
    // Finding "before" here shows that the copies are taken before any file is replaced.
    EXPECT_EQ(fileContent("alias.conf-2412141030.bak"), "before");
    // No copy for the unmarked, the missing, the unreadable or the unchanged entry.
    EXPECT_THAT(namesIn("."),
                ElementsAre("a-directory", "alias.conf", "alias.conf-2412141030.bak", "credentials",
                            "credentials-2412141030.bak", "marked.conf",
                            "marked.conf-2412141030.bak", "missing.conf", "same.conf",
                            "setuid-tool", "setuid-tool-2412141030.bak", "unmarked.conf"));
}

// The credentials file is copied even when unmarked, and then reported once. Two spellings of its
// path still give a single copy.
TEST(BackupConfigsIfOverwrite, CredentialsWithoutOverwriteAreCopiedOnce) {
    WorkDir scratch;
    putFile("credentials", "secret", 0600);
    EXPECT_THAT(restore({file("credentials", false), file("./credentials", false)}),
                ElementsAre("File backed up: credentials-2412141030.bak"));
}

TEST(BackupConfigsIfOverwrite, NeverReplacesAnEarlierCopyOrFollowsAPlantedLink) {
    WorkDir scratch;
    putFile("hosts", "original");
    putFile("credentials", "original secret", 0600);
    const std::vector<document::FileEntry> files = {file("hosts", true), file("credentials", true)};
    // Leaves "hosts-2412141030.bak" and its credentials counterpart behind, so the plain names are
    // taken when the second run starts within the same minute.
    restore(files);
    // Changed since the first run; a second run in the same minute copies that aside.
    putFile("hosts", "changed after the first run");
    putFile("credentials", "new secret", 0600);
    TempDir elsewhere;
    const std::string victim = elsewhere / "planted-victim";
    // Occupies the next name in line with a link to a path that does not exist. A check that
    // followed links would take the name for free and write the copy to the link's target.
    ASSERT_EQ(::symlink(victim.c_str(), "hosts-2412141030-1.bak"), 0);

    // hosts skips both the earlier copy and the link and lands on -2. The credentials file has
    // just its earlier copy in the way and gets -1, so suffixes are counted per file.
    EXPECT_THAT(restore(files), ElementsAre("File backed up: hosts-2412141030-2.bak",
                                            "File backed up: credentials-2412141030-1.bak",
                                            "File backed up: credentials-2412141030-1.bak"));
    EXPECT_EQ(fileContent("hosts-2412141030.bak"), "original");
    EXPECT_EQ(fileContent("hosts-2412141030-2.bak"), "changed after the first run");
    EXPECT_EQ(fileContent("credentials-2412141030.bak"), "original secret");
    EXPECT_EQ(fileContent("credentials-2412141030-1.bak"), "new secret");
    // A mode of -1 means that nothing is at the path: no copy was written through the link.
    EXPECT_EQ(modeOf(victim), -1);
}

}  // namespace
}  // namespace tarnwick::apply
