// Removing a directory tree, and counting what its removal would remove, from a held directory.
#include "sys/tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "sys/file.h"
#include "sys/internal.h"

namespace tarnwick::sys {

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// Takes over the open directory `fd` (shown as `shown`) as `dir` and reads its names but "."
// and ".." ("openfdat SHOWN: ...", "read SHOWN: ..." on failure).
Error readDirectory(int fd, const std::string& shown, std::unique_ptr<DIR, DirCloser>& dir,
                    std::vector<std::string>& names) {
    dir.reset(::fdopendir(fd));
    if (!dir) {
        int code = errno;
        ::close(fd);
        return Error::fromErrno("openfdat", shown, code);
    }
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (!entry) return errno != 0 ? Error::fromErrno("read", shown, errno) : Error();
        std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
}

// Removes the entry `name` of the directory `parent` and everything below it. `shown` is the
// entry's path as error texts name it.
Error removeEntry(int parent, const char* name, const std::string& shown) {
    if (::unlinkat(parent, name, 0) == 0 || errno == ENOENT) return {};
    int unlinkCode = errno;
    // A directory gives EISDIR; EACCES and EPERM may still hide a directory whose entries
    // can be removed (and then the final rmdir reports the real trouble).
    if (unlinkCode != EISDIR && unlinkCode != EACCES && unlinkCode != EPERM) {
        return Error::fromErrno("unlinkat", shown, unlinkCode);
    }

    Error firstError;
    int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        int code = errno;
        if (code == ENOENT) return {};
        if (code == ENOTDIR || code == ELOOP)
            return Error::fromErrno("unlinkat", shown, unlinkCode);
        firstError = Error::fromErrno("openfdat", shown, code);
    } else {
        // All names first: removing while reading may make the directory skip entries.
        std::unique_ptr<DIR, DirCloser> dir;
        std::vector<std::string> names;
        if (Error error = readDirectory(fd, shown, dir, names)) return error;
        for (const std::string& child : names) {
            Error error = removeEntry(::dirfd(dir.get()), child.c_str(), shown + "/" + child);
            if (error && !firstError) firstError = std::move(error);
        }
    }

    if (::unlinkat(parent, name, AT_REMOVEDIR) == 0 || errno == ENOENT) return {};
    if (firstError) return firstError;
    return Error::fromErrno("unlinkat", shown, errno);
}

// The first entry at or below the entry `name` of the directory `parent` (on the device
// `parentDevice`) where another file system is mounted, as the error its removal would give.
// The system tells a mount point where it can; else a device of its own gives it away.
// Entries that cannot be looked at are left to the removal to report.
Error findMountPoint(int parent, dev_t parentDevice, const char* name, const std::string& shown) {
    struct statx st;
    if (::statx(parent, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE, &st) != 0) {
        return {};
    }
    dev_t device = makedev(st.stx_dev_major, st.stx_dev_minor);
    bool mounted = (st.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0
                       ? (st.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0
                       : device != parentDevice;
    if (mounted) return Error::fromErrno("unlinkat", shown, EBUSY);
    if (!S_ISDIR(st.stx_mode)) return {};
    int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return {};
    std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
    if (!dir) {
        ::close(fd);
        return {};
    }
    while (const dirent* entry = ::readdir(dir.get())) {
        std::string_view entryName = entry->d_name;
        if (entryName == "." || entryName == "..") continue;
        Error error = findMountPoint(::dirfd(dir.get()), device, entry->d_name,
                                     shown + "/" + std::string(entryName));
        if (error) return error;
    }
    return {};
}

// Counts the entries below the open directory `fd` (shown as `shown`), keeping the first
// names of `out` relative to the top (`prefix`).
// Whether the inode open as `fd` is immutable or append-only: neither it, nor (for a
// directory) any entry in it, can be removed.
bool refusesRemoval(int fd) {
    int flags = 0;
    return ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
           (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0;
}

Error describeEntries(int fd, const std::string& shown, const std::string& prefix, std::size_t keep,
                      TreeSummary& out) {
    std::unique_ptr<DIR, DirCloser> dir;
    std::vector<std::string> names;
    const bool locked = refusesRemoval(fd);
    if (Error error = readDirectory(fd, shown, dir, names)) return error;
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        ++out.Count;
        if (out.First.size() < keep) out.First.push_back(prefix + name);
        if (locked) return Error::fromErrno("unlinkat", shown + "/" + name, EPERM);
        int child = ::openat(::dirfd(dir.get()), name.c_str(),
                             O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child < 0) {
            if (errno == ENOTDIR) {
                // A regular file is looked at too; a device or FIFO is never opened.
                struct stat st;
                if (::fstatat(::dirfd(dir.get()), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                    S_ISREG(st.st_mode)) {
                    UniqueFd file(::openat(::dirfd(dir.get()), name.c_str(),
                                           O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
                    if (file.valid() && refusesRemoval(file.get())) {
                        return Error::fromErrno("unlinkat", shown + "/" + name, EPERM);
                    }
                }
                continue;
            }
            if (errno == ELOOP || errno == ENOENT) continue;
            return Error::fromErrno("openfdat", shown + "/" + name, errno);
        }
        if (refusesRemoval(child)) {
            ::close(child);
            return Error::fromErrno("unlinkat", shown + "/" + name, EPERM);
        }
        if (Error error =
                describeEntries(child, shown + "/" + name, prefix + name + "/", keep, out))
            return error;
    }
    return {};
}

}  // namespace

Error describeTreeAt(int parent, const std::string& name, std::size_t keep, TreeSummary& out,
                     const std::string& shown) {
    out = {};
    // What removal would refuse half-way is said first.
    struct stat parentStatus;
    if (::fstat(parent, &parentStatus) != 0) return Error::fromErrno("open", shown, errno);
    if (Error error = findMountPoint(parent, parentStatus.st_dev, name.c_str(), shown)) {
        return error;
    }
    int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return Error::fromErrno("openfdat", shown, errno);
    return describeEntries(fd, shown, "", keep, out);
}

Error removeTreeAt(int parent, const std::string& name, const std::string& shown) {
    // Another file system inside the tree would be emptied before its mount point refused to
    // go: the tree is looked over whole before anything is removed.
    struct stat parentStatus;
    if (::fstat(parent, &parentStatus) != 0) return Error::fromErrno("open", shown, errno);
    if (Error error = findMountPoint(parent, parentStatus.st_dev, name.c_str(), shown)) {
        return error;
    }
    return removeEntry(parent, name.c_str(), shown);
}

}  // namespace tarnwick::sys
