// Apply against an adversary: a local user who swaps a directory on a listed path for a link
// while apply runs, and a SIGKILL at a random moment of an apply that replaces many files.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>

#include "adversary.h"
#include "harness.h"
#include "support/support.h"

namespace tarnwick::testing {
namespace {

using namespace adversary;
namespace fs = std::filesystem;

// A scratch tmpfs at DIR/root in the test's private mount namespace.
class Scratch {
  public:
    Scratch() {
        char* real = ::realpath(dir_.path().c_str(), nullptr);
        if (real != nullptr) {
            root_ = std::string(real) + "/root";
            std::free(real);
        }
    }
    // Empty when the tmpfs is mounted; otherwise why not.
    std::string mount() {
        if (!mounts_.failure().empty()) return mounts_.failure();
        if (root_.empty()) return "realpath of the scratch directory failed";
        return mountTmpfs(root_, "mode=0755");
    }
    const std::string& root() const { return root_; }
    std::string work() const { return dir_.path(); }
    void writeDocument(const std::string& text) const {
        std::ofstream(dir_.path() + "/doc.yaml", std::ios::binary | std::ios::trunc) << text;
    }

  private:
    TempDir dir_;
    PrivateMounts mounts_;
    std::string root_;
};

void writeFile(const std::string& path, const std::string& content, mode_t mode, uid_t uid = 0) {
    putFile(path, content, mode);
    ASSERT_EQ(::lchown(path.c_str(), uid, uid), 0) << path;
}

// The user swaps their ~/.ssh, a directory, for a link to a directory of root's with the same
// file name in it, over and over, while root applies a document that lists ~/.ssh's file. Each
// of 200 runs must leave root's directory as it was: no write, no copy, same mode and owner.
TEST(ApplyAdversary, AUserSwappingADirectoryForALinkRedirectsNoWrite) {
    REQUIRE_HOST();
    Scratch scratch;
    ASSERT_EQ(scratch.mount(), "");
    constexpr uid_t kUser = 4242;
    const std::string root = scratch.root();
    const std::string home = root + "/home/u";
    const std::string secret = root + "/secret";
    ASSERT_EQ(::mkdir((root + "/home").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(home.c_str(), 0755), 0);
    ASSERT_EQ(::chown(home.c_str(), kUser, kUser), 0);
    ASSERT_EQ(::mkdir((home + "/.ssh").c_str(), 0700), 0);
    ASSERT_EQ(::chown((home + "/.ssh").c_str(), kUser, kUser), 0);
    writeFile(home + "/.ssh/authorized_keys", "user key\n", 0600, kUser);
    ASSERT_EQ(::mkdir(secret.c_str(), 0700), 0);
    const std::string secretFile = secret + "/authorized_keys";
    const std::string secretText = "root's own, not to be touched\n";
    auto restoreSecret = [&] {
        fs::remove_all(secret);
        ASSERT_EQ(::mkdir(secret.c_str(), 0700), 0);
        writeFile(secretFile, secretText, 0600);
    };
    restoreSecret();
    ASSERT_EQ(::symlink(secret.c_str(), (home + "/.ssh-swap").c_str()), 0);
    ASSERT_EQ(::lchown((home + "/.ssh-swap").c_str(), kUser, kUser), 0);
    scratch.writeDocument("storage:\n  files:\n    - path: " + home +
                          "/.ssh/authorized_keys\n      mode: \"0644\"\n      overwrite: true\n"
                          "      contents:\n        inline: \"document key\\n\"\n");

    HostileUser user(kUser, kUser, home, {{".ssh", ".ssh-swap"}});
    ASSERT_EQ(user.failure(), "");

    int redirected = 0;
    std::string first;
    for (int run = 0; run < 200; ++run) {
        ToolRun applied = runTool({"-config", "doc.yaml", "-apply"}, scratch.work());
        struct stat st {};
        std::error_code error;
        bool intact = fs::is_directory(secret, error) &&
                      namesIn(secret) == std::vector<std::string>{"authorized_keys"} &&
                      ::lstat(secretFile.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                      (st.st_mode & 07777) == 0600 && st.st_uid == 0 && st.st_gid == 0 &&
                      fileContent(secretFile) == secretText;
        if (!intact) {
            if (redirected++ == 0) {
                first = "run " + std::to_string(run) + " (status " +
                        std::to_string(applied.status) + ") left root's directory as:\n" +
                        describe(snapshot({secret})) + "log:\n" + applied.err;
            }
            restoreSecret();
        }
    }
    const long swapped = user.swapped();

    EXPECT_GT(swapped, 0) << "the user never swapped the directory: the test tried nothing";
    EXPECT_EQ(redirected, 0) << redirected << " of 200 runs wrote outside the listed path, "
                             << "into " << secret << " (" << swapped << " swaps); the first:\n"
                             << first;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr int kKillRuns = 80;  // each sanitized run takes ten times as long to start
#else
constexpr int kKillRuns = 200;
#endif

// An apply that replaces 32 files is killed with SIGKILL at a random moment, 200 times (80
// sanitized): each listed path then holds its old or its new content (and a copy, where one was
// made, the old one), and the next apply finishes the job and removes the temporaries the killed
// run left.
TEST(ApplyAdversary, AKillAtAnyMomentLeavesOldOrNewAndTheNextApplyClearsTheTemporaries) {
    REQUIRE_HOST();
    Scratch scratch;
    ASSERT_EQ(scratch.mount(), "");
    const std::string dir = scratch.root() + "/k";
    constexpr int kFiles = 32;
    const std::string padding(4096, 'p');
    auto path = [&](int i) { return dir + "/f" + std::to_string(i); };
    auto oldText = [&](int i) { return "old " + std::to_string(i) + "\n" + padding; };
    auto newText = [&](int i) { return "new " + std::to_string(i) + "\n" + padding + padding; };
    auto escaped = [](std::string text) {
        for (size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at += 2) {
            text.replace(at, 1, "\\n");
        }
        return text;
    };
    std::string doc = "storage:\n  files:\n";
    for (int i = 0; i < kFiles; ++i) {
        doc += "    - path: " + path(i) +
               "\n      mode: \"0640\"\n      overwrite: " + (i % 2 == 0 ? "true" : "false") +
               "\n      contents:\n        inline: \"" + escaped(newText(i)) + "\"\n";
    }
    scratch.writeDocument(doc);
    auto reset = [&] {
        fs::remove_all(dir);
        ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
        for (int i = 0; i < kFiles; ++i) putFile(path(i), oldText(i), 0644);
    };

    // How long the binary takes to start and a whole apply takes here: the kills fall anywhere
    // after the start, and a little past the end.
    auto timed = [&](const std::vector<std::string>& args) {
        const auto start = std::chrono::steady_clock::now();
        ToolRun run = runTool(args, scratch.work());
        EXPECT_EQ(run.status, 0) << run.err;
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now() - start)
            .count();
    };
    const int64_t started = timed({"-h"}) * 3 / 4;
    reset();
    const int64_t took = std::max(timed({"-config", "doc.yaml", "-apply"}), started + 1);

    const uint64_t seed =
        static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
    std::cout << "kill moments from seed " << seed << "\n";
    std::mt19937_64 random(seed);
    int torn = 0, leftTemporaries = 0, keptTemporaries = 0, unlogged = 0, unfinished = 0;
    std::string firstTorn, firstKept, firstUnlogged, firstUnfinished;
    for (int run = 0; run < kKillRuns; ++run) {
        reset();
        const auto delay = std::chrono::microseconds(
            started +
            static_cast<int64_t>(random() % static_cast<uint64_t>(took * 6 / 5 - started)));
        ToolRun killed = runTool({"-config", "doc.yaml", "-apply"}, scratch.work(), delay);
        const std::string when = "run " + std::to_string(run) + ", killed after " +
                                 std::to_string(delay.count()) + " us of " + std::to_string(took);

        std::vector<std::string> temporaries;
        for (const std::string& name : namesIn(dir)) {
            const std::string full = dir + "/" + name;
            if (isApplyTemporary(name)) {
                temporaries.push_back(name);
                continue;
            }
            // f<i>, or a copy of it: f<i>-<stamp>.bak.
            const int i = std::atoi(name.c_str() + 1);
            const std::string content = fileContent(full);
            const bool copy = name.ends_with(".bak");
            if (copy ? content != oldText(i) : content != oldText(i) && content != newText(i)) {
                if (torn++ == 0) {
                    firstTorn = when + ": " + full + " holds " + std::to_string(content.size()) +
                                " bytes: \"" + printable(content.substr(0, 20)) + "\"";
                }
            }
        }
        if (!temporaries.empty()) ++leftTemporaries;

        ToolRun next = runTool({"-config", "doc.yaml", "-apply"}, scratch.work());
        for (int i = 0; i < kFiles; ++i) {
            if (next.status != 0 || fileContent(path(i)) != newText(i)) {
                if (unfinished++ == 0) {
                    firstUnfinished = when + ": the next apply (status " +
                                      std::to_string(next.status) + ") left " + path(i) +
                                      " without its new content\n" + next.err;
                }
                break;
            }
        }
        std::vector<std::string> kept;
        for (const std::string& name : namesIn(dir)) {
            if (!isApplyTemporary(name)) continue;
            kept.push_back(name);
            if (keptTemporaries++ == 0) {
                firstKept = when + ": " + dir + "/" + name + " is still there after the next apply";
            }
        }
        for (const std::string& name : temporaries) {
            bool removed = std::find(kept.begin(), kept.end(), name) == kept.end();
            if (removed && next.err.find(name) == std::string::npos && unlogged++ == 0) {
                firstUnlogged = when + ": the next apply removed " + name +
                                " without a log line naming it:\n" + next.err;
            }
        }
    }
    std::cout << leftTemporaries << " of " << kKillRuns << " kills left temporaries behind\n";
    EXPECT_EQ(torn, 0) << torn << " paths held neither their old nor their new content; the first: "
                       << firstTorn;
    EXPECT_EQ(unfinished, 0) << unfinished << " next applies did not finish the job; the first: "
                             << firstUnfinished;
    EXPECT_EQ(keptTemporaries, 0) << keptTemporaries
                                  << " temporaries outlived the next apply; the first: "
                                  << firstKept;
    EXPECT_EQ(unlogged, 0) << unlogged
                           << " temporaries were removed unlogged; the first: " << firstUnlogged;
}

}  // namespace
}  // namespace tarnwick::testing
