// The one place where tarnwick puts a file's content at a path: the atomic file, the temporary
// file in flight, and the policies of replacing, rewriting, creating and copying a file.
#include "sys/replace.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "sys/internal.h"

namespace tarnwick::sys {

// ---------------------------------------------------------------------------------------------
// The temporary file in flight

namespace {

// Process state, like the logger's: the temporary files that a fatal error or an interruption
// must still remove, one slot each (an empty slot is free). It changes only while the
// interruptions are held, so that the handler, which only reads it, never sees it half-changed.
std::vector<std::string>& temporaries() {
    static auto* slots = new std::vector<std::string>();  // never destroyed: a handler may run
    return *slots;
}
std::vector<size_t>& freeSlots() {
    static auto* slots = new std::vector<size_t>();
    return *slots;
}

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
    for (const std::string& path : temporaries()) {
        if (!path.empty()) ::unlink(path.c_str());
    }
}

namespace {

// Registers a temporary file; called with the interruptions held.
size_t registerTemporary(const std::string& path) {
    std::vector<std::string>& slots = temporaries();
    if (freeSlots().empty()) {
        slots.push_back(path);
        return slots.size() - 1;
    }
    size_t slot = freeSlots().back();
    freeSlots().pop_back();
    slots[slot] = path;
    return slot;
}

// Forgets a temporary file that is gone or committed.
void forgetTemporary(size_t slot) {
    InterruptionsHeld held;
    temporaries()[slot].clear();
    freeSlots().push_back(slot);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// AtomicFile

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : path_(std::move(other.path_)),
      tempPath_(std::exchange(other.tempPath_, {})),
      slot_(other.slot_),
      fd_(std::move(other.fd_)) {}

AtomicFile& AtomicFile::operator=(AtomicFile&& other) noexcept {
    if (this != &other) {
        discard();
        path_ = std::move(other.path_);
        tempPath_ = std::exchange(other.tempPath_, {});
        slot_ = other.slot_;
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
    forget();
}

void AtomicFile::forget() {
    forgetTemporary(slot_);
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
    out.slot_ = registerTemporary(temp);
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

Error AtomicFile::close() {
    return fd_.close(path_);
}

namespace {

std::string directoryOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// Makes a new name in the directory of `path` durable. The file is already in place, so a
// failure here has nothing left to undo and is not reported.
void syncDirectoryOf(const std::string& path) {
    UniqueFd dirFd(::open(directoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dirFd.valid()) ::fsync(dirFd.get());
}

}  // namespace

Error AtomicFile::rename() {
    if (::rename(tempPath_.c_str(), path_.c_str()) != 0) {
        return Error::fromErrno("rename", path_, errno);
    }
    forget();
    return {};
}

Error AtomicFile::renameNew(const std::string& name) {
    if (::renameat2(AT_FDCWD, tempPath_.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) != 0) {
        // A file system without the flag: a hard link takes a free name just as atomically.
        if (errno != EINVAL || ::link(tempPath_.c_str(), name.c_str()) != 0) {
            return Error::fromErrno("open", name, errno);
        }
        discard();
        return {};
    }
    forget();
    return {};
}

Error AtomicFile::commit() {
    if (Error error = finish()) return error;
    if (Error error = rename()) return error;
    syncDirectoryOf(path_);
    return {};
}

Error AtomicFile::commitNew() {
    if (Error error = finish()) return error;
    if (Error error = renameNew(path_)) return error;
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

// The content written over the old one, for the few places where a rename cannot be used. The
// file keeps its owner and group; `mode` (its own mode when nullopt) is set last, and a mode
// that only the owner may set is refused before anything is written.
Error writeInPlace(UniqueFd& present, const struct stat& st, const std::string& path,
                   const Content& content, std::optional<mode_t> mode) {
    if (mode && ::geteuid() != 0 && ::geteuid() != st.st_uid) {
        return Error::fromErrno("chmod", path, EPERM);
    }
    if (S_ISREG(st.st_mode) && ::ftruncate(present.get(), 0) != 0) {
        return Error::fromErrno("open", path, errno);
    }
    InPlace out(present.get(), path);
    if (Error error = content(out)) return error;
    if (mode && ::fchmod(present.get(), *mode) != 0) return Error::fromErrno("chmod", path, errno);
    return present.close(path);
}

// Writes the temporary file that replaces `path` (open as `present`, or missing): the content,
// the owner and group of the file it replaces (the running user's for a new one), and then the
// mode, which a change of owner would have cleared of set-user-ID and set-group-ID. `file`
// stays empty where the directory or the old file's owner refuses a replacement: `path` is
// then written in place.
Error prepareReplacement(const std::string& path, const UniqueFd& present, const struct stat& st,
                         const Content& content, mode_t mode, AtomicFile& file) {
    if (Error error = AtomicFile::create(path, file)) {
        return refused(error) && present.valid() ? Error() : error;
    }
    if (present.valid()) {
        struct stat own;
        if (Error error = file.status(own)) return error;
        if (own.st_uid != st.st_uid || own.st_gid != st.st_gid) {
            if (Error error = file.setOwner(st.st_uid, st.st_gid)) {
                file = AtomicFile();
                return error.code() == EPERM ? Error() : error;
            }
        }
    }
    if (Error error = content(file)) return error;
    return file.setMode(mode);
}

// Whether a rename onto the path of `present` failed where writing in place still works: a
// mount point (a file bound onto its path), a file of another owner in a sticky directory.
bool renameRefused(const Error& error, const UniqueFd& present) {
    return (error.code() == EBUSY || refused(error)) && present.valid();
}

// Copies the regular file `source` into a new temporary file for `destination`, with the
// source's permission bits.
Error prepareCopy(const std::string& source, const std::string& destination, AtomicFile& out) {
    UniqueFd in;
    struct stat status;
    if (Error error = openForReading(source, in, status)) return error;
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
    return out.setMode(bits);
}

bool isEmptyDirectory(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) return false;
    DIR* dir = ::fdopendir(fd.get());
    if (!dir) return false;
    fd.release();
    bool empty = true;
    while (const dirent* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name != "." && name != "..") {
            empty = false;
            break;
        }
    }
    ::closedir(dir);
    return empty;
}

}  // namespace

Error rewriteFile(const std::string& path, const Content& content) {
    UniqueFd present;
    struct stat st {};
    if (Error error = openPresent(path, present, st)) return error;
    if (!present.valid()) return createFile(path, content);
    // A rename would change what the file is: a link would become a file of its own, other
    // hard links would keep the old content, a device or FIFO would become a file.
    struct stat link;
    if (::lstat(path.c_str(), &link) != 0) return Error::fromErrno("stat", path, errno);
    const mode_t mode = st.st_mode & 07777;
    // Written in place, the file keeps its mode as it is.
    if (S_ISLNK(link.st_mode) || !S_ISREG(st.st_mode) || st.st_nlink > 1) {
        return writeInPlace(present, st, path, content, std::nullopt);
    }
    AtomicFile file;
    if (Error error = prepareReplacement(path, present, st, content, mode, file)) return error;
    if (!file.valid()) return writeInPlace(present, st, path, content, std::nullopt);
    if (Error error = file.commit()) {
        if (!renameRefused(error, present)) return error;
        file = AtomicFile();
        return writeInPlace(present, st, path, content, std::nullopt);
    }
    return {};
}

Error createFile(const std::string& path, const Content& content) {
    AtomicFile file;
    if (Error error = AtomicFile::create(path, file)) return error;
    if (Error error = content(file)) return error;
    return file.commitNew();
}

// ---------------------------------------------------------------------------------------------
// Batch

struct Batch::Entry {
    std::string path;
    Content content;
    mode_t mode = 0;
    AtomicFile file;  // the staged temporary file; none when written in place
    // The regular file at `path`, open for writing only while it is to be written in place:
    // a batch of thousands must not hold a descriptor for each.
    UniqueFd present;
    struct stat status {};     // of the regular file at `path`, when one is there
    bool replaces = false;     // a regular file is at `path`
    bool removeFirst = false;  // an empty directory stands at `path`
};

Batch::Batch() = default;
Batch::~Batch() = default;

void Batch::noteFileSystem(dev_t device, const std::string& path) {
    for (const auto& [known, where] : fileSystems_) {
        if (known == device) return;
    }
    fileSystems_.emplace_back(device, path);
}

Error Batch::stage(const std::string& path, std::string_view data, mode_t mode, size_t& slot) {
    auto entry = std::make_unique<Entry>();
    entry->path = path;
    entry->content = [data](Output& out) { return out.write(data); };
    entry->mode = mode;
    if (holdsNul(path)) return Error::fromErrno("open", path, EINVAL);
    if (path.empty()) return Error::fromErrno("open", path, ENOENT);
    struct stat link;
    if (::lstat(path.c_str(), &link) == 0) {
        if (S_ISDIR(link.st_mode)) {
            if (!isEmptyDirectory(path)) return Error::fromErrno("open", path, EISDIR);
            entry->removeFirst = true;
        } else if (S_ISREG(link.st_mode)) {
            if (Error error = openPresent(path, entry->present, entry->status)) return error;
            entry->replaces = entry->present.valid();
        }
        // A link or a special file: the rename puts the file in its place.
    }
    if (Error error = prepareReplacement(path, entry->present, entry->status, entry->content, mode,
                                         entry->file)) {
        return error;
    }
    return keep(std::move(entry), slot);
}

Error Batch::stageCopy(const std::string& source, const std::string& destination, size_t& slot) {
    auto entry = std::make_unique<Entry>();
    entry->path = destination;
    if (Error error = prepareCopy(source, destination, entry->file)) return error;
    return keep(std::move(entry), slot);
}

Error Batch::keep(std::unique_ptr<Entry> entry, size_t& slot) {
    // Written in place, the file stays where it is: its own file system is synced.
    struct stat staged = entry->status;
    if (entry->file.valid()) {
        if (Error error = entry->file.status(staged)) return error;
        if (Error error = entry->file.close()) return error;
        entry->present = UniqueFd();
    }
    noteFileSystem(staged.st_dev, entry->path);
    entries_.push_back(std::move(entry));
    slot = entries_.size() - 1;
    return {};
}

Error Batch::syncFileSystems() {
    for (const auto& [device, path] : fileSystems_) {
        UniqueFd dir(::open(directoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!dir.valid()) return Error::fromErrno("sync", path, errno);
        if (::syncfs(dir.get()) != 0) return Error::fromErrno("sync", path, errno);
    }
    return {};
}

Error Batch::flush() {
    return syncFileSystems();
}

Error Batch::commit(size_t slot) {
    Entry& entry = *entries_.at(slot);
    if (!entry.file.valid()) {
        return writeInPlace(entry.present, entry.status, entry.path, entry.content, entry.mode);
    }
    // Whatever keeps the directory from going (an entry made meanwhile), the rename says.
    if (entry.removeFirst) ::rmdir(entry.path.c_str());
    if (Error error = entry.file.rename()) {
        if ((error.code() != EBUSY && !refused(error)) || !entry.replaces) return error;
        entry.file = AtomicFile();
        if (Error opened = openPresent(entry.path, entry.present, entry.status)) return opened;
        if (!entry.present.valid()) return error;
        return writeInPlace(entry.present, entry.status, entry.path, entry.content, entry.mode);
    }
    return {};
}

Error Batch::commitNew(size_t slot, const std::string& name) {
    return entries_.at(slot)->file.renameNew(name);
}

Error Batch::finish() {
    return syncFileSystems();
}

}  // namespace tarnwick::sys
