// Single files put at a path: rewriting the backup document in place of the old one, and
// creating a file where nothing is. Many files together are the batch's (batch.h). Errors name
// the path as the log shows it (sys::shownPath).
#include "sys/replace.h"

#include <fcntl.h>
#include <unistd.h>

#include <optional>
#include <utility>

#include "sys/internal.h"
#include "sys/shown.h"

namespace tarnwick::sys {

namespace {

// Writes to a file open in place.
class InPlace final : public Output {
  public:
    InPlace(int fd, std::string shown) : fd_(fd), shown_(std::move(shown)) {}
    Error write(std::string_view chunk) override { return writeAll(fd_, chunk, shown_); }

  private:
    int fd_;
    std::string shown_;
};

bool refused(const Error& error) {
    return error.code() == EACCES || error.code() == EPERM || error.code() == EROFS;
}

// Opens what is at `path` for writing, which meets exactly the refusals that writing it would
// (a directory, a path through a file, no permission); `present` stays invalid when nothing
// is there. O_NONBLOCK keeps a FIFO from blocking.
Error openPresent(const std::string& path, UniqueFd& present, struct stat& st) {
    if (holdsNul(path)) return Error::fromErrno("open", shownPath(path), EINVAL);
    if (path.empty()) return Error::fromErrno("open", shownPath(path), ENOENT);
    int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? Error() : Error::fromErrno("open", shownPath(path), errno);
    present = UniqueFd(fd);
    if (::fstat(fd, &st) != 0) return Error::fromErrno("stat", shownPath(path), errno);
    return {};
}

// The content written over the old one, for the few places where a rename cannot be used. The
// file keeps its owner and group; `mode` (its own mode when nullopt) is set last, and a mode
// that only the owner may set is refused before anything is written.
Error writeInPlace(UniqueFd& present, const struct stat& st, const std::string& path,
                   const Content& content, std::optional<mode_t> mode) {
    if (mode && ::geteuid() != 0 && ::geteuid() != st.st_uid) {
        return Error::fromErrno("chmod", shownPath(path), EPERM);
    }
    if (S_ISREG(st.st_mode) && ::ftruncate(present.get(), 0) != 0) {
        return Error::fromErrno("open", shownPath(path), errno);
    }
    InPlace out(present.get(), shownPath(path));
    if (Error error = content(out)) return error;
    if (mode && ::fchmod(present.get(), *mode) != 0)
        return Error::fromErrno("chmod", shownPath(path), errno);
    return present.close(shownPath(path));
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

}  // namespace

Error rewriteFile(const std::string& path, const Content& content) {
    UniqueFd present;
    struct stat st {};
    if (Error error = openPresent(path, present, st)) return error;
    if (!present.valid()) return createFile(path, content);
    // A rename would change what the file is: a link would become a file of its own, other
    // hard links would keep the old content, a device or FIFO would become a file.
    struct stat link;
    if (::lstat(path.c_str(), &link) != 0) return Error::fromErrno("stat", shownPath(path), errno);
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

}  // namespace tarnwick::sys
