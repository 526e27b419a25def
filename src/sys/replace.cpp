// The one place where tarnwick puts a file's content at a path: the atomic file, the temporary
// file in flight, and the policies of replacing, rewriting, creating and copying a file.
#include "sys/replace.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <optional>
#include <utility>

#include "sys/internal.h"

namespace tarnwick::sys {

// ---------------------------------------------------------------------------------------------
// The temporary file in flight

namespace {

// Process state, like the logger's: the temporary file that a fatal error or an interruption
// must still remove. The path is copied into a fixed buffer, so that a signal handler neither
// allocates nor follows a pointer that may move.
char inFlightPath[PATH_MAX];
volatile sig_atomic_t inFlight = 0;

constexpr int kInterruptions[] = {SIGINT, SIGTERM, SIGHUP};

void onInterruption(int signal) {
    removeInFlight();
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    ::sigaction(signal, &fallback, nullptr);
    // Still blocked while the handler runs: the signal ends the process as it returns.
    ::raise(signal);
}

void installInterruptionHandlers() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    struct sigaction action {};
    action.sa_handler = onInterruption;
    ::sigemptyset(&action.sa_mask);
    for (int signal : kInterruptions) ::sigaddset(&action.sa_mask, signal);
    for (int signal : kInterruptions) {
        struct sigaction previous {};
        ::sigaction(signal, nullptr, &previous);
        // An ignored signal (nohup) stays ignored.
        if (previous.sa_handler == SIG_DFL) ::sigaction(signal, &action, nullptr);
    }
}

// Keeps the interruptions waiting while the temporary file and its registration change
// together.
class InterruptionsHeld {
  public:
    InterruptionsHeld() {
        sigset_t held;
        ::sigemptyset(&held);
        for (int signal : kInterruptions) ::sigaddset(&held, signal);
        ::pthread_sigmask(SIG_BLOCK, &held, &previous_);
    }
    ~InterruptionsHeld() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    InterruptionsHeld(const InterruptionsHeld&) = delete;
    InterruptionsHeld& operator=(const InterruptionsHeld&) = delete;

  private:
    sigset_t previous_;
};

}  // namespace

void removeInFlight() {
    if (inFlight) ::unlink(inFlightPath);
}

// ---------------------------------------------------------------------------------------------
// AtomicFile

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : path_(std::move(other.path_)),
      tempPath_(std::exchange(other.tempPath_, {})),
      fd_(std::move(other.fd_)) {}

AtomicFile& AtomicFile::operator=(AtomicFile&& other) noexcept {
    if (this != &other) {
        discard();
        path_ = std::move(other.path_);
        tempPath_ = std::exchange(other.tempPath_, {});
        fd_ = std::move(other.fd_);
    }
    return *this;
}

AtomicFile::~AtomicFile() {
    discard();
}

void AtomicFile::discard() {
    fd_ = UniqueFd();
    if (tempPath_.empty()) return;
    // Removed before it is forgotten: an interruption in between finds nothing left to do.
    ::unlink(tempPath_.c_str());
    inFlight = 0;
    tempPath_.clear();
}

Error AtomicFile::create(const std::string& path, AtomicFile& out) {
    out.discard();
    if (holdsNul(path)) return Error::fromErrno("open", path, EINVAL);
    if (path.empty()) return Error::fromErrno("open", path, ENOENT);
    // A short fixed stem fits beside a name of any valid length, and its leading dot keeps a
    // leftover out of patterns such as *.conf.
    size_t slash = path.rfind('/');
    std::string temp = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) +
                       ".tarnwick-XXXXXX";
    installInterruptionHandlers();
    InterruptionsHeld held;
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return Error::fromErrno("open", path, errno);
    if (temp.size() < sizeof inFlightPath) {
        std::memcpy(inFlightPath, temp.c_str(), temp.size() + 1);
        inFlight = 1;
    }
    out.path_ = path;
    out.tempPath_ = std::move(temp);
    out.fd_ = UniqueFd(fd);
    return {};
}

Error AtomicFile::write(std::string_view chunk) {
    return writeAll(fd_.get(), chunk, path_);
}

Error AtomicFile::setMode(mode_t mode) {
    if (::fchmod(fd_.get(), mode) != 0) return Error::fromErrno("chmod", path_, errno);
    return {};
}

Error AtomicFile::setOwner(uid_t owner, gid_t group) {
    if (::fchown(fd_.get(), owner, group) != 0) return Error::fromErrno("chown", path_, errno);
    return {};
}

Error AtomicFile::status(struct stat& out) const {
    if (::fstat(fd_.get(), &out) != 0) return Error::fromErrno("stat", path_, errno);
    return {};
}

Error AtomicFile::finish() {
    if (::fsync(fd_.get()) != 0) return Error::fromErrno("sync", path_, errno);
    return fd_.close(path_);
}

namespace {

// Makes a new name in the directory of `path` durable. The file is already in place, so a
// failure here has nothing left to undo and is not reported.
void syncDirectoryOf(const std::string& path) {
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    UniqueFd dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dirFd.valid()) ::fsync(dirFd.get());
}

}  // namespace

Error AtomicFile::commit() {
    if (Error error = finish()) return error;
    if (::rename(tempPath_.c_str(), path_.c_str()) != 0) {
        return Error::fromErrno("rename", path_, errno);
    }
    inFlight = 0;
    tempPath_.clear();
    syncDirectoryOf(path_);
    return {};
}

Error AtomicFile::commitNew() {
    if (Error error = finish()) return error;
    if (::renameat2(AT_FDCWD, tempPath_.c_str(), AT_FDCWD, path_.c_str(), RENAME_NOREPLACE) != 0) {
        // A file system without the flag: a hard link takes a free name just as atomically.
        if (errno != EINVAL || ::link(tempPath_.c_str(), path_.c_str()) != 0) {
            return Error::fromErrno("open", path_, errno);
        }
        discard();
    }
    inFlight = 0;
    tempPath_.clear();
    syncDirectoryOf(path_);
    return {};
}

// ---------------------------------------------------------------------------------------------
// Policies

namespace {

// Writes to a file open in place.
class InPlace final : public Output {
  public:
    InPlace(int fd, const std::string& path) : fd_(fd), path_(path) {}
    Error write(std::string_view chunk) override { return writeAll(fd_, chunk, path_); }

  private:
    int fd_;
    const std::string& path_;
};

// What a replacement gives the file: an exact mode, with the running user as its owner; or
// (nullopt) the mode, owner and group of the file it replaces.
using GivenMode = std::optional<mode_t>;

bool refused(const Error& error) {
    return error.code() == EACCES || error.code() == EPERM || error.code() == EROFS;
}

// Opens what is at `path` for writing, which meets exactly the refusals that writing it would
// (a directory, a path through a file, no permission); `present` stays invalid when nothing
// is there. O_NONBLOCK keeps a FIFO from blocking.
Error openPresent(const std::string& path, UniqueFd& present, struct stat& st) {
    if (holdsNul(path)) return Error::fromErrno("open", path, EINVAL);
    if (path.empty()) return Error::fromErrno("open", path, ENOENT);
    int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? Error() : Error::fromErrno("open", path, errno);
    present = UniqueFd(fd);
    if (::fstat(fd, &st) != 0) return Error::fromErrno("stat", path, errno);
    return {};
}

// The content written over the old one, for the few places where a rename cannot be used.
Error writeInPlace(UniqueFd& present, const struct stat& st, const std::string& path,
                   const Content& content, GivenMode mode) {
    if (mode) {
        // Whoever owned the old file must not be able to rewrite what was just restored.
        uid_t owner = ::geteuid();
        gid_t group = ::getegid();
        if ((st.st_uid != owner || st.st_gid != group) &&
            ::fchown(present.get(), owner, group) != 0) {
            return Error::fromErrno("chown", path, errno);
        }
    }
    if (S_ISREG(st.st_mode) && ::ftruncate(present.get(), 0) != 0) {
        return Error::fromErrno("open", path, errno);
    }
    InPlace out(present.get(), path);
    if (Error error = content(out)) return error;
    if (mode && ::fchmod(present.get(), *mode) != 0) return Error::fromErrno("chmod", path, errno);
    return present.close(path);
}

// Replaces the file at `path` (open as `present`, or missing) as a whole; where the directory,
// the old file's owner or a mount point refuses that, it is written in place.
Error replaceWhole(const std::string& path, UniqueFd& present, const struct stat& st,
                   const Content& content, GivenMode mode) {
    AtomicFile file;
    if (Error error = AtomicFile::create(path, file)) {
        if (refused(error) && present.valid())
            return writeInPlace(present, st, path, content, mode);
        return error;
    }
    if (!mode && present.valid()) {
        struct stat own;
        if (Error error = file.status(own)) return error;
        if (own.st_uid != st.st_uid || own.st_gid != st.st_gid) {
            if (Error error = file.setOwner(st.st_uid, st.st_gid)) {
                if (error.code() != EPERM) return error;
                file = AtomicFile();
                return writeInPlace(present, st, path, content, mode);
            }
        }
    }
    if (Error error = content(file)) return error;
    if (Error error = file.setMode(mode ? *mode : st.st_mode & 07777)) return error;
    if (Error error = file.commit()) {
        // A mount point (a file bound onto its path) cannot be renamed over, nor can a file of
        // another owner in a sticky directory.
        if ((error.code() == EBUSY || refused(error)) && present.valid()) {
            file = AtomicFile();
            return writeInPlace(present, st, path, content, mode);
        }
        return error;
    }
    return {};
}

}  // namespace

Error replaceFile(const std::string& path, std::string_view data, mode_t mode) {
    UniqueFd present;
    struct stat st {};
    if (Error error = openPresent(path, present, st)) return error;
    return replaceWhole(
        path, present, st, [data](Output& out) { return out.write(data); }, mode);
}

Error rewriteFile(const std::string& path, const Content& content) {
    UniqueFd present;
    struct stat st {};
    if (Error error = openPresent(path, present, st)) return error;
    if (!present.valid()) return createFile(path, content);
    // A rename would change what the file is: a link would become a file of its own, other
    // hard links would keep the old content, a device or FIFO would become a file.
    struct stat link;
    if (::lstat(path.c_str(), &link) != 0) return Error::fromErrno("stat", path, errno);
    if (S_ISLNK(link.st_mode) || !S_ISREG(st.st_mode) || st.st_nlink > 1) {
        return writeInPlace(present, st, path, content, std::nullopt);
    }
    return replaceWhole(path, present, st, content, std::nullopt);
}

Error createFile(const std::string& path, const Content& content) {
    AtomicFile file;
    if (Error error = AtomicFile::create(path, file)) return error;
    if (Error error = content(file)) return error;
    return file.commitNew();
}

Error copyFile(const std::string& source, const std::string& destination, bool intoOwnCopy) {
    UniqueFd in;
    struct stat status;
    if (Error error = openForReading(source, in, status)) return error;
    // A taken name is known without copying anything; the commit checks again.
    struct stat taken;
    if (!intoOwnCopy && !holdsNul(destination) && ::lstat(destination.c_str(), &taken) == 0) {
        return Error::fromErrno("open", destination, EEXIST);
    }
    AtomicFile out;
    if (Error error = AtomicFile::create(destination, out)) return error;

    std::array<char, 64 * 1024> buffer;
    for (;;) {
        ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return Error::fromErrno("read", source, errno);
        }
        if (n == 0) break;
        if (Error error = out.write(std::string_view(buffer.data(), static_cast<size_t>(n)))) {
            return error;
        }
    }

    struct stat own;
    if (Error error = out.status(own)) return error;
    mode_t bits = status.st_mode & 07777;
    // A copy that another owner's set-user-ID or set-group-ID program would run as its creator
    // (root) is a privilege it never had: those bits only go with the source's owner and group.
    if (status.st_uid != own.st_uid || status.st_gid != own.st_gid)
        bits &= ~mode_t{S_ISUID | S_ISGID};
    if (Error error = out.setMode(bits)) return error;
    return intoOwnCopy ? out.commit() : out.commitNew();
}

}  // namespace tarnwick::sys
