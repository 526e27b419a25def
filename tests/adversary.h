// What the adversary tests of apply share: a private mount namespace entered for a scope, the
// built binary run directly (many runs in one namespace, no shell), a snapshot of a tree that
// tells every change apart, and the name of apply's temporaries.
//
// These tests run thousands of applies, so unlike tests/harness.h they do not make namespaces
// per run: the test's own process enters one private mount namespace, mounts its scratch
// file systems in it, and leaves it again at the end of the scope.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::testing::adversary {

// Whether `name` (a file name, no directory) is one of apply's temporary files. The one place
// that knows how they are named.
bool isApplyTemporary(std::string_view name);

// The test's process in a private mount namespace (all mounts private) while the object lives;
// back in its own namespace afterwards, where the mounts made here are gone.
class PrivateMounts {
  public:
    PrivateMounts();
    ~PrivateMounts();
    PrivateMounts(const PrivateMounts&) = delete;
    PrivateMounts& operator=(const PrivateMounts&) = delete;

    // Empty when the namespace was entered; otherwise what failed.
    const std::string& failure() const { return failure_; }

  private:
    int original_ = -1;
    std::string failure_;
};

// Mounts a tmpfs at `dir` (created if missing) with the given options ("size=64k").
// Returns an error text, empty on success.
std::string mountTmpfs(const std::string& dir, const std::string& options = "");

// Gives the file system under `path` a /etc/sysconfig of its own for the namespace: an overlay
// over /etc (its upper layer under `scratch`) and a tmpfs on /etc/sysconfig. Error text or empty.
std::string privateSysconfig(const std::string& scratch);

struct ToolRun {
    int status = -1;  // exit status, -1 when killed by a signal
    int signal = 0;
    std::string out;
    std::string err;
};

// Runs the built tarnwick with `args` in `dir`, with PATH, TZ=UTC and the sanitizers' options
// only, umask 022, standard input from /dev/null; a run that takes more than 60 seconds is ended
// by SIGALRM. With `killAfter`, SIGKILL is sent that long after the start (a run that ended
// before is not touched).
ToolRun runTool(const std::vector<std::string>& args, const std::string& dir,
                std::optional<std::chrono::microseconds> killAfter = std::nullopt);

// What is at one path, not following a link: enough to tell any change apart (a file replaced
// by an equal one has a new inode).
struct Node {
    char kind = '?';  // 'd' directory, 'f' regular file, 'l' link, 'o' other
    mode_t mode = 0;  // permission bits with set-user-ID, set-group-ID and sticky
    uid_t uid = 0;
    gid_t gid = 0;
    ino_t inode = 0;
    std::string data;  // a file's content, a link's content
    bool operator==(const Node&) const = default;
};
using Snapshot = std::map<std::string, Node>;

// Every path at and below each of `roots`, links not followed.
Snapshot snapshot(const std::vector<std::string>& roots);

// The paths whose node differs between the two snapshots, or that only one of them has.
std::vector<std::string> changedPaths(const Snapshot& before, const Snapshot& after);

// One line per path: kind, mode, owner and a short form of the data.
std::string describe(const Snapshot& snap);

// A local user who, while the object lives, swaps pairs of names in their directory over and
// over (renameat2 with RENAME_EXCHANGE), taking the pairs in turn: a child process with that
// user's ids only, no supplementary groups and no privilege left. Ended on destruction.
class HostileUser {
  public:
    struct Swap {
        std::string name;
        std::string with;
    };
    HostileUser(uid_t uid, gid_t gid, const std::string& dir, std::vector<Swap> swaps);
    ~HostileUser();
    HostileUser(const HostileUser&) = delete;
    HostileUser& operator=(const HostileUser&) = delete;

    // Empty when the user runs; otherwise what failed.
    const std::string& failure() const { return failure_; }
    // How many swaps succeeded so far.
    long swapped() const;

  private:
    pid_t pid_ = -1;
    void* count_ = nullptr;
    std::string failure_;
};

// Text with control characters escaped, for failure messages.
std::string printable(std::string_view text);

}  // namespace tarnwick::testing::adversary
