// Planning: each entry is judged on the host as the entries before it leave it, and the
// problems that must stop a run come out before anything changes.
#include <fcntl.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "apply/apply.h"
#include "support/support.h"
#include "sys/file.h"

namespace tarnwick::apply {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace testing;

const sys::Environment host{.credentials = "credentials", .now = [] { return std::tm{}; }};

using Action = FileStep::Action;

std::vector<Action> actions(const Plan& plan) {
    std::vector<Action> out;
    for (const FileStep& step : plan.Files) out.push_back(step.What);
    return out;
}

TEST(PlanApply, JudgesEachEntryAsTheEntriesBeforeItLeaveTheHost) {
    WorkDir scratch;
    putFile("recreated/inside.conf", "old");
    putFile("same.conf", "same", 0640);
    putFile("mode.conf", "same", 0666);
    putFile("credentials", "[default]\n", 0600);
    document::ButaneYamlConfig config;
    config.Storage.Directories = {{"recreated", "0755", true}};
    config.Storage.Files = {
        // Emptied by the directory's recreation: created anew, and nothing to copy.
        {"recreated/inside.conf", "0644", {"new"}, true},
        // Matching: left alone, and no copy even when marked.
        {"same.conf", "0640", {"same"}, true},
        {"credentials", "0600", {"[default]\n"}, false},
        // The mode alone differs: set in place, and no copy even when marked.
        {"mode.conf", "0644", {"same"}, true},
        // The second of two entries for one path sees what the first writes: no copy.
        {"twice.conf", "0644", {"first"}, false},
        {"twice.conf", "0644", {"first"}, true},
        // Two files in one missing directory: it is made once.
        {"new/a.conf", "0644", {"a"}, false},
        {"new/b.conf", "0644", {"b"}, false},
    };
    config.Storage.Symlinks = {{"x", "link", false}};
    Plan plan = planApply(config, host, {.ForPreview = true});
    EXPECT_THAT(plan.Problems, IsEmpty());
    EXPECT_THAT(actions(plan),
                ElementsAre(Action::Create, Action::Unchanged, Action::Unchanged, Action::Update,
                            Action::Create, Action::Unchanged, Action::Create, Action::Create));
    EXPECT_EQ(plan.Files[3].PresentMode, 0666);
    EXPECT_EQ(plan.Files[6].ParentToCreate, "new");
    EXPECT_EQ(plan.Files[7].ParentToCreate, "");
    ASSERT_EQ(plan.Copies.size(), 1u);
    EXPECT_EQ(plan.Copies[0].Path, "recreated/inside.conf");
    EXPECT_FALSE(plan.Copies[0].Exists);
    ASSERT_EQ(plan.Links.size(), 1u);
    EXPECT_EQ(plan.Links[0].What, LinkStep::Action::Create);
    // The directory, 4 files created, 1 updated, the parent directory, one link: as the
    // preview counts them.
    sys::UniqueFd devNull(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    EXPECT_EQ(writePreview(plan, devNull.get()), 8u);
    // Planning only reads.
    EXPECT_THAT(namesIn("."), ElementsAre("credentials", "mode.conf", "recreated", "same.conf"));
    EXPECT_THAT(namesIn("recreated"), ElementsAre("inside.conf"));
}

// The proxy file is planned as written, uncommented; an entry after it sees that text, and one
// that wants another text contradicts it: no run could settle both.
TEST(PlanApply, APathListedAgainSeesTheUncommentedProxyFile) {
    WorkDir scratch;
    const sys::Environment proxyHost{.proxy = "proxy"};
    document::ButaneYamlConfig config;
    for (const char* text : {"#a\n", "#a\n", "  #a\n"}) {
        config.Storage.Files.push_back({"proxy", "0644", {text}, false});
    }
    Plan plan = planApply(config, proxyHost);
    EXPECT_THAT(plan.Problems, IsEmpty());
    EXPECT_THAT(actions(plan), ElementsAre(Action::Create, Action::Unchanged, Action::Unchanged));
    EXPECT_EQ(plan.Files[0].content(), "a\n");
    config.Storage.Files.push_back({"proxy", "0644", {"#b\n"}, false});
    config.Storage.Symlinks = {{"x", "proxy", true}};
    EXPECT_THAT(planApply(config, proxyHost).Problems,
                ElementsAre("file proxy: listed again with other contents or another mode",
                            "symlink x proxy: the document also makes it a regular file"));
}

TEST(PlanApply, NotesDefaultAndDecimalModes) {
    WorkDir scratch;
    document::ButaneYamlConfig config;
    config.Storage.Directories = {{"d", "755", false}, {"e", "", false}, {"z", "0", false}};
    config.Storage.Files = {
        {"f", "0", {""}, false}, {"g", "1_0", {""}, false}, {"h", "493", {""}, false}};
    Plan plan = planApply(config, host);
    EXPECT_THAT(plan.Problems, IsEmpty());
    ASSERT_EQ(plan.Directories.size(), 3u);
    EXPECT_THAT(plan.Directories[0].Notes,
                ElementsAre("mode 755 of d is octal 1363; write \"0755\" for rwxr-xr-x"));
    EXPECT_EQ(plan.Directories[0].Mode, 0363);
    EXPECT_THAT(plan.Directories[1].Notes,
                ElementsAre("Invalid or no mode setted for e, using default."));
    EXPECT_EQ(plan.Directories[1].Mode, 0755);
    EXPECT_THAT(plan.Directories[2].Notes, IsEmpty());  // a directory takes 0 as it reads
    EXPECT_EQ(plan.Directories[2].Mode, 0);
    ASSERT_EQ(plan.Files.size(), 3u);
    EXPECT_THAT(plan.Files[0].Notes, IsEmpty());  // a file too takes 0 as it reads
    EXPECT_EQ(plan.Files[0].Mode, 0);
    EXPECT_THAT(plan.Files[1].Notes,
                ElementsAre("mode 1_0 of g is octal 12; write \"01_0\" for -----x---"));
    // Digits that no octal number has: nothing to suggest.
    EXPECT_THAT(plan.Files[2].Notes, ElementsAre("mode 493 of h is octal 755"));
    EXPECT_EQ(plan.Files[2].Mode, 0755);
}

TEST(PlanApply, FindsEveryProblemBeforeAnythingChanges) {
    WorkDir scratch;
    putFile("plain", "x");
    ASSERT_TRUE(std::filesystem::create_directories("full/sub"));
    ASSERT_EQ(::symlink("nowhere", "dangling-dir"), 0);
    document::ButaneYamlConfig config;
    config.Storage.Directories = {{"", "0755", false}, {"ok", "0x", false}};
    config.Storage.Files = {{"made", "0644", {"m"}, false},
                            {"made/below", "0644", {"b"}, false},
                            {"plain/below", "0644", {"b"}, false},
                            {"fine", "-1", {"b"}, false},
                            {"full", "0644", {"y"}, false},
                            {"dangling-dir/conf", "", {"y"}, false},
                            {std::string("nul\0", 4), "0644", {""}, false}};
    config.Storage.Symlinks = {{"s", "", false}};
    Plan plan = planApply(config, host);
    EXPECT_THAT(plan.Problems,
                ElementsAre("directory entry 1: empty path", "directory ok: invalid mode \"0x\"",
                            "open made/below: not a directory", "open plain/below: not a directory",
                            "file fine: invalid mode \"-1\"", "open full: is a directory",
                            ::testing::MatchesRegex("open dangling-dir/conf: a link on the way "
                                                    "leads to .*/nowhere, which does not exist"),
                            "file entry 7: path \"nul\\x00\" holds a NUL byte",
                            "symlink entry 1: empty target"));
    EXPECT_THAT(namesIn("."), ElementsAre("dangling-dir", "full", "plain"));
}

}  // namespace
}  // namespace tarnwick::apply
