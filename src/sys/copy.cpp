// Copying a file aside, and replacing a file's content as a whole.
#include <fcntl.h>
#include <unistd.h>

#include <array>

#include "sys/sys.h"

namespace tarnwick::sys {

namespace {

Error copyOpenFiles(int in, int out, const std::string& source, const std::string& destination) {
    std::array<char, 64 * 1024> buffer;
    for (;;) {
        ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return Error::fromErrno("read", source, errno);
        }
        if (n == 0) break;
        std::string_view chunk(buffer.data(), static_cast<size_t>(n));
        if (Error error = writeAll(out, chunk, destination)) return error;
    }

    struct stat st;
    if (::fstat(in, &st) != 0) return Error::fromErrno("stat", source, errno);
    mode_t bits = st.st_mode & 07777;
    // A copy that another owner's set-user-ID or set-group-ID program would run as its creator
    // (root) is a privilege it never had: those bits only go with the source's owner and group.
    if (::fchown(out, st.st_uid, st.st_gid) != 0) bits &= ~mode_t{S_ISUID | S_ISGID};
    if (::fchmod(out, bits) != 0) return Error::fromErrno("chmod", destination, errno);
    if (::fsync(out) != 0) return Error::fromErrno("sync", destination, errno);
    return {};
}

}  // namespace

Error copyFile(const std::string& source, const std::string& destination, bool intoOwnCopy) {
    UniqueFd in(::open(source.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC));
    if (!in.valid()) return Error::fromErrno("open", source, errno);
    int flags = O_WRONLY | O_NOFOLLOW | O_CLOEXEC | (intoOwnCopy ? O_TRUNC : O_CREAT | O_EXCL);
    UniqueFd out(::open(destination.c_str(), flags, 0600));
    if (!out.valid()) return Error::fromErrno("open", destination, errno);
    Error error = copyOpenFiles(in.get(), out.get(), source, destination);
    if (error) {
        // Half a copy looks like a whole one; this run made it, so it goes.
        out = UniqueFd();
        ::unlink(destination.c_str());
    }
    return error;
}

namespace {

// The content written over the old one, for the few places where a rename cannot be used.
Error writeInPlace(UniqueFd& fd, const struct stat& st, const std::string& path,
                   std::string_view data, mode_t mode) {
    if (S_ISREG(st.st_mode) && ::ftruncate(fd.get(), 0) != 0) {
        return Error::fromErrno("open", path, errno);
    }
    if (Error error = writeAll(fd.get(), data, path)) return error;
    if (Error error = fd.close(path)) return error;
    if (::chmod(path.c_str(), mode) != 0) return Error::fromErrno("chmod", path, errno);
    return {};
}

}  // namespace

Error replaceFile(const std::string& path, std::string_view data, mode_t mode) {
    if (path.empty()) return Error::fromErrno("open", path, ENOENT);
    // Opening the present file for writing gives exactly the refusals that writing it would
    // meet (a directory, a path through a file, no permission), and a way to write in place.
    // O_NONBLOCK keeps a FIFO from blocking.
    UniqueFd present(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (!present.valid()) {
        if (errno != ENOENT) return Error::fromErrno("open", path, errno);
    } else if (::fstat(present.get(), &st) != 0) {
        return Error::fromErrno("open", path, errno);
    }

    auto refused = [](const Error& error) {
        return error.code() == EACCES || error.code() == EPERM || error.code() == EROFS;
    };
    ReplacementFile temp;
    if (Error error = ReplacementFile::create(path, temp)) {
        if (refused(error) && present.valid()) return writeInPlace(present, st, path, data, mode);
        return error;
    }
    if (Error error = temp.write(data)) return error;
    if (present.valid() && temp.setOwner(st.st_uid, st.st_gid)) {
        return writeInPlace(present, st, path, data, mode);
    }
    if (Error error = temp.setMode(mode)) return error;
    if (Error error = temp.sync()) return error;
    if (Error error = temp.commit()) {
        // A mount point (a file bound onto its path) cannot be renamed over, nor can a file
        // of another owner in a sticky directory.
        if ((error.code() == EBUSY || refused(error)) && present.valid()) {
            return writeInPlace(present, st, path, data, mode);
        }
        return error;
    }
    return {};
}

}  // namespace tarnwick::sys
