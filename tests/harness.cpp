// The end-to-end harness: a private namespace per run with fixture files over the host paths
// and a fake systemctl.
#include "harness.h"

#include <fcntl.h>
#include <grp.h>
#include <pty.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "support/support.h"
#include "sys/error.h"
#include "sys/file.h"

namespace tarnwick::testing {

namespace fs = std::filesystem;

namespace {

// The trees that the overlays cover.
constexpr const char* kLayered[] = {"etc", "boot", "root"};

// Exit status of the namespace process when the harness itself fails. The tool's child also ends
// with it when it fails before exec, and there it is recorded like any exit status of the tool, so
// launch() looks for the "harness: " text in the log as well.
constexpr int kHarnessFailure = 125;
// A guard against a run that hangs, not a time limit: a whole host under a sanitizer on a busy
// machine takes well over a minute.
constexpr unsigned kRunSeconds = 240;

// Which layered tree `path` is in ("etc" for "/etc/os-release"), or empty.
std::string layerOf(const std::string& path) {
    for (const char* tree : kLayered) {
        std::string top = std::string("/") + tree;
        // The slash keeps "/etcetera" from counting as part of "etc". The test is on the text
        // alone: links and ".." are not resolved.
        if (path == top || path.starts_with(top + "/")) return tree;
    }
    return {};
}

// Where scratch directories go: TMPDIR where the overlay options can name it and it is outside
// the layered trees, else /tmp.
std::string scratchBase() {
    // Commas, colons and backslashes have a meaning of their own in overlay mount options, where
    // the scratch path is pasted in unescaped. A scratch directory under /etc, /boot or /root
    // would end up beneath the overlay mounted there.
    if (const char* tmp = std::getenv("TMPDIR"); tmp != nullptr && *tmp == '/' &&
                                                 layerOf(tmp).empty() &&
                                                 std::strpbrk(tmp, ",:\\") == nullptr) {
        return tmp;
    }
    return "/tmp";
}

// In the forked namespace process: a harness failure is written to `log` and ends it.
[[noreturn]] void die(int log, const std::string& what) {
    // The "harness: " prefix is what launch() searches the log for. _exit rather than exit, so
    // that this forked copy of the test process runs no exit handlers and does not flush inherited
    // output buffers a second time.
    std::string line = "harness: " + what + "\n";
    (void)!::write(log, line.data(), line.size());
    ::_exit(kHarnessFailure);
}

// Builds the null-terminated array that the exec calls expect. The pointers borrow from `texts`,
// which must outlive the result and stay unchanged while it is in use.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (std::string& text : texts) out.push_back(text.data());
    out.push_back(nullptr);
    return out;
}

// Runs `sh -c command` in `dir` (entered anew, so that a mount over it counts) with the given
// output descriptors and waits; returns the wait status.
int runShell(const std::string& command, const std::string& dir, int out, int err,
             std::vector<std::string>& env) {
    pid_t pid = ::fork();
    if (pid == 0) {
        // 126 and 127 need no telling apart: callers take a nonzero exit status as a failed
        // command.
        if (::chdir(dir.c_str()) != 0) ::_exit(126);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(err, STDERR_FILENO);
        std::vector<std::string> argv = {"sh", "-c", command};
        ::execve("/bin/sh", pointers(argv).data(), pointers(env).data());
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // This is the raw wait status, not an exit code: `exit 1` comes back as 256, so callers must
    // decode it with WIFEXITED and WEXITSTATUS.
    return status;
}

}  // namespace

// What differs between a run of the tool and inspect(). `withSetup` also decides whether the
// output terminal is used, and `dropPrivileges` may be true only when `dropTo_` holds a value,
// because launch() dereferences it.
struct Host::Launch {
    std::string binary;
    std::vector<std::string> argv;  // argv[0] included
    bool withSetup = false;
    bool dropPrivileges = false;
    std::vector<std::string> after;
};

std::vector<std::string> RunResult::logLines() const {
    std::vector<std::string> lines;
    auto isPrefix = [](std::string_view line) {
        // In the pattern a 'd' stands for a digit and every other character for itself. It is 20
        // characters long, the length cut off each matching line below; the two must change
        // together.
        static constexpr std::string_view shape = "dddd/dd/dd dd:dd:dd ";
        if (line.size() < shape.size()) return false;
        for (size_t i = 0; i < shape.size(); ++i) {
            if (shape[i] == 'd' ? !(line[i] >= '0' && line[i] <= '9') : line[i] != shape[i])
                return false;
        }
        return true;
    };
    std::string_view rest = err;
    while (!rest.empty()) {
        size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        // Drops the line together with its newline, so "a\nb\n" gives "a" and "b" and no empty
        // line at the end. Without a final newline the rest is taken whole.
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        if (isPrefix(line)) {
            lines.emplace_back(line.substr(20));
        } else if (!lines.empty()) {
            lines.back().append("\n").append(line);
        } else {
            // The failure does not stop the test. The line is kept as an entry, so unprefixed
            // lines after it are joined to it instead of failing again.
            ADD_FAILURE() << "standard error does not start with a log line: " << err;
            lines.emplace_back(line);
        }
    }
    return lines;
}

// The first obstacle found is the one reported; the later checks run only while `reason` is empty.
// Being root is not enough, since a container may still refuse the mounts, so the last check
// really tries one.
bool Host::available(std::string* why) {
    std::string reason;
    if (::geteuid() != 0) reason = "end-to-end tests need root";
    for (const char* tree : kLayered) {
        struct stat st;
        std::string top = std::string("/") + tree;
        if (reason.empty() && (::stat(top.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) {
            reason = top + " is not a directory on this machine";
        }
    }
    if (reason.empty()) {
        // A trial namespace with one overlay mount.
        std::string dir = scratchBase() + "/tarnwick-probe.XXXXXX";
        if (::mkdtemp(dir.data()) == nullptr) {
            reason = "cannot make a scratch directory";
        } else {
            std::string base = dir;
            ::mkdir((base + "/u").c_str(), 0755);
            ::mkdir((base + "/w").c_str(), 0755);
            // A child does the trial, because unshare and the mount would otherwise change the
            // test process itself.
            pid_t pid = ::fork();
            if (pid == 0) {
                std::string options =
                    "lowerdir=/etc,upperdir=" + base + "/u,workdir=" + base + "/w";
                // The order matters: first a namespace of its own, then private propagation so
                // that the overlay cannot spread to the real machine, and only then the mount over
                // /etc.
                bool ok = ::unshare(CLONE_NEWNS | CLONE_NEWUTS) == 0 &&
                          ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                          ::mount("overlay", "/etc", "overlay", 0, options.c_str()) == 0;
                ::_exit(ok ? 0 : 1);
            }
            int status = 0;
            ::waitpid(pid, &status, 0);
            std::error_code ignored;
            fs::remove_all(base, ignored);
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                reason = "cannot make mount namespaces with overlay mounts here";
            }
        }
    }
    // On success `why` is set to the empty string, so an old text in it does not survive.
    if (why != nullptr) *why = reason;
    return reason.empty();
}

Host::Host() {
    std::string pattern = scratchBase() + "/tarnwick-e2e.XXXXXX";
    // mkdtemp replaces the X's in place. `scratch_` is set only after it succeeds: an empty
    // `scratch_` tells launch() and the destructor that there is nothing to work with or remove.
    if (::mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp " << pattern << ": " << std::strerror(errno);
        return;
    }
    scratch_ = pattern;
    // Readable by a dropped user, who must reach the fake systemctl and the working directory.
    ::chmod(scratch_.c_str(), 0755);
    workDir_ = scratchPath("work");
    for (const char* dir : {"work", "bin", "out", "upper", "systemctl", "ovl"}) {
        fs::create_directory(scratchPath(dir));
    }
    for (const char* tree : kLayered) fs::create_directory(scratchPath("upper/") + tree);

    // The fake reads its state files anew on each call, so setSystemctl() can change its behaviour
    // between runs without rewriting the script. It records the call before it sleeps, and prints
    // the listing and errors before it kills itself or exits. A signal of 0 means no kill.
    std::string state = scratchPath("systemctl");
    std::string script =
        "#!/bin/sh\n"
        "echo \"$*\" >> '" +
        state +
        "/calls'\n"
        "sleep \"$(cat '" +
        state +
        "/delay')\"\n"
        "cat '" +
        state +
        "/listing'\n"
        "cat '" +
        state +
        "/errors' >&2\n"
        "signal=$(cat '" +
        state +
        "/signal')\n"
        "[ \"$signal\" = 0 ] || kill -s \"$signal\" $$\n"
        "exit \"$(cat '" +
        state + "/status')\"\n";
    putFile(scratchPath("bin/systemctl"), script, 0755);
    // Writable by everyone, because after dropTo() the script appends to it as the other user.
    putFile(state + "/calls", "", 0666);
    // These two calls create the state files that the script reads, so a test that sets nothing
    // gets an empty listing and status 0.
    setSystemctl("");
    setSystemctlErrors("");
}

Host::~Host() {
    if (scratch_.empty()) return;
    std::error_code ignored;
    // The error_code overload reports a failed removal instead of throwing, which would end the
    // process from a destructor.
    fs::remove_all(scratch_, ignored);
}

std::string Host::upperPath(const std::string& path) const {
    EXPECT_FALSE(layerOf(path).empty()) << path << " is not under /etc, /boot or /root";
    // `path` brings its own leading slash: "/etc/a.conf" becomes "<scratch>/upper/etc/a.conf". A
    // path outside the three trees fails the test, but a string is still returned.
    return scratchPath("upper") + path;
}

void Host::putHostFile(const std::string& path, std::string_view content, mode_t mode) {
    std::string target = upperPath(path);
    // This sets the direct parent to mode 0755 even if it existed with another mode. A directory
    // that needs a special mode must therefore be put after the files in it.
    putHostDir(fs::path(path).parent_path().string());
    putFile(target, content, mode);
}

void Host::putHostDir(const std::string& path, mode_t mode) {
    std::string tree = layerOf(path);
    ASSERT_FALSE(tree.empty()) << path << " is not under /etc, /boot or /root";
    fs::path current = scratchPath("upper/") + tree;
    // For "/etc/tw/sub" this is "tw/sub", and the loop makes "tw" and then "tw/sub" in the upper
    // layer. For "/etc" itself it is ".", which creates nothing.
    fs::path relative = fs::path(path).lexically_relative("/" + tree);
    for (const fs::path& part : relative) {
        if (part == ".") continue;
        current /= part;
        if (::mkdir(current.c_str(), 0755) != 0) {
            ASSERT_EQ(errno, EEXIST) << "mkdir " << current;
        }
    }
    // mkdir's mode is cut by the umask, so chmod sets the exact one. Only the last directory gets
    // `mode`; for the root of a tree the argument has no effect.
    if (relative != ".") {
        ASSERT_EQ(::chmod(current.c_str(), mode), 0) << current;
    }
}

void Host::putWorkFile(const std::string& name, std::string_view content, mode_t mode) {
    putFile(workDir_ + "/" + name, content, mode);
}

std::optional<std::string> Host::workFile(const std::string& name) const {
    std::string text;
    // This reads the directory as the test process sees it. What a run wrote to a file system that
    // a setup command mounted over it is not visible here; use afterRun() for that.
    sys::Error error = sys::readFile(workDir_ + "/" + name, text);
    if (error.isNotFound()) return std::nullopt;
    EXPECT_FALSE(error) << error.message();
    return text;
}

std::vector<std::string> Host::workListing() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(workDir_)) {
        names.push_back(entry.path().filename().string());
    }
    // Directory order is unspecified; sorting lets tests compare the whole list.
    std::sort(names.begin(), names.end());
    return names;
}

void Host::setSystemctl(std::string_view listing, int exitStatus, int killSignal,
                        int delaySeconds) {
    std::string state = scratchPath("systemctl");
    putFile(state + "/delay", std::to_string(delaySeconds), 0644);
    putFile(state + "/listing", listing, 0644);
    putFile(state + "/status", std::to_string(exitStatus), 0644);
    putFile(state + "/signal", std::to_string(killSignal), 0644);
}

void Host::setSystemctlErrors(std::string_view text) {
    putFile(scratchPath("systemctl") + "/errors", text, 0644);
}

// Calls add up over all runs of this Host, as nothing empties the file between them. Only text
// ended by a newline counts as a call.
std::vector<std::string> Host::systemctlCalls() const {
    std::vector<std::string> calls;
    std::string text = fileContent(scratchPath("systemctl/calls"));
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        calls.push_back(text.substr(start, end - start));
    }
    return calls;
}

RunResult Host::run(const std::vector<std::string>& args) {
    return runProgram(TARNWICK_BINARY, args);
}

RunResult Host::runProgram(const std::string& binary, const std::vector<std::string>& args) {
    Launch request;
    request.binary = binary;
    request.argv.push_back(programName_);
    request.argv.insert(request.argv.end(), args.begin(), args.end());
    request.withSetup = true;
    request.dropPrivileges = dropTo_.has_value();
    request.after = after_;
    return launch(request);
}

// Setup commands, after-run commands, the terminal and dropTo() do not apply here, but the umask,
// the time zone and the limits set with limit() do.
RunResult Host::inspect(const std::string& shellCommand) {
    Launch request;
    request.binary = "/bin/sh";
    request.argv = {"sh", "-c", shellCommand};
    return launch(request);
}

std::string Host::today() {
    // Asked of `date` inside a launch because the chosen TZ is set only there; the test process
    // may be in another zone.
    RunResult result = inspect("date +%Y-%m-%d");
    EXPECT_EQ(result.status, 0) << result.err;
    if (!result.out.empty() && result.out.back() == '\n') result.out.pop_back();
    return result.out;
}

// Three processes take part: the test process, a namespace process that mounts, sets up and waits,
// and the tool as its child. Results come back through files in out/, whose names are the same for
// every launch, so launches of one Host must not overlap.
RunResult Host::launch(const Launch& request) {
    RunResult result;
    if (scratch_.empty()) return result;
    if (request.dropPrivileges) {
        // Only the directory changes owner. Files put into it earlier keep theirs.
        EXPECT_EQ(::chown(workDir_.c_str(), dropTo_->first, dropTo_->second), 0) << workDir_;
    }
    // Overlay work directories must be empty at mount time: fresh ones for every launch.
    std::string ovl = scratchPath("ovl/") + std::to_string(mounts_++);
    fs::create_directory(ovl);
    for (const char* tree : kLayered) fs::create_directory(ovl + "/" + tree);

    std::string outPath = scratchPath("out/stdout"), errPath = scratchPath("out/stderr");
    std::string afterPath = scratchPath("out/after"), logPath = scratchPath("out/harness");
    std::string statusPath = scratchPath("out/status");
    std::vector<std::string> env = {
        "PATH=" + scratchPath("bin") +
            ":/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
        "TZ=" + timeZone_};
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
    }
    // A copy, because `request` is const and pointers() needs writable strings.
    std::vector<std::string> argv = request.argv;

    pid_t pid = ::fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        return result;
    }
    if (pid == 0) {
        // Close-on-exec keeps the harness's descriptors out of the tool and the shell commands;
        // the copies dup2 makes onto 0, 1 and 2 stay open. The files are opened once and shared by
        // the children, so output of successive commands is appended, not overwritten.
        int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
        int log = ::open(logPath.c_str(), flags, 0644);
        int out = ::open(outPath.c_str(), flags, 0644);
        int err = ::open(errPath.c_str(), flags, 0644);
        int after = ::open(afterPath.c_str(), flags, 0644);
        int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (log < 0 || out < 0 || err < 0 || after < 0 || null < 0) ::_exit(kHarnessFailure);
        if (::unshare(CLONE_NEWNS | CLONE_NEWUTS) != 0)
            die(log, "unshare: " + sys::errnoText(errno));
        // Without this, mounts made here could propagate back to the real machine where / is a
        // shared mount.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            die(log, "mount --make-rprivate /: " + sys::errnoText(errno));
        }
        for (const char* tree : kLayered) {
            std::string target = std::string("/") + tree;
            // The lower layer is the real directory that the mount then covers. The upper layer is
            // shared by all launches of this Host, which is how inspect() sees what an earlier run
            // changed.
            std::string options = "lowerdir=" + target + ",upperdir=" + scratchPath("upper/") +
                                  tree + ",workdir=" + ovl + "/" + tree;
            if (::mount("overlay", target.c_str(), "overlay", 0, options.c_str()) != 0) {
                die(log, "mount overlay " + target + ": " + sys::errnoText(errno));
            }
        }
        if (::sethostname(hostName_.data(), hostName_.size()) != 0) {
            die(log, "sethostname: " + sys::errnoText(errno));
        }
        if (::chdir(workDir_.c_str()) != 0) die(log, "chdir: " + sys::errnoText(errno));
        if (request.withSetup) {
            for (const std::string& command : setup_) {
                int status = runShell(command, workDir_, log, log, env);
                if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                    die(log, "setup command failed: " + command);
                }
            }
        }

        // A terminal for standard output: raw, so that what the tool writes arrives unchanged.
        int terminal = -1, terminalSide = -1;
        if (outputTerminal_ && request.withSetup) {
            struct termios raw {};
            ::cfmakeraw(&raw);
            if (::openpty(&terminal, &terminalSide, nullptr, &raw, nullptr) != 0) {
                die(log, "openpty: " + sys::errnoText(errno));
            }
            ::fcntl(terminal, F_SETFD, FD_CLOEXEC);
            ::fcntl(terminalSide, F_SETFD, FD_CLOEXEC);
        }

        pid_t tool = ::fork();
        if (tool == 0) {
            // Again, so that a setup mount over the working directory is the one used.
            if (::chdir(workDir_.c_str()) != 0) die(log, "chdir: " + sys::errnoText(errno));
            ::umask(umask_);
            // Opened before privileges are dropped, so that the binary runs as the other user
            // also where that user may not search the directories holding it (a build tree in a
            // private temporary directory); only the file's own execute bits count.
            const int binary = ::open(request.binary.c_str(), O_PATH | O_CLOEXEC);
            if (binary < 0) die(log, "exec " + request.binary + ": " + sys::errnoText(errno));
            if (request.dropPrivileges) {
                // The user ID goes last: once root is given up, the process may no longer change
                // its groups.
                if (::setgroups(0, nullptr) != 0 ||
                    ::setresgid(dropTo_->second, dropTo_->second, dropTo_->second) != 0 ||
                    ::setresuid(dropTo_->first, dropTo_->first, dropTo_->first) != 0) {
                    die(log, "dropping privileges: " + sys::errnoText(errno));
                }
            }
            // Set late, so that the limits bind little of the harness's own work. Soft and hard
            // limit are equal, so the tool cannot raise its own bound without privileges.
            for (const auto& [resource, value] : limits_) {
                struct rlimit bound = {value, value};
                if (::setrlimit(resource, &bound) != 0) {
                    die(log, "setrlimit: " + sys::errnoText(errno));
                }
            }
            ::dup2(null, STDIN_FILENO);
            ::dup2(terminalSide >= 0 ? terminalSide : out, STDOUT_FILENO);
            ::dup2(err, STDERR_FILENO);
            ::alarm(kRunSeconds);
            ::execveat(binary, "", pointers(argv).data(), pointers(env).data(), AT_EMPTY_PATH);
            // Reached only when exec fails, since a successful one does not return.
            die(log, "exec " + request.binary + ": " + sys::errnoText(errno));
        }
        // The terminal is drained before waiting for the tool: its buffer is small, and a tool
        // blocked on a full one would never exit. This process must close its own copy of the
        // tool's side, or the read would never see the end.
        if (terminal >= 0) {
            // What the terminal received, until the tool's side closes (EIO).
            ::close(terminalSide);
            char buffer[4096];
            for (;;) {
                ssize_t n = ::read(terminal, buffer, sizeof buffer);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                if (::write(out, buffer, static_cast<size_t>(n)) != n) die(log, "write out");
            }
            ::close(terminal);
        }
        int status = 0;
        while (::waitpid(tool, &status, 0) < 0 && errno == EINTR) {
        }
        // The raw wait status travels as decimal text, which leaves this process's own exit status
        // free to report harness failures. A tool that exits with 1 is recorded as "256", and one
        // killed by signal 9 as "9".
        std::string statusText = std::to_string(status);
        int statusFd = ::open(statusPath.c_str(), flags, 0644);
        if (statusFd < 0 || ::write(statusFd, statusText.data(), statusText.size()) < 0) {
            die(log, "cannot record the status");
        }
        // Run before this process exits, while the namespace and its setup mounts still exist. The
        // tool's status is already recorded, so a failing command here does not lose it.
        for (const std::string& command : request.after) {
            int afterStatus = runShell(command, workDir_, after, log, env);
            if (!WIFEXITED(afterStatus) || WEXITSTATUS(afterStatus) != 0) {
                die(log, "after-run command failed: " + command);
            }
        }
        ::_exit(0);
    }

    int monitor = 0;
    while (::waitpid(pid, &monitor, 0) < 0 && errno == EINTR) {
    }
    std::string harnessLog = fileContent(logPath);
    // Both checks are needed: the exit status shows failures in the namespace process, and the log
    // text those in the tool's child before exec, after which the namespace process may still exit
    // with 0.
    if (!WIFEXITED(monitor) || WEXITSTATUS(monitor) != 0 ||
        harnessLog.find("harness: ") != std::string::npos) {
        ADD_FAILURE() << "the harness could not run " << request.binary << ":\n" << harnessLog;
    } else if (!harnessLog.empty()) {
        // Output of setup commands that succeeded: shown, not judged.
        std::cerr << harnessLog;
    }
    std::string statusText = fileContent(statusPath);
    // With no recorded status the result keeps -1 and 0. The file is unlinked below so that the
    // next launch cannot mistake this status for its own.
    if (!statusText.empty()) {
        int status = std::stoi(statusText);
        if (WIFEXITED(status)) {
            result.status = WEXITSTATUS(status);
        } else if (WIFSIGNALED(status)) {
            result.signal = WTERMSIG(status);
        }
    }
    result.out = fileContent(outPath);
    result.err = fileContent(errPath);
    result.after = fileContent(afterPath);
    ::unlink(statusPath.c_str());
    return result;
}

}  // namespace tarnwick::testing
