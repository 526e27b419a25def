// The owners that backup records: names from the environment's passwd and group files, ids
// where the host has no name, nothing for root. Giving files away needs root.
#include "backup/owners.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "backup/backup.h"
#include "support/support.h"
#include "sys/log.h"

namespace tarnwick::backup {
namespace {

// Renders an owner pair as "user:group" for comparison: "-" for no owner, "#" and the number for
// an id, otherwise the bare name. A group known by name under a root user gives "-:chrony".
std::string owners(const std::optional<document::NodeOwner>& user,
                   const std::optional<document::NodeOwner>& group) {
    const auto one = [](const auto& owner) {
        if (!owner) return std::string("-");
        return owner->ID ? "#" + std::to_string(*owner->ID) : owner->Name;
    };
    return one(user) + ":" + one(group);
}

TEST(RecordedOwners, NamesFromTheHostsFilesIdsWithoutANameNothingForRoot) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
    testing::TempDir dir;
    // The two files give names to user 992 and group 989 only, besides root, so 4242 and 4343 have
    // no entry here.
    const sys::Environment host{
        .passwd = testing::putFile(dir / "passwd",
                                   "root:x:0:0::/root:/bin/sh\n"
                                   "chrony:x:992:989::/var/lib/chrony:/bin/false\n"),
        .group = testing::putFile(dir / "group", "root:x:0:\nchrony:x:989:\n"),
    };
    // User and group are decided separately, so the cases cover both being root, neither, and one
    // of each, as well as ids without a name.
    struct Case {
        const char* name;
        uid_t user;
        gid_t group;
        const char* recorded;
    } cases[] = {
        {"root", 0, 0, "-:-"},
        {"service", 992, 989, "chrony:chrony"},
        {"group-only", 0, 989, "-:chrony"},
        {"user-only", 992, 0, "chrony:-"},
        {"unnamed", 4242, 4343, "#4242:#4343"},
    };
    document::ButaneYamlConfig config;
    for (const Case& c : cases) {
        const std::string file = testing::putFile(dir / c.name, "x\n");
        const std::string directory = dir / (std::string(c.name) + ".d");
        std::filesystem::create_directory(directory);
        // The file and the directory of a case get the same owners, so one expected string serves
        // for both.
        ASSERT_EQ(::chown(file.c_str(), c.user, c.group), 0);
        ASSERT_EQ(::chown(directory.c_str(), c.user, c.group), 0);
        // What the source entry says of owners is replaced by what the host says.
        config.Storage.Files.push_back({.Path = file,
                                        .Mode = "",
                                        .Contents = {},
                                        .Overwrite = false,
                                        .User = document::NodeOwner{.ID = 7}});
        // The file starts with a user id and the directory with a group name. Capture must clear
        // them even for root: a leftover id would turn the expected "-:-" into "#7:-".
        config.Storage.Directories.push_back({.Path = directory,
                                              .Mode = "",
                                              .Overwrite = false,
                                              .Group = document::NodeOwner{.Name = "stale"}});
    }
    sys::LogCapture log;
    ReadDirectories(config, host);
    ReadConfigs(config, host);
    // The loop below indexes both lists by case number, so the sizes must match before it starts,
    // and capture must keep the entries in order.
    ASSERT_EQ(config.Storage.Files.size(), std::size(cases));
    ASSERT_EQ(config.Storage.Directories.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& file = config.Storage.Files[i];
        const auto& directory = config.Storage.Directories[i];
        // The path carries the case name, so a failure tells which case it was.
        EXPECT_EQ(owners(file.User, file.Group), cases[i].recorded) << file.Path;
        EXPECT_EQ(owners(directory.User, directory.Group), cases[i].recorded) << directory.Path;
    }
}

TEST(RecordedOwners, UnreadableAccountsAreToldAndIdsRecorded) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
    testing::TempDir dir;
    // A directory where the passwd file should be: read fails; the missing group file is none.
    const sys::Environment host{.passwd = dir.path(), .group = dir / "group"};
    const std::string file = testing::putFile(dir / "f", "x\n");
    // Neither id may be 0 here: for root, user() and group() return before they load the accounts,
    // and nothing would be logged.
    ASSERT_EQ(::chown(file.c_str(), 992, 989), 0);
    // OwnerNames keeps a reference to the environment, so `host` has to outlive it.
    OwnerNames names(host);
    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    sys::LogCapture log;
    // Both calls need the accounts, but the first one to run stores them even though loading
    // failed. The second reuses them, whichever order the arguments are evaluated in.
    EXPECT_EQ(owners(names.user(status), names.group(status)), "#992:#989");
    // Comparing the whole log shows that the failure is told once, not once per lookup.
    EXPECT_EQ(log.text(), "Failed to read " + dir.path() + ": is a directory\n");
}

}  // namespace
}  // namespace tarnwick::backup
