// The shared helpers of the unit tests.
#include "support/support.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "sys/file.h"
#include "sys/log.h"

namespace tarnwick::testing {

namespace fs = std::filesystem;

// On failure path_ stays empty, which tells the destructor that there is nothing to remove.
TempDir::TempDir() {
    // temp_directory_path() is TMPDIR when set, else /tmp.
    std::string pattern = (fs::temp_directory_path() / "tarnwick-test.XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs the string's own writable buffer, and
    // `pattern` holds the real name afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp " << pattern << ": " << std::strerror(errno);
        return;
    }
    path_ = pattern;
    // mkdtemp creates the directory with mode 0700, which would keep other users out.
    fs::permissions(path_, fs::perms(0755));
}

// Every file system call here takes an error_code, because an exception leaving a destructor would
// end the test program.
TempDir::~TempDir() {
    if (path_.empty()) return;
    std::error_code ignored;
    // Directories left with mode 0 cannot be entered for removal.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    // The iterator yields a directory before it descends on the next increment, so permissions
    // added in the loop body are in place in time for the descent.
    for (auto it = fs::recursive_directory_iterator(
             path_, fs::directory_options::skip_permission_denied, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        // is_directory follows links, so without the second test a link to a directory outside
        // would have its target's mode changed.
        if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        }
    }
    fs::remove_all(path_, ignored);
}

std::string TempDir::operator/(std::string_view name) const {
    return path_ + "/" + std::string(name);
}

WorkDir::WorkDir() : previous_(fs::current_path().string()) {
    fs::current_path(path());
}

// This body runs before ~TempDir, so the process has left the directory by the time it is removed.
WorkDir::~WorkDir() {
    fs::current_path(previous_);
}

// umask sets the new mask and returns the old one in a single call. The mask belongs to the whole
// process, so other threads see the change too.
ScopedUmask::ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}

ScopedUmask::~ScopedUmask() {
    ::umask(previous_);
}

std::string putFile(const std::string& path, std::string_view content, mode_t mode) {
    fs::path parent = fs::path(path).parent_path();
    std::error_code error;
    // A bare file name has an empty parent, meaning the working directory, and there is nothing to
    // create.
    if (!parent.empty()) fs::create_directories(parent, error);
    EXPECT_FALSE(error) << "mkdir " << parent << ": " << error.message();
    sys::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd.valid()) {
        ADD_FAILURE() << "open " << path << ": " << std::strerror(errno);
        return path;
    }
    if (sys::Error failed = sys::writeAll(fd.get(), content, path)) {
        ADD_FAILURE() << failed.message();
    }
    // The mode given to open is cut by the mask and ignored for a file that already exists; fchmod
    // sets the exact bits in both cases.
    EXPECT_EQ(::fchmod(fd.get(), mode), 0) << "chmod " << path;
    EXPECT_FALSE(fd.close(path)) << "close " << path;
    return path;
}

std::string writtenTo(const std::function<void(int fd)>& write) {
    sys::UniqueFd fd(::memfd_create("written", MFD_CLOEXEC));
    EXPECT_TRUE(fd.valid());
    write(fd.get());
    std::string text;
    // Opening the /proc path gives a new file description that starts at offset 0, so the writer's
    // position at the end does not matter.
    EXPECT_FALSE(sys::readFile("/proc/self/fd/" + std::to_string(fd.get()), text));
    return text;
}

std::string fileContent(const std::string& path) {
    std::string out;
    (void)sys::readFile(path, out);
    return out;
}

int modeOf(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return -1;
    return static_cast<int>(st.st_mode & 07777);
}

bool isSymlink(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::vector<std::string> namesIn(const std::string& dir) {
    std::vector<std::string> out;
    // The iterator leaves out "." and ".." and has no defined order, hence the sort. It throws
    // when `dir` cannot be opened.
    for (const auto& entry : fs::directory_iterator(dir)) {
        out.push_back(entry.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

void makeTree(const std::vector<std::string>& entries) {
    for (const std::string& entry : entries) {
        // Links are recognised first, so a target may contain "=", but a file's text must not
        // contain " -> ". In "l -> source" the arrow is at 1, and the target starts at 1 + 4 = 5.
        if (size_t arrow = entry.find(" -> "); arrow != std::string::npos) {
            const std::string name = entry.substr(0, arrow);
            EXPECT_EQ(::symlink(entry.substr(arrow + 4).c_str(), name.c_str()), 0)
                << "symlink " << entry << ": " << std::strerror(errno);
            continue;
        }
        const size_t equals = entry.find('=');
        std::string name = entry.substr(0, equals);
        mode_t mode = equals == std::string::npos ? 0755 : 0644;
        // For "d/ 0700" the space is at 2: the rest is read as octal and the name shrinks to "d/".
        // A name therefore cannot contain a space itself.
        if (size_t space = name.find(' '); space != std::string::npos) {
            mode = static_cast<mode_t>(std::stoul(name.substr(space + 1), nullptr, 8));
            name.resize(space);
        }
        if (equals != std::string::npos) {
            putFile(name, entry.substr(equals + 1), mode);
        } else {
            EXPECT_TRUE(name.ends_with('/')) << "not a tree entry: " << entry;
            // mkdir's mode is subject to the mask, so chmod sets the final one. Missing parents
            // are not created, so they must come earlier in the list.
            EXPECT_EQ(::mkdir(name.c_str(), 0700), 0)
                << "mkdir " << name << ": " << std::strerror(errno);
            EXPECT_EQ(::chmod(name.c_str(), mode), 0) << "chmod " << name;
        }
    }
}

namespace {

// `dir` is the path used for access, while `prefix` is the part shown, relative to where the
// listing began. Each directory comes right before its contents, the order makeTree needs.
void listTree(const std::string& dir, const std::string& prefix, std::vector<std::string>& out) {
    for (const std::string& name : namesIn(dir)) {
        const std::string path = dir + "/" + name;
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) continue;
        const mode_t mode = st.st_mode & 07777;
        char octal[8];
        std::snprintf(octal, sizeof octal, " %04o", static_cast<unsigned>(mode));
        if (S_ISLNK(st.st_mode)) {
            out.push_back(prefix + name + " -> " + fs::read_symlink(path).string());
        } else if (S_ISDIR(st.st_mode)) {
            // The default modes are left out, as in makeTree's entries, so a plain tree compares
            // equal to the text it was built from.
            out.push_back(prefix + name + "/" + (mode == 0755 ? "" : octal));
            listTree(path, prefix + name + "/", out);
        } else if (S_ISREG(st.st_mode)) {
            out.push_back(prefix + name + (mode == 0644 ? "" : octal) + "=" + fileContent(path));
        } else {
            out.push_back(prefix + name + " (special)");
        }
    }
}

}  // namespace

std::vector<std::string> treeOf(const std::string& dir) {
    std::vector<std::string> out;
    listTree(dir, "", out);
    return out;
}

std::string atWorkDir(std::string_view text) {
    const std::string real = fs::canonical(".").string();
    std::string out;
    for (char c : text) {
        if (c == '@') {
            out += real;
        } else {
            out += c;
        }
    }
    return out;
}

std::vector<std::string> logOf(const std::function<void()>& run, std::string_view skipped) {
    sys::LogCapture log;
    run();
    std::vector<std::string> lines;
    for (const std::string& line : log.lines()) {
        // Every string starts with the empty string, so without the first test an empty `skipped`
        // would drop all lines.
        if (skipped.empty() || !line.starts_with(skipped)) lines.push_back(line);
    }
    return lines;
}

// Failures to start come back as text, so they show up in the caller's comparison. Test failures
// recorded inside `body` stay in the child's memory; only the returned string reaches the parent.
std::string inChild(const std::function<std::string()>& body) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return "pipe failed";
    pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return "fork failed";
    }
    if (pid == 0) {
        ::close(fds[0]);
        std::string report = body();
        (void)sys::writeAll(fds[1], report, "pipe");
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string report;
    char buffer[4096];
    ssize_t n;
    // The loop ends once every write end is closed, which is why the parent closes its own first.
    // Reading comes before waitpid because a child with a report larger than the pipe's buffer
    // blocks until someone reads.
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) {
        report.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    ::waitpid(pid, nullptr, 0);
    return report;
}

}  // namespace tarnwick::testing
