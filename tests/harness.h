// End-to-end harness: runs the built tarnwick binary as root would run it on a host, but
// inside private mount and UTS namespaces, so that the real machine is never changed.
//
// One `Host` per test. It owns a scratch directory (removed at the end) holding:
//   work/          the tool's working directory; the test reads it after the run
//   upper/etc, upper/boot, upper/root
//                  the upper layers of overlay mounts that cover /etc, /boot and /root inside
//                  the namespace (the lower layer is the real directory, never written). Fixture
//                  files go there before the run, and every change the tool makes to those trees
//                  lands there too (a removed file shows as an overlay whiteout).
//   bin/systemctl  a fake `systemctl`, first in PATH: it records its arguments (one line per
//                  call), prints a canned listing (and chosen words on standard error) and exits
//                  with a chosen status or kills itself with a chosen signal.
//
// A run, inside fresh namespaces:
//   1. mount the three overlays, set the host name (default "testhost");
//   2. run the setup commands (`sh -c`, as root, each in the working directory entered anew), e.g.
//      "mount -t tmpfs -o size=64k tmpfs /etc/sysconfig" for a full disk; a failing setup
//      command fails the test;
//   3. start the binary (in the working directory, entered again after the setup commands,
//      so that a tmpfs mounted over it counts) with exactly the given argument vector (no shell in
//      between, so any bytes pass unchanged; argv[0] is `programName`, default "tarnwick"), with
//      the chosen umask (default 022), environment PATH=<bin>:/usr/sbin:..., TZ (default "UTC") and
//      nothing else (sanitizer options excepted), standard input from /dev/null, standard output
//      a file or a pseudo-terminal, optionally as another uid/gid with no supplementary groups;
//      a run that takes more than 240 seconds is killed by SIGALRM;
//   4. run the after-run commands in the same namespace (so tmpfs mounts of the setup are
//      still there) and capture their standard output in `RunResult::after`.
// `inspect` looks at the fixed paths later, in new namespaces over the same overlay layers.
//
// Tests call `Host::available()` first and GTEST_SKIP when namespaces cannot be made (not
// root, no overlay support).
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Skips the test, saying why, where runs cannot work (not root, no overlay mounts).
#define REQUIRE_HOST()                                                \
    do {                                                              \
        std::string requireHostWhy;                                   \
        if (!::tarnwick::testing::Host::available(&requireHostWhy)) { \
            GTEST_SKIP() << requireHostWhy;                           \
        }                                                             \
    } while (0)

namespace tarnwick::testing {

struct RunResult {
    int status = -1;    // exit status, or -1 when the process ended by a signal
    int signal = 0;     // the terminating signal, or 0
    std::string out;    // standard output
    std::string err;    // standard error
    std::string after;  // standard output of the after-run commands

    // Standard error as log lines: each must start with "YYYY/MM/DD HH:MM:SS " (the test fails
    // otherwise) and is returned without it. A line without the prefix continues the message
    // before it (a multi-line message), joined to it with "\n".
    std::vector<std::string> logLines() const;
};

class Host {
  public:
    Host();
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // Whether runs can work here; `why` tells what is missing when not.
    static bool available(std::string* why = nullptr);

    void setHostName(std::string name) { hostName_ = std::move(name); }
    void setUmask(mode_t mask) { umask_ = mask; }
    void setTimeZone(std::string tz) { timeZone_ = std::move(tz); }
    void setProgramName(std::string argv0) { programName_ = std::move(argv0); }
    // Gives the tool a pseudo-terminal as standard output instead of a file, in raw mode so
    // that no byte is changed on the way; `RunResult::out` holds what the terminal received.
    void setOutputTerminal() { outputTerminal_ = true; }
    // Runs the tool (not the setup or after-run commands) as this user and group. The
    // working directory is handed to that user; the fake systemctl stays usable.
    void dropTo(uid_t uid, gid_t gid) { dropTo_ = {uid, gid}; }

    // A fixture at an absolute path under /etc, /boot or /root, with the exact mode; missing
    // parent directories are created with mode 0755.
    void putHostFile(const std::string& path, std::string_view content, mode_t mode = 0644);
    void putHostDir(const std::string& path, mode_t mode = 0755);
    // Where `path` (under /etc, /boot or /root) lives in the upper layer.
    std::string upperPath(const std::string& path) const;

    const std::string& workDir() const { return workDir_; }
    void putWorkFile(const std::string& name, std::string_view content, mode_t mode = 0644);
    // The contents of a file in the working directory; nullopt when it does not exist.
    std::optional<std::string> workFile(const std::string& name) const;
    // The names in the working directory, sorted.
    std::vector<std::string> workListing() const;

    // What the fake systemctl does on each call; with a delay it first sleeps that many
    // seconds (a service manager that is slow to answer).
    void setSystemctl(std::string_view listing, int exitStatus = 0, int killSignal = 0,
                      int delaySeconds = 0);
    // What the fake systemctl writes to standard error on each call, after its listing.
    void setSystemctlErrors(std::string_view text);
    // One entry per call: its arguments joined by single spaces.
    std::vector<std::string> systemctlCalls() const;

    // A resource limit (soft and hard) on the tool's process, e.g. RLIMIT_AS or RLIMIT_CPU:
    // bounds asserted by the kernel rather than by a clock.
    void limit(int resource, rlim_t value) { limits_.push_back({resource, value}); }

    void setup(std::string shellCommand) { setup_.push_back(std::move(shellCommand)); }
    void afterRun(std::string shellCommand) { after_.push_back(std::move(shellCommand)); }

    // Runs the tarnwick binary with `args` after argv[0].
    RunResult run(const std::vector<std::string>& args);
    // Runs any program the same way (for testing the harness itself).
    RunResult runProgram(const std::string& binary, const std::vector<std::string>& args);
    // Runs `sh -c shellCommand` as root in new namespaces over the same layers (no setup
    // commands); its standard output is in `out`.
    RunResult inspect(const std::string& shellCommand);

    // Today's date as YYYY-MM-DD in the host's time zone, as a run would see it.
    std::string today();

  private:
    struct Launch;
    RunResult launch(const Launch& launch);
    std::string scratchPath(std::string_view relative) const {
        return scratch_ + "/" + std::string(relative);
    }

    std::string scratch_;
    std::string workDir_;
    std::string hostName_ = "testhost";
    std::string timeZone_ = "UTC";
    std::string programName_ = "tarnwick";
    mode_t umask_ = 022;
    bool outputTerminal_ = false;
    std::optional<std::pair<uid_t, gid_t>> dropTo_;
    std::vector<std::pair<int, rlim_t>> limits_;
    std::vector<std::string> setup_;
    std::vector<std::string> after_;
    int mounts_ = 0;
};

}  // namespace tarnwick::testing
