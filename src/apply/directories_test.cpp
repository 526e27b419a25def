// Restoring directories: modes less the mask, what is skipped or made anew, and fatal errors.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "apply/apply.h"
#include "support/support.h"
#include "sys/log.h"
#include "sys/tree.h"

namespace tarnwick::apply {
namespace {

using ::testing::ElementsAre;
using namespace testing;

// The plan of the directories as the host stands now.
Plan withDirs(std::vector<document::DirectoryEntry> dirs) {
    document::ButaneYamlConfig config;
    config.Storage.Directories = std::move(dirs);
    // The default environment is enough, since these documents hold directories alone.
    Plan plan = planApply(config, {});
    EXPECT_THAT(plan.Problems, ::testing::IsEmpty());
    return plan;
}

TEST(RestoreDirs, CreatesMissingDirectoriesWithTheModeLessTheMask) {
    WorkDir scratch;
    ScopedUmask mask(022);
    sys::LogCapture log;
    RestoreDirs(withDirs({
        {"top/a/b", "0700", false},
        {"wide", "0777", false},
        {"zero", "0", false},
        {"nomode", "", false},
        {"decimal", "493", false},  // decimal 493 is octal 755
        {"sticky", "0x1001ff", false},
    }));
    // A note about an entry's mode comes right before that entry's own line, not gathered at the
    // start of the run.
    EXPECT_THAT(log.lines(), ElementsAre("Directory does not exist, creating: top/a/b",
                                         "Directory does not exist, creating: wide",
                                         "Directory does not exist, creating: zero",
                                         "Invalid or no mode setted for nomode, using default.",
                                         "Directory does not exist, creating: nomode",
                                         "mode 493 of decimal is octal 755",
                                         "Directory does not exist, creating: decimal",
                                         "Directory does not exist, creating: sticky"));
    // Missing ancestors are made with the mode of the entry itself, here 0700, not with a default.
    for (const char* dir : {"top", "top/a", "top/a/b"}) EXPECT_EQ(modeOf(dir), 0700) << dir;
    // 0777 less the mask 022 is 0755.
    EXPECT_EQ(modeOf("wide"), 0755);
    EXPECT_EQ(modeOf("zero"), 0);
    EXPECT_EQ(modeOf("nomode"), 0755);
    EXPECT_EQ(modeOf("decimal"), 0755);
    // Bit 20 of 0x1001ff is the sticky bit and its low nine bits are 0777; less the mask 022 that
    // leaves 01755.
    EXPECT_EQ(modeOf("sticky"), 01755);
}

TEST(RestoreDirs, SkipsWhatExistsAndRecreatesWhatIsMarkedForOverwriting) {
    WorkDir scratch;
    for (const char* dir : {"kept", "renewed", "target", "link-parent"}) {
        ASSERT_FALSE(sys::makeDirectories(dir, 0755));
    }
    putFile("kept/file", "stays");
    putFile("renewed/file", "goes");
    ASSERT_FALSE(sys::makeDirectories("renewed/deep/er", 0755));
    putFile("target/file", "stays too");
    putFile("plain-kept", "x");
    putFile("plain-replaced", "x");
    // Leads to a directory with a file in it, to show that overwriting a link removes the link
    // itself and not what it points to.
    ASSERT_EQ(::symlink("target", "link"), 0);
    putFile("blocker", "x");

    // Set after the setup so that it bears on the restored directories alone: 0750 and the default
    // 0755 both come out as 0700.
    ScopedUmask mask(077);
    sys::LogCapture log;
    RestoreDirs(withDirs({
        {"kept", "0700", false},
        {"renewed", "0750", true},
        {"link", "", true},
        {"plain-kept", "0700", false},
        {"plain-replaced", "0700", true},
        {"blocker/below", "0700", false},  // stat fails with "not a directory": counts as existing
    }));
    EXPECT_THAT(
        log.lines(),
        ElementsAre("Directory exists, skipping: kept", "Directory exists, overwriting: renewed",
                    "Invalid or no mode setted for link, using default.",
                    "Directory exists, overwriting: link", "Directory exists, skipping: plain-kept",
                    "Directory exists, overwriting: plain-replaced",
                    "Directory exists, skipping: blocker/below"));
    // The entry asks for 0700, but without the overwrite mark the directory keeps its 0755.
    EXPECT_EQ(modeOf("kept"), 0755);
    EXPECT_EQ(fileContent("kept/file"), "stays");
    EXPECT_EQ(modeOf("renewed"), 0700);
    // -1 stands for a missing path: the old contents went with the old directory, nested ones
    // included.
    EXPECT_EQ(modeOf("renewed/file"), -1);
    EXPECT_EQ(modeOf("renewed/deep"), -1);
    EXPECT_FALSE(isSymlink("link"));
    EXPECT_EQ(modeOf("link"), 0700);
    EXPECT_EQ(fileContent("target/file"), "stays too");
    EXPECT_EQ(fileContent("plain-kept"), "x");
    EXPECT_EQ(modeOf("plain-replaced"), 0700);
    EXPECT_TRUE(std::filesystem::is_directory("plain-replaced"));
}

TEST(RestoreDirsDeathTest, FatalErrorsStopBeforeLaterEntries) {
    WorkDir scratch;
    // The path "." cannot be removed, which makes the removal fail. The pattern is anchored at its
    // end, so a log line about "later" after the error would fail the test.
    EXPECT_EXIT(RestoreDirs(withDirs({{".", "0755", true}, {"later", "0755", false}})),
                ::testing::ExitedWithCode(1),
                "Directory exists, overwriting: \\.\n.* RemoveAll \\.: invalid argument\n$");
    // Existence is judged through the link, so a dangling one counts as missing and is planned as
    // a creation despite its overwrite mark. Making the directory then fails because the link
    // holds the name.
    ASSERT_EQ(::symlink("nowhere", "dangling"), 0);
    EXPECT_EXIT(RestoreDirs(withDirs({{"dangling", "0755", true}, {"later", "0755", false}})),
                ::testing::ExitedWithCode(1),
                "Directory does not exist, creating: dangling\n.* mkdir dangling: file exists\n$");
    // The statements above run in child processes that share this scratch directory, so a "later"
    // made by either of them would be seen here.
    EXPECT_EQ(modeOf("later"), -1);
}

}  // namespace
}  // namespace tarnwick::apply
