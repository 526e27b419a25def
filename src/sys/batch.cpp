// The batch: staged files and copies, made durable together.
#include "sys/batch.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>

#include "sys/internal.h"

namespace tarnwick::sys {

// A staged temporary: its directory (which holds the path the registry names it by) and its
// slot in the registry, a few bytes where an AtomicFile would be a hundred. A deque: it grows
// without moving what it holds or needing twice its room at once.
struct Batch::Staged {
    struct File {
        Directory dir;
        std::uint32_t slot = 0;
        bool live = false;  // a temporary not yet put in place nor removed
    };
    std::deque<File> files;
};

Batch::Batch() : staged_(std::make_unique<Staged>()) {}

Batch::~Batch() {
    for (const Staged::File& file : staged_->files) {
        if (file.live) removeTemporary(file.dir, file.slot);
    }
}

Error Batch::stage(const Staging& s, size_t& slot) {
    // A file made in a directory lies on the directory's file system.
    const dev_t device = s.Dir.status().st_dev;
    AtomicFile file;
    if (s.InPlace) return keep(std::move(file), s.Dir, device, slot);
    if (Error error = AtomicFile::create(s.Dir, s.Name, s.Shown, file)) return error;
    if (Error error = file.write(s.Data)) return error;
    MetadataChange properties = s.Properties;
    properties.Made = true;
    if (Error error = applyMetadata(file.fd(), s.Shown, properties)) return error;
    if (Error error = file.close()) return error;
    return keep(std::move(file), s.Dir, device, slot);
}

Error Batch::stageCopy(const Directory& sourceDir, const std::string& source, const Directory& to,
                       const std::string& copy, const std::string& shownSource,
                       const std::string& shownCopy, size_t& slot) {
    const Directory& dir = sourceDir;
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
    Metadata original;
    if (Error error = readMetadata(fd, shownSource, original)) return error;
    if (!S_ISREG(original.Status.st_mode)) {
        return Error::fromDescription("read", shownSource, "not a regular file");
    }
    AtomicFile out;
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
    // The copy is the original's, as far as the process may make it so.
    MetadataChange kept = keptByCopy(original);
    struct stat own;
    if (Error error = out.status(own)) return error;
    const Owner made{own.st_uid, own.st_gid};
    const Owner from{original.Status.st_uid, original.Status.st_gid};
    if (made == from || !mayChown(made, from)) {
        kept.User.reset();
        kept.Group.reset();
        // Another owner's set-user-ID or set-group-ID program would run as the copy's maker: a
        // privilege it never had. Those bits only go with the original's owner and group.
        if (made != from) *kept.Mode &= ~mode_t{S_ISUID | S_ISGID};
    }
    if (Error error = applyMetadata(out.fd(), shownCopy, kept)) return error;
    if (Error error = out.close()) return error;
    return keep(std::move(out), to, own.st_dev, slot);
}

Error Batch::keep(AtomicFile file, const Directory& dir, dev_t device, size_t& slot) {
    bool known = false;
    for (const auto& [fileSystem, held] : fileSystems_) known = known || fileSystem == device;
    if (!known) fileSystems_.emplace_back(device, dir);
    slot = staged_->files.size();
    if (!file.valid()) {
        staged_->files.emplace_back();
        return {};
    }
    // From here on the file keeps no descriptor open: the directory's handle goes back to
    // the cache of handles until the commit.
    file.detach();
    staged_->files.push_back({dir, static_cast<std::uint32_t>(file.release()), true});
    return {};
}

Error Batch::flush() {
    for (const auto& [device, dir] : fileSystems_) {
        if (Error error = dir.syncFileSystem(dir.path())) return error;
    }
    return {};
}

namespace {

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
    // A mode the process may not set is refused before anything is written.
    MetadataChange mode;
    if (s.Properties.Mode && (st.st_mode & 07777) != *s.Properties.Mode) {
        mode.Mode = s.Properties.Mode;
        if (!mayChangeMode(st.st_uid)) return Error::fromErrno("chmod", s.Shown, EPERM);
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
    if (Error error = applyMetadata(fd, s.Shown, mode)) return error;
    if (::fsync(fd) != 0) return Error::fromErrno("sync", s.Shown, errno);
    return file.close(s.Shown);
}

}  // namespace

Error Batch::commit(size_t slot, const Staging& s) {
    Staged::File& file = staged_->files.at(slot);
    if (s.InPlace) return writeInPlace(s);
    // Whatever keeps the directory from going (an entry made meanwhile), the rename says.
    if (s.RemoveDirectory) ::unlinkat(file.dir.fd(), s.Name.c_str(), AT_REMOVEDIR);
    if (Error error = renameTemporary(file.dir, file.slot, s.Name, s.Shown)) return error;
    file.live = false;
    return {};
}

Error Batch::commitCopy(size_t slot, const std::string& copy, const std::string& shownCopy) {
    Staged::File& file = staged_->files.at(slot);
    if (Error error = renameTemporaryNew(file.dir, file.slot, copy, shownCopy)) return error;
    file.live = false;
    return {};
}

Error Batch::withdrawCopy(size_t slot, const std::string& copy, const std::string& shownCopy) {
    return staged_->files.at(slot).dir.remove(copy, shownCopy);
}

Error Batch::finish() {
    return flush();
}

}  // namespace tarnwick::sys
