// Backup against an adversary: a local user who swaps a listed file in their directory, over and
// over while backup runs, for another file of theirs and for a link to a file only root may read.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "adversary.h"
#include "document/document.h"
#include "harness.h"
#include "support/support.h"

namespace tarnwick::testing {
namespace {

using namespace adversary;
namespace fs = std::filesystem;

void writeFile(const std::string& path, const std::string& content, mode_t mode, uid_t uid,
               gid_t gid) {
    putFile(path, content, mode);
    ASSERT_EQ(::lchown(path.c_str(), uid, gid), 0) << path;
}

// Each of 200 backups records the listed file as one of the user's two files, with that file's
// own mode and group, or drops it with a log line: never a byte of root's file, and never one
// file's content with another's mode or owner.
TEST(BackupAdversary, AUserSwappingAListedFileGetsNoByteOfRootsFileRecorded) {
    REQUIRE_HOST();
    TempDir work;
    PrivateMounts mounts;
    ASSERT_EQ(mounts.failure(), "");
    char* real = ::realpath(work.path().c_str(), nullptr);
    ASSERT_NE(real, nullptr);
    const std::string root = std::string(real) + "/root";
    std::free(real);
    ASSERT_EQ(mountTmpfs(root, "mode=0755"), "");

    constexpr uid_t kUser = 4242;
    constexpr gid_t kOtherGroup = 4243;
    const std::string home = root + "/home";
    const std::string secretText = "root:$6$only-root-reads-this$:19000::::::\n";
    ASSERT_EQ(::mkdir(home.c_str(), 0755), 0);
    ASSERT_EQ(::chown(home.c_str(), kUser, kUser), 0);
    writeFile(root + "/secret", secretText, 0600, 0, 0);
    // The two files of the user's that the listed name may hold, told apart by all three.
    struct Version {
        std::string mode;
        std::uint32_t group;
    };
    const std::map<std::string, Version> versions = {
        {"first version\n", {"0640", kUser}},
        {"second version\n", {"0604", kOtherGroup}},
    };
    writeFile(home + "/f", "first version\n", 0640, kUser, kUser);
    writeFile(home + "/other", "second version\n", 0604, kUser, kOtherGroup);
    ASSERT_EQ(::symlink((root + "/secret").c_str(), (home + "/link").c_str()), 0);
    ASSERT_EQ(::lchown((home + "/link").c_str(), kUser, kUser), 0);
    std::ofstream(work.path() + "/doc.yaml")
        << "storage:\n  files:\n    - path: " << home << "/f\n      mode: \"0644\"\n";

    HostileUser user(kUser, kUser, home, {{"f", "link"}, {"f", "other"}});
    ASSERT_EQ(user.failure(), "");

    int leaked = 0, mismatched = 0, recorded = 0;
    std::string first;
    for (int run = 0; run < 200; ++run) {
        ToolRun backup = runTool({"-config", "doc.yaml", "-backup"}, work.path());
        std::string written;
        for (const std::string& name : namesIn(work.path())) {
            if (name != "doc.yaml" && name.ends_with(".yaml")) written = work.path() + "/" + name;
        }
        if (backup.status != 0 || written.empty()) {
            if (first.empty()) first = "run " + std::to_string(run) + ": " + backup.err;
            ++mismatched;
            continue;
        }
        const std::string text = fileContent(written);
        document::ButaneYamlConfig config;
        EXPECT_FALSE(document::loadYAMLConfig(written, config));
        ::unlink(written.c_str());
        if (text.find("only-root-reads-this") != std::string::npos) {
            if (leaked++ == 0) first = "run " + std::to_string(run) + " wrote:\n" + text;
            continue;
        }
        for (const document::FileEntry& entry : config.Storage.Files) {
            ++recorded;
            auto it = versions.find(std::string(std::string_view(entry.Contents.Inline)));
            const bool matches = it != versions.end() && entry.Mode == it->second.mode &&
                                 entry.User && entry.User->ID == kUser && entry.Group &&
                                 entry.Group->ID == it->second.group;
            if (!matches && mismatched++ == 0) {
                first = "run " + std::to_string(run) + " wrote:\n" + text;
            }
        }
    }
    const long swapped = user.swapped();

    EXPECT_GT(swapped, 0) << "the user never swapped the file: the test tried nothing";
    EXPECT_GT(recorded, 0) << "no run recorded the file: the test read nothing";
    EXPECT_EQ(leaked, 0) << leaked << " of 200 documents hold root's file; the first:\n" << first;
    EXPECT_EQ(mismatched, 0) << mismatched << " of 200 runs recorded a content with another "
                             << "file's mode or owner, or failed; the first:\n"
                             << first;
}

}  // namespace
}  // namespace tarnwick::testing
