// The adversary tests' shared pieces: a private mount namespace, direct runs of the binary,
// snapshots of trees, a hostile local user.
#include "adversary.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>

namespace tarnwick::testing::adversary {

namespace fs = std::filesystem;

// Runs the tool as a child process and records file trees so that two states can be compared. A
// PrivateMounts object has to exist before mountTmpfs() or privateSysconfig() is called, since
// these mount into whatever namespace the process is in. Snapshots from before and after a run go
// to changedPaths(), and describe() turns one into text. A HostileUser exchanges names from its
// own process until it is destroyed, so runTool() can run meanwhile. Setup errors are kept as
// text, in failure_ or in a returned string that is empty on success.
bool isApplyTemporary(std::string_view name) {
    // ".tarnwick-" and what makes the name unique (six characters of mkstemp's, or the process
    // id and a random part).
    return name.starts_with(".tarnwick-");
}

PrivateMounts::PrivateMounts() {
    // This descriptor is the way back: the destructor hands it to setns(), so it must be opened
    // before unshare() moves the process.
    original_ = ::open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC);
    if (original_ < 0) {
        failure_ = std::string("open /proc/self/ns/mnt: ") + std::strerror(errno);
        return;
    }
    if (::unshare(CLONE_NEWNS) != 0) {
        failure_ = std::string("unshare: ") + std::strerror(errno);
        ::close(original_);
        // With no new namespace there is nothing to leave, and -1 makes the destructor return at
        // once.
        original_ = -1;
        return;
    }
    // A new namespace starts with the propagation settings of the old one, so under a shared "/"
    // later mounts would also appear outside. If this call fails, original_ stays open and the
    // destructor still switches back.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        failure_ = std::string("mount --make-rprivate /: ") + std::strerror(errno);
    }
}

PrivateMounts::~PrivateMounts() {
    if (original_ < 0) return;
    // The namespace and its mounts go with the last reference to it, which is this process.
    if (::setns(original_, CLONE_NEWNS) != 0) std::abort();
    ::close(original_);
}

std::string mountTmpfs(const std::string& dir, const std::string& options) {
    std::error_code ignored;
    // An error here is dropped because mounting on a missing directory fails too, and that failure
    // is reported.
    fs::create_directories(dir, ignored);
    if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.empty() ? nullptr : options.c_str()) !=
        0) {
        return "mount tmpfs " + dir + ": " + std::strerror(errno);
    }
    return {};
}

// Puts a writable overlay over /etc, then an empty tmpfs over /etc/sysconfig. The order matters:
// mountTmpfs() may create /etc/sysconfig, and with the overlay in place that lands in the upper
// layer, not in the real /etc.
std::string privateSysconfig(const std::string& scratch) {
    const std::string layers = scratch + "/etc-layers";
    // Overlayfs needs its upper and work directories on one filesystem, which this tmpfs provides
    // for both.
    if (std::string error = mountTmpfs(layers); !error.empty()) return error;
    fs::create_directories(layers + "/upper");
    fs::create_directories(layers + "/work");
    const std::string options =
        "lowerdir=/etc,upperdir=" + layers + "/upper,workdir=" + layers + "/work";
    if (::mount("overlay", "/etc", "overlay", 0, options.c_str()) != 0) {
        return std::string("mount overlay /etc: ") + std::strerror(errno);
    }
    return mountTmpfs("/etc/sysconfig", "mode=0755");
}

namespace {

// Reads by explicit offset because a child writing through a duplicate of the descriptor has moved
// the shared file position to the end, where read() would find nothing. A read error ends the loop
// like end of file, keeping what was read.
std::string readAll(int fd) {
    std::string out;
    char buffer[65536];
    ssize_t n;
    off_t offset = 0;
    while ((n = ::pread(fd, buffer, sizeof buffer, offset)) > 0) {
        out.append(buffer, static_cast<size_t>(n));
        offset += n;
    }
    return out;
}

}  // namespace

ToolRun runTool(const std::vector<std::string>& args, const std::string& dir,
                std::optional<std::chrono::microseconds> killAfter) {
    ToolRun run;
    // Memory files take output of any length without a reader, so the parent can wait first and
    // read afterwards; a full pipe would block the child.
    int out = ::memfd_create("out", MFD_CLOEXEC);
    int err = ::memfd_create("err", MFD_CLOEXEC);
    std::vector<std::string> argv = {"tarnwick"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "TZ=UTC"};
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
    }
    // The pointers are taken once argv and env are complete, as a later push_back could move the
    // strings they point into.
    std::vector<char*> argp, envp;
    for (std::string& a : argv) argp.push_back(a.data());
    argp.push_back(nullptr);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = ::fork();
    // Exit status 126 means that the setup before the exec failed, 127 that the exec itself did.
    if (pid == 0) {
        ::umask(022);
        ::alarm(60);  // a run that hangs ends by SIGALRM, which survives the exec
        int null = ::open("/dev/null", O_RDONLY);
        if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 ||
            ::chdir(dir.c_str()) != 0) {
            ::_exit(126);
        }
        ::execve(TARNWICK_BINARY, argp.data(), envp.data());
        ::_exit(127);
    }
    if (pid > 0 && killAfter) {
        // Splits microseconds into seconds and nanoseconds: 1,500,000 gives 1 s and 500,000 * 1000
        // = 500,000,000 ns.
        struct timespec wait = {
            static_cast<time_t>(killAfter->count() / 1000000),
            static_cast<long>(killAfter->count() % 1000000) * 1000,
        };
        // nanosleep() writes the time left back into `wait`, so an interrupted sleep resumes
        // instead of starting over.
        while (::nanosleep(&wait, &wait) != 0 && errno == EINTR) {
        }
        ::kill(pid, SIGKILL);  // still a zombie at worst: the pid is not reused before the wait
    }
    int status = 0;
    while (pid > 0 && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child that finished before the SIGKILL still reports its own exit status here. After a
    // failed fork neither field is set.
    if (pid > 0 && WIFEXITED(status)) run.status = WEXITSTATUS(status);
    if (pid > 0 && WIFSIGNALED(status)) run.signal = WTERMSIG(status);
    run.out = readAll(out);
    run.err = readAll(err);
    ::close(out);
    ::close(err);
    return run;
}

namespace {

void walk(const std::string& path, Snapshot& snap) {
    struct stat st {};
    // lstat() describes a symbolic link itself, so the walk never descends through one. A path
    // that cannot be examined gets no entry.
    if (::lstat(path.c_str(), &st) != 0) return;
    Node node;
    // Keeps the permission bits with setuid, setgid and sticky, and drops the file type: 0100644
    // becomes 0644.
    node.mode = st.st_mode & 07777;
    node.uid = st.st_uid;
    node.gid = st.st_gid;
    node.inode = st.st_ino;
    if (S_ISDIR(st.st_mode)) {
        node.kind = 'd';
    } else if (S_ISREG(st.st_mode)) {
        node.kind = 'f';
        // O_NOFOLLOW makes the open fail if a link has taken the file's place since lstat(); the
        // entry then stays with empty data.
        int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            node.data = readAll(fd);
            ::close(fd);
        }
    } else if (S_ISLNK(st.st_mode)) {
        node.kind = 'l';
        char target[4096];
        ssize_t n = ::readlink(path.c_str(), target, sizeof target);
        // readlink() adds no terminating zero, so the length has to come from its result.
        if (n > 0) node.data.assign(target, static_cast<size_t>(n));
    } else {
        node.kind = 'o';
    }
    snap[path] = node;
    if (node.kind != 'd') return;
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return;
    // Names are gathered and the directory closed before recursing, so a deep tree does not hold
    // one descriptor per level.
    std::vector<std::string> names;
    while (struct dirent* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(dir);
    for (const std::string& name : names) walk(path + "/" + name, snap);
}

}  // namespace

Snapshot snapshot(const std::vector<std::string>& roots) {
    Snapshot snap;
    for (const std::string& root : roots) walk(root, snap);
    return snap;
}

// Returns the sorted union of paths removed, altered or added. With a and b before, and an altered
// b and a new c after, the result is a, b, c.
std::vector<std::string> changedPaths(const Snapshot& before, const Snapshot& after) {
    std::set<std::string> changed;
    for (const auto& [path, node] : before) {
        auto found = after.find(path);
        if (found == after.end() || !(found->second == node)) changed.insert(path);
    }
    for (const auto& [path, node] : after) {
        if (!before.contains(path)) changed.insert(path);
    }
    return {changed.begin(), changed.end()};
}

HostileUser::HostileUser(uid_t uid, gid_t gid, const std::string& dir, std::vector<Swap> swaps) {
    // The mapping is shared so that the parent sees the child's count; ordinary memory would be
    // copied at the fork.
    void* shared = ::mmap(nullptr, sizeof(std::atomic<long>), PROT_READ | PROT_WRITE,
                          MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) {
        failure_ = std::string("mmap: ") + std::strerror(errno);
        return;
    }
    count_ = shared;
    auto* count = new (shared) std::atomic<long>(0);
    pid_ = ::fork();
    if (pid_ < 0) {
        failure_ = std::string("fork: ") + std::strerror(errno);
        return;
    }
    if (pid_ > 0) return;
    // Groups are dropped before the user id, because without root's privileges the process could
    // no longer change them. An empty swap list must also stop here, as the loop below divides by
    // its size. The parent is not told of an exit here; swapped() just stays 0.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 ||
        ::setresuid(uid, uid, uid) != 0 || ::chdir(dir.c_str()) != 0 || swaps.empty()) {
        ::_exit(1);
    }
    for (std::size_t n = 0;; n = (n + 1) % swaps.size()) {
        // RENAME_EXCHANGE trades two existing names atomically, so neither is ever missing. The
        // names are relative to `dir`, the child's working directory. With a single pair, every
        // second success restores the first arrangement.
        if (::renameat2(AT_FDCWD, swaps[n].name.c_str(), AT_FDCWD, swaps[n].with.c_str(),
                        RENAME_EXCHANGE) == 0) {
            count->fetch_add(1, std::memory_order_relaxed);
        }
    }
}

HostileUser::~HostileUser() {
    // A failed fork leaves pid_ at -1, and kill() with -1 would signal every process it may reach.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (count_ != nullptr) ::munmap(count_, sizeof(std::atomic<long>));
}

long HostileUser::swapped() const {
    return count_ == nullptr ? 0 : static_cast<std::atomic<long>*>(count_)->load();
}

std::string printable(std::string_view text) {
    std::string out;
    for (char c : text) {
        // Where char is signed, bytes from 0x80 up would be negative and pass the `< 0x20` test;
        // as unsigned they are copied unchanged, which keeps UTF-8 text readable.
        auto byte = static_cast<unsigned char>(c);
        if (c == '\n') {
            out += "\\n";
        } else if (byte < 0x20 || byte == 0x7f) {
            static constexpr char hex[] = "0123456789abcdef";
            out += "\\x";
            // The high four bits, then the low four: 0x1b gives 1 and 11, written "\x1b".
            out += hex[byte >> 4];
            out += hex[byte & 15];
        } else {
            out += c;
        }
    }
    return out;
}

std::string describe(const Snapshot& snap) {
    std::string out;
    for (const auto& [path, node] : snap) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(node.mode));
        out += "  " + path + "  " + node.kind + " " + mode + " " + std::to_string(node.uid) + ":" +
               std::to_string(node.gid) + " ino " + std::to_string(node.inode);
        if (node.kind == 'l') out += " -> " + printable(node.data);
        if (node.kind == 'f') {
            // The cut counts raw bytes before escaping, so the quoted text can be longer than 40
            // characters.
            out += " \"" + printable(node.data.substr(0, 40)) + "\"";
            if (node.data.size() > 40) out += "...";
        }
        out += "\n";
    }
    return out;
}

}  // namespace tarnwick::testing::adversary
