// The batch: staged files and copies, made durable together.
#include "sys/batch.h"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>

#include "sys/internal.h"

namespace tarnwick::sys {

struct Batch::Entry {
    Staging staging;
    AtomicFile file;  // the staged temporary file; none when written in place
    std::string copyName;
    std::string shownCopy;
};

Batch::Batch() = default;
Batch::~Batch() = default;

namespace {

Error setLabel(int fd, const std::string& label, const std::string& shown);

}  // namespace

Error Batch::stage(Staging staging, size_t& slot) {
    auto entry = std::make_unique<Entry>();
    entry->staging = std::move(staging);
    const Staging& s = entry->staging;
    if (s.InPlace) return keep(std::move(entry), s.Dir.status().st_dev, slot);
    AtomicFile& file = entry->file;
    if (Error error = AtomicFile::create(s.Dir, s.Name, s.Shown, file)) return error;
    if (s.GiveTo) {
        if (Error error = file.setOwner(s.GiveTo->User, s.GiveTo->Group)) return error;
    }
    if (s.Dress) {
        if (Error error = s.Dress(file.fd())) return error;
    }
    if (Error error = file.write(s.Data)) return error;
    if (Error error = file.setMode(s.Mode)) return error;
    if (s.Label) {
        if (Error error = setLabel(file.fd(), *s.Label, s.Shown)) return error;
    }
    struct stat st;
    if (Error error = file.status(st)) return error;
    if (Error error = file.close()) return error;
    return keep(std::move(entry), st.st_dev, slot);
}

Error Batch::stageCopy(const Directory& from, const std::string& source, const Directory& to,
                       const std::string& copy, const std::string& shownSource,
                       const std::string& shownCopy,
                       const std::function<Error(int fromFd, int toFd)>& dress, size_t& slot) {
    auto entry = std::make_unique<Entry>();
    const Directory& dir = from;
    entry->staging.Dir = to;
    entry->staging.Shown = shownSource;
    entry->copyName = copy;
    entry->shownCopy = shownCopy;
    if (holdsNul(source)) return Error::fromErrno("open", shownSource, EINVAL);
    // The type is looked at before opening: opening a device can act on it.
    struct stat before;
    if (::fstatat(dir.fd(), source.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0) {
        return Error::fromErrno("open", shownSource, errno);
    }
    if (!S_ISREG(before.st_mode)) {
        return Error::fromDescription("read", shownSource, "not a regular file");
    }
    int fd = ::openat(dir.fd(), source.c_str(),
                      O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return Error::fromErrno("open", shownSource, errno);
    UniqueFd in(fd);
    struct stat status;
    if (::fstat(fd, &status) != 0) return Error::fromErrno("stat", shownSource, errno);
    if (!S_ISREG(status.st_mode)) {
        return Error::fromDescription("read", shownSource, "not a regular file");
    }
    AtomicFile& out = entry->file;
    if (Error error = AtomicFile::create(to, copy, shownCopy, out)) return error;
    std::array<char, 64 * 1024> buffer;
    for (;;) {
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return Error::fromErrno("read", shownSource, errno);
        }
        if (n == 0) break;
        if (Error error = out.write(std::string_view(buffer.data(), static_cast<size_t>(n)))) {
            return error;
        }
    }
    // The copy is the original's, as far as the system lets it be: its owner and group first
    // (which clear set-ID bits), then what else it carries, then its mode and times.
    struct stat own;
    if (Error error = out.status(own)) return error;
    bool sameOwner = own.st_uid == status.st_uid && own.st_gid == status.st_gid;
    if (!sameOwner && !out.setOwner(status.st_uid, status.st_gid).failed()) sameOwner = true;
    if (dress) {
        if (Error error = dress(fd, out.fd())) return error;
    }
    mode_t bits = status.st_mode & 07777;
    // A copy that another owner's set-user-ID or set-group-ID program would run as its creator
    // is a privilege it never had: those bits only go with the source's owner and group.
    if (!sameOwner) bits &= ~mode_t{S_ISUID | S_ISGID};
    if (Error error = out.setMode(bits)) return error;
    if (Error error = out.setTimes(status)) return error;
    if (Error error = out.close()) return error;
    return keep(std::move(entry), own.st_dev, slot);
}

Error Batch::keep(std::unique_ptr<Entry> entry, dev_t device, size_t& slot) {
    bool known = false;
    for (const auto& [fileSystem, dir] : fileSystems_) known = known || fileSystem == device;
    if (!known) fileSystems_.emplace_back(device, entry->staging.Dir);
    entries_.push_back(std::move(entry));
    slot = entries_.size() - 1;
    return {};
}

Error Batch::flush() {
    for (const auto& [device, dir] : fileSystems_) {
        if (Error error = dir.syncFileSystem(dir.path())) return error;
    }
    return {};
}

namespace {

Error setLabel(int fd, const std::string& label, const std::string& shown) {
    if (::fsetxattr(fd, "security.selinux", label.c_str(), label.size() + 1, 0) != 0) {
        return Error::fromErrno("setxattr", shown, errno);
    }
    return {};
}

// Writes `data` over the regular file `name` of `dir`, for the few places where a rename
// cannot be done. A failure leaves the old content whole. Where the file system reserves
// space (fallocate), the space for the whole new content is taken before anything is written.
// Where it does not (ext4 without extents, ext2, ext3, some network file systems), the part of
// the new content beyond the old file's end is written first: the only part that needs new
// blocks, so that a full file system fails there and the file is cut back to its old length.
// What is then written over the old bytes needs no block the file does not have, unless the
// old file has holes, and such a file is not written at all. The mode and a sync come last.
Error writeInPlace(const Staging& s) {
    int fd = ::openat(s.Dir.fd(), s.Name.c_str(), O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return Error::fromErrno("open", s.Shown, errno);
    UniqueFd file(fd);
    struct stat st;
    if (::fstat(fd, &st) != 0) return Error::fromErrno("stat", s.Shown, errno);
    // A mode that only the owner may set is refused before anything is written.
    const bool setMode = (st.st_mode & 07777) != s.Mode;
    if (setMode && ::geteuid() != 0 && ::geteuid() != st.st_uid) {
        return Error::fromErrno("chmod", s.Shown, EPERM);
    }
    auto writeAt = [&](std::string_view data, off_t offset) -> int {
        size_t done = 0;
        while (done < data.size()) {
            ssize_t n = ::pwrite(fd, data.data() + done, data.size() - done,
                                 offset + static_cast<off_t>(done));
            if (n < 0) {
                if (errno == EINTR) continue;
                return errno;
            }
            done += static_cast<size_t>(n);
        }
        return 0;
    };
    const off_t size = static_cast<off_t>(s.Data.size());
    const off_t old = st.st_size;
    std::string_view over = s.Data;
    if (size > 0 && ::fallocate(fd, 0, 0, size) != 0) {
        if (errno != EOPNOTSUPP) return Error::fromErrno("write", s.Shown, errno);
        const off_t kept = std::min(size, old);
        if (kept > 0) {
            off_t hole = ::lseek(fd, 0, SEEK_HOLE);
            if (hole < 0) return Error::fromErrno("write", s.Shown, errno);
            if (hole < kept) return Error::fromErrno("write", s.Shown, EOPNOTSUPP);
        }
        if (size > old) {
            if (int code = writeAt(s.Data.substr(static_cast<size_t>(old)), old)) {
                static_cast<void>(::ftruncate(fd, old));
                return Error::fromErrno("write", s.Shown, code);
            }
            over = s.Data.substr(0, static_cast<size_t>(old));
        }
    }
    if (int code = writeAt(over, 0)) return Error::fromErrno("write", s.Shown, code);
    if (::ftruncate(fd, size) != 0) return Error::fromErrno("write", s.Shown, errno);
    if (setMode && ::fchmod(fd, s.Mode) != 0) {
        return Error::fromErrno("chmod", s.Shown, errno);
    }
    if (::fsync(fd) != 0) return Error::fromErrno("sync", s.Shown, errno);
    return file.close(s.Shown);
}

}  // namespace

Error Batch::commit(size_t slot) {
    Entry& entry = *entries_.at(slot);
    const Staging& s = entry.staging;
    if (s.InPlace) return writeInPlace(s);
    // Whatever keeps the directory from going (an entry made meanwhile), the rename says.
    if (s.RemoveDirectory) ::unlinkat(s.Dir.fd(), s.Name.c_str(), AT_REMOVEDIR);
    return entry.file.rename();
}

Error Batch::commitCopy(size_t slot) {
    Entry& entry = *entries_.at(slot);
    return entry.file.renameNew(entry.copyName, entry.shownCopy);
}

Error Batch::withdrawCopy(size_t slot) {
    Entry& entry = *entries_.at(slot);
    return entry.staging.Dir.remove(entry.copyName, entry.shownCopy);
}

Error Batch::finish() {
    return flush();
}

}  // namespace tarnwick::sys
