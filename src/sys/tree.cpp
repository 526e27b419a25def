// Recursive directory creation and removal, single removal, symbolic links.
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
#include "sys/path.h"

namespace tarnwick::sys {

Error makeDirectories(const std::string& path, mode_t mode) {
    if (holdsNul(path)) return Error::fromErrno("mkdir", path, EINVAL);
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return {};
        return Error::fromErrno("mkdir", path, ENOTDIR);
    }

    size_t end = path.size();
    while (end > 0 && path[end - 1] == '/') --end;
    size_t start = end;
    while (start > 0 && path[start - 1] != '/') --start;
    if (start > 1) {
        if (Error error = makeDirectories(path.substr(0, start - 1), mode)) return error;
    }

    if (::mkdir(path.c_str(), mode) != 0) {
        int code = errno;
        // "dir/." and a directory made by someone else meanwhile are no failure.
        if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
        return Error::fromErrno("mkdir", path, code);
    }
    return {};
}

Error removePath(const std::string& path) {
    if (holdsNul(path)) return Error::fromErrno("remove", path, EINVAL);
    if (::unlink(path.c_str()) == 0) return {};
    int code = errno;
    if (::rmdir(path.c_str()) == 0) return {};
    // rmdir of anything but a directory says ENOTDIR; then unlink's reason is the real one.
    if (errno != ENOTDIR) code = errno;
    return Error::fromErrno("remove", path, code);
}

Error changeOwner(const std::string& path, uid_t owner, gid_t group) {
    if (holdsNul(path)) return Error::fromErrno("chown", path, EINVAL);
    if (::lchown(path.c_str(), owner, group) != 0) return Error::fromErrno("chown", path, errno);
    return {};
}

Error makeSymlink(const std::string& source, const std::string& target) {
    if (holdsNul(source) || holdsNul(target)) {
        return Error::fromErrno("symlink", source + " " + target, EINVAL);
    }
    if (::symlink(source.c_str(), target.c_str()) != 0) {
        return Error::fromErrno("symlink", source + " " + target, errno);
    }
    return {};
}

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

Error describeTree(const std::string& path, std::size_t keep, TreeSummary& out) {
    out = {};
    if (holdsNul(path)) return Error::fromErrno("openfdat", path, EINVAL);
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return Error::fromErrno("openfdat", path, errno);
    return describeEntries(fd, path, "", keep, out);
}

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

Error removeTree(const std::string& path) {
    if (holdsNul(path)) return Error::fromErrno("RemoveAll", path, EINVAL);
    if (path.empty()) return {};
    const std::string_view trimmed = trimTrailingSlashes(path);
    const std::string base(baseName(trimmed));
    // rmdir refuses "." and "..", and removing what is below them first would only half
    // succeed ("x/.." would even empty the directory holding x).
    if (base == "." || base == "..") return Error::fromErrno("RemoveAll", path, EINVAL);

    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
    if (::rmdir(path.c_str()) == 0 || errno == ENOENT) return {};
    // The root directory: nothing holds it, and nothing below it is removed for its sake.
    if (base.empty()) return Error::fromErrno("RemoveAll", path, errno);

    const std::string parentPath = splitParent(trimmed).first;
    // O_PATH: removing entries needs write and search permission on the parent, not read.
    UniqueFd parent(::open(parentPath.c_str(), O_PATH | O_CLOEXEC));
    if (!parent.valid()) {
        if (errno == ENOENT) return {};
        return Error::fromErrno("open", parentPath, errno);
    }
    return removeTreeAt(parent.get(), base, std::string(trimmed));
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
