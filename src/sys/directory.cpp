// Directories held open by handle, and the entries in them.
#include "sys/directory.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/openat2.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "sys/host.h"
#include "sys/internal.h"
#include "sys/path.h"

namespace tarnwick::sys {

// Holds directories open by O_PATH descriptor and reaches their entries relative to that handle
// instead of walking a path again. Copies of a Directory share one node with the descriptor, the
// path and the status taken at opening. fd() is the gate: for a node in a cache it marks the
// handle as just used, or opens it again if it was closed. The cache closes handles from the back
// of its list, passing over pinned ones. A number from fd() therefore holds only until another
// handle of the same cache is opened, unless the node is pinned.
struct Directory::Node {
    UniqueFd fd;
    std::string path;
    struct stat status {};
    // Keeps the cache alive as long as a node refers to it. The cache's list holds plain pointers
    // back, so there is no ownership cycle, and the destructor must take the node out.
    std::shared_ptr<HandleCache> cache;
    // Meaningful only while `listed` is true; closing the handle erases the list element.
    std::list<Node*>::iterator slot;
    bool listed = false;  // open and in the cache's list
    bool lost = false;    // could not be opened again as the same directory
    // While above zero, trim() leaves the descriptor open, even if the cache then exceeds its
    // bound.
    int pins = 0;

    Node() = default;
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;
    ~Node() {
        if (cache) cache->forget(*this);
    }
};

// `out` is set only once both the open and the fstat succeeded. O_PATH needs no read permission on
// the directory itself, only search permission on the way to it.
Error Directory::openNode(int parent, const char* name, int flags, std::string_view shown,
                          std::string path, std::shared_ptr<HandleCache> cache, Directory& out) {
    int fd = ::openat(parent, name, O_PATH | O_DIRECTORY | O_CLOEXEC | flags);
    if (fd < 0) return Error::fromErrno("open", shown, errno);
    auto node = std::make_shared<Node>();
    node->fd = UniqueFd(fd);
    if (::fstat(fd, &node->status) != 0) return Error::fromErrno("stat", shown, errno);
    node->path = std::move(path);
    out.node_ = std::move(node);
    // Comes last: adopt() reads the node from `out`, and its trimming may close the parent's
    // handle, which is no longer needed by now.
    if (cache) HandleCache::adopt(cache, out);
    return {};
}

Error Directory::root(Directory& out) {
    out = Directory();
    // Without a cache the descriptor stays open as long as the node lives.
    return openNode(AT_FDCWD, "/", 0, "/", "/", nullptr, out);
}

Error Directory::workingDirectory(Directory& out) {
    out = Directory();
    std::string path;
    if (Error error = sys::workingDirectory(path)) return error;
    return openNode(AT_FDCWD, ".", 0, ".", std::move(path), nullptr, out);
}

Error Directory::openPath(const std::string& path, Directory& out) {
    out = Directory();
    // c_str() would end at the NUL and a different, shorter path would be opened.
    if (holdsNul(path)) return Error::fromErrno("open", path, EINVAL);
    return openNode(AT_FDCWD, path.c_str(), 0, path, path, nullptr, out);
}

// Gives -1 for an empty Directory. A lost node is not tried again, so calls made through it keep
// failing.
int Directory::fd() const {
    if (!node_) return -1;
    Node& node = *node_;
    if (node.cache) {
        if (node.listed) {
            node.cache->touch(node);
        } else if (!node.lost) {
            node.cache->reopen(node);
        }
    }
    return node.fd.get();
}

const std::string& Directory::path() const {
    static const std::string none;
    return node_ ? node_->path : none;
}

// A snapshot from the opening: later changes of mode or times do not show. The cache relies on its
// device and inode to recognise the directory.
const struct stat& Directory::status() const {
    static const struct stat none {};
    return node_ ? node_->status : none;
}

bool Directory::sameAs(const struct stat& other) const {
    return node_ && node_->status.st_dev == other.st_dev && node_->status.st_ino == other.st_ino;
}

void Directory::pin() const {
    if (!node_) return;
    ++node_->pins;
    // Called for its effect: a handle closed earlier is opened again now, so that the descriptor
    // is there for as long as the pin lasts.
    fd();
}

void Directory::unpin() const {
    if (!node_) return;
    --node_->pins;
    // Pins may have held the list above its bound. Nothing is exempt here, so this very handle may
    // be closed.
    if (node_->cache) node_->cache->trim(nullptr);
}

void HandleCache::adopt(const std::shared_ptr<HandleCache>& cache, Directory& dir) {
    Directory::Node& node = *dir.node_;
    node.cache = cache;
    cache->open_.push_front(&node);
    node.slot = cache->open_.begin();
    node.listed = true;
    // The new node is exempt, or a cache full of pinned handles would close the one just opened.
    cache->trim(&node);
}

void HandleCache::touch(Directory::Node& node) {
    // splice moves the element without invalidating `slot`.
    open_.splice(open_.begin(), open_, node.slot);
}

void HandleCache::forget(Directory::Node& node) {
    // A node that trim() closed has left the list already, and its `slot` must not be erased
    // twice.
    if (!node.listed) return;
    open_.erase(node.slot);
    node.listed = false;
}

// A real path holds no link: the directory is opened again a name at a time from the root, never
// through a link, and must be the one that was resolved. Anything else swapped in since is not
// taken for it.
void HandleCache::reopen(Directory::Node& node) {
    // One call where the kernel resolves without links (a directory reopened for every file
    // committed adds up); name by name where it cannot.
    struct open_how how {};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    UniqueFd at(
        static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, node.path.c_str(), &how, sizeof how)));
    // ENOSYS is a kernel without openat2, EPERM typically a sandbox that blocks it. Other errors
    // are final and lead to `lost`.
    if (!at.valid() && (errno == ENOSYS || errno == EPERM)) {
        at = UniqueFd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        for (const std::string& name : splitPath(node.path)) {
            if (!at.valid()) break;
            // The next directory is opened before the assignment closes its parent.
            at = UniqueFd(
                ::openat(at.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        }
    }
    struct stat status;
    if (!at.valid() || ::fstat(at.get(), &status) != 0 || status.st_dev != node.status.st_dev ||
        status.st_ino != node.status.st_ino) {
        // Permanent: the node stays unusable even if the original directory returns to its path.
        node.lost = true;
        return;
    }
    node.fd = std::move(at);
    open_.push_front(&node);
    node.slot = open_.begin();
    node.listed = true;
    trim(&node);
}

// Walks from the least recently used end. With a bound of 2 and the list A, B, C, C is closed; if
// C is pinned, B goes instead, unless it is `keep`. When too few can be closed, the walk ends at
// the front with the list still over its bound. A closed node keeps its path and status for
// reopen().
void HandleCache::trim(const Directory::Node* keep) {
    auto it = open_.end();
    while (open_.size() > bound_ && it != open_.begin()) {
        --it;
        Directory::Node* node = *it;
        if (node == keep || node->pins > 0) continue;
        node->fd = UniqueFd();
        node->listed = false;
        // erase returns the position behind the removed one, so the next step back lands on its
        // more recently used neighbour.
        it = open_.erase(it);
    }
}

std::string Directory::pathOf(std::string_view name) const {
    return joinPath(path(), name);
}

Error Directory::statusOf(const std::string& name, struct stat& out, std::string_view shown) const {
    if (holdsNul(name)) return Error::fromErrno("stat", shown, EINVAL);
    if (::fstatat(fd(), name.c_str(), &out, AT_SYMLINK_NOFOLLOW) != 0) {
        return Error::fromErrno("stat", shown, errno);
    }
    return {};
}

Error Directory::open(const std::string& name, Directory& out, std::string_view shown) const {
    if (holdsNul(name)) return Error::fromErrno("open", shown, EINVAL);
    // Worked out before the opening: from /srv/a, "b" gives /srv/a/b and ".." gives /srv. reopen()
    // later depends on this path.
    std::string real = name == "." ? path() : name == ".." ? realParent(path()) : pathOf(name);
    Directory made;
    if (Error error = openNode(fd(), name.c_str(), O_NOFOLLOW, shown, std::move(real),
                               node_ ? node_->cache : nullptr, made)) {
        return error;
    }
    // Assigned last, so a failure leaves `out` as it was, and `out` may be this same object.
    out = std::move(made);
    return {};
}

Error Directory::readLink(const std::string& name, std::string& out, std::string_view shown) const {
    std::string buffer(256, '\0');
    for (;;) {
        ssize_t n = ::readlinkat(fd(), name.c_str(), buffer.data(), buffer.size());
        if (n < 0) return Error::fromErrno("readlink", shown, errno);
        // readlinkat cuts a long content without saying so. A completely full buffer may thus be a
        // cut one: 255 bytes are accepted at once, 256 are read again into 512.
        if (static_cast<size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<size_t>(n));
            out = std::move(buffer);
            return {};
        }
        buffer.resize(buffer.size() * 2);
    }
}

// O_NONBLOCK keeps a FIFO at the name from blocking the open; the type is then checked on the open
// descriptor, so it is the type of what gets read.
Error Directory::readFile(const std::string& name, std::string& out, std::string_view shown) const {
    out.clear();
    int fd = ::openat(this->fd(), name.c_str(),
                      O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return Error::fromErrno("open", shown, errno);
    UniqueFd file(fd);
    struct stat st;
    if (::fstat(fd, &st) != 0) return Error::fromErrno("stat", shown, errno);
    if (!S_ISREG(st.st_mode)) return Error::fromDescription("read", shown, "not a regular file");
    // Only a first guess, since the file may grow or report size 0. Ten bytes fill the buffer, it
    // grows to 4106, the next read gives 0 and the result is cut back to 10.
    out.resize(static_cast<size_t>(st.st_size));
    size_t have = 0;
    for (;;) {
        if (have == out.size()) out.resize(out.size() + 4096);
        ssize_t n = ::read(fd, out.data() + have, out.size() - have);
        if (n < 0) {
            if (errno == EINTR) continue;
            out.resize(have);
            return Error::fromErrno("read", shown, errno);
        }
        if (n == 0) break;
        have += static_cast<size_t>(n);
    }
    out.resize(have);
    return {};
}

namespace {

// Opened for reading because an O_PATH descriptor does not allow reading or changing attributes. A
// link at the name fails with ELOOP.
Error openEntry(int dir, const std::string& name, UniqueFd& out, std::string_view shown) {
    int fd = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return Error::fromErrno("open", shown, errno);
    out = UniqueFd(fd);
    return {};
}

}  // namespace

Error Directory::metadataOf(const std::string& name, Metadata& out, std::string_view shown) const {
    UniqueFd entry;
    if (Error error = openEntry(fd(), name, entry, shown)) return error;
    return readMetadata(entry.get(), std::string(shown), out);
}

Error Directory::dress(const std::string& name, const MetadataChange& change,
                       std::string_view shown, const FileIdentity* expected) const {
    auto same = [expected](const struct stat& found) { return expected->matches(found); };
    struct stat found;
    // Looked at before opening, too: opening a device put in its place can act on it.
    if (expected &&
        (::fstatat(fd(), name.c_str(), &found, AT_SYMLINK_NOFOLLOW) != 0 || !same(found))) {
        return Error::fromDescription("open", shown, "replaced since it was planned");
    }
    UniqueFd entry;
    if (Error error = openEntry(fd(), name, entry, shown)) return error;
    // The entry may have been swapped between the look and the open. From here on the change goes
    // through the descriptor, so a later swap does not redirect it.
    if (expected && (::fstat(entry.get(), &found) != 0 || !same(found))) {
        return Error::fromDescription("open", shown, "replaced since it was planned");
    }
    return applyMetadata(entry.get(), std::string(shown), change);
}

// Each failure gives 0 as well, so 0 does not prove that no flag is set.
unsigned Directory::inodeFlags(const std::string& name) const {
    struct stat st;
    if (::fstatat(fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return 0;
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return 0;
    UniqueFd file(
        ::openat(fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file.valid()) return 0;
    int flags = 0;
    if (::ioctl(file.get(), FS_IOC_GETFLAGS, &flags) != 0) return 0;
    return static_cast<unsigned>(flags);
}

bool Directory::isMountPoint(const std::string& name) const {
    struct statx st;
    // AT_NO_AUTOMOUNT keeps the question itself from mounting something at the entry.
    if (::statx(fd(), name.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
                STATX_TYPE | STATX_MNT_ID, &st) != 0) {
        return false;
    }
    // The mask tells whether the attribute is reported at all. Where it is not, a device number
    // different from the directory's own marks the mount.
    if (st.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) {
        return (st.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    }
    return st.stx_dev_major != major(status().st_dev) || st.stx_dev_minor != minor(status().st_dev);
}

int Directory::refusesWriting(const std::string& name) const {
    // Making or removing entries takes search permission besides write permission on the
    // directory. AT_EACCESS below asks for the effective user, not the real one.
    const int mode = name == "." ? W_OK | X_OK : W_OK;
    if (::faccessat(fd(), name.c_str(), mode, AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0) return 0;
    return errno;
}

Error Directory::room(Room& out, const std::string& name) const {
    const std::string shown = name == "." ? path() : pathOf(name);
    if (holdsNul(name)) return Error::fromErrno("statfs", shown, EINVAL);
    UniqueFd entry;
    int at = fd();
    if (name != ".") {
        // O_PATH asks for no permission on the entry itself, and the handle lies on whatever is
        // mounted there.
        entry = UniqueFd(::openat(fd(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (entry.get() < 0) return Error::fromErrno("statfs", shown, errno);
        at = entry.get();
    }
    struct statvfs st;
    if (::fstatvfs(at, &st) != 0) return Error::fromErrno("statfs", shown, errno);
    // Blocks are counted in units of f_frsize: 1000 blocks of 4096 are 4096000 bytes. The cast
    // makes the product 64 bits wide.
    out.AvailableBytes = static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
    out.FreeBytes = static_cast<std::uint64_t>(st.f_bfree) * st.f_frsize;
    out.AvailableInodes = st.f_favail;
    out.FreeInodes = st.f_ffree;
    out.CountsInodes = st.f_files != 0;
    return {};
}

Error Directory::makeDirectory(const std::string& name, mode_t mode, std::string_view shown) const {
    if (holdsNul(name)) return Error::fromErrno("mkdir", shown, EINVAL);
    if (::mkdirat(fd(), name.c_str(), mode) != 0) return Error::fromErrno("mkdir", shown, errno);
    return {};
}

// Tries unlink, then rmdir, without looking at the type first. A full directory reports rmdir's
// ENOTEMPTY; a file in a directory without write permission reports unlink's EACCES, as rmdir only
// says ENOTDIR.
Error Directory::remove(const std::string& name, std::string_view shown) const {
    if (holdsNul(name)) return Error::fromErrno("remove", shown, EINVAL);
    if (::unlinkat(fd(), name.c_str(), 0) == 0) return {};
    int code = errno;
    if (::unlinkat(fd(), name.c_str(), AT_REMOVEDIR) == 0) return {};
    // Removing anything but a directory as one says ENOTDIR; then unlink's reason is the real one.
    if (errno != ENOTDIR) code = errno;
    return Error::fromErrno("remove", shown, code);
}

Error Directory::removeTree(const std::string& name, std::string_view shown) const {
    if (name == "." || name == "..") return Error::fromErrno("RemoveAll", shown, EINVAL);
    return removeTreeAt(fd(), name, std::string(shown));
}

Error Directory::describeTree(const std::string& name, std::size_t keep, TreeSummary& out,
                              std::string_view shown) const {
    return describeTreeAt(fd(), name, keep, out, std::string(shown));
}

Error Directory::makeSymlink(const std::string& source, const std::string& name,
                             std::string_view shown) const {
    std::string both = source + " " + std::string(shown);
    if (holdsNul(source) || holdsNul(name)) return Error::fromErrno("symlink", both, EINVAL);
    // The content is stored as given: it need not exist, and a relative one is resolved from the
    // link's directory when followed.
    if (::symlinkat(source.c_str(), fd(), name.c_str()) != 0) {
        return Error::fromErrno("symlink", both, errno);
    }
    return {};
}

Error Directory::syncFileSystem(std::string_view shown) const {
    // syncfs refuses an O_PATH descriptor with EBADF, so the directory is opened again for
    // reading, which takes read permission on it.
    UniqueFd dir(::openat(fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) return Error::fromErrno("sync", shown, errno);
    if (::syncfs(dir.get()) != 0) return Error::fromErrno("sync", shown, errno);
    return {};
}

void raiseOpenFileLimit() {
    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    // Raising the soft limit up to the hard one needs no privilege. A failure is ignored and the
    // old limit stays.
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace tarnwick::sys
