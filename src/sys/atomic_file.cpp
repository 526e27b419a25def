// The atomic file: a temporary file beside its entry, put in place by a rename.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "sys/internal.h"
#include "sys/path.h"
#include "sys/shown.h"

namespace tarnwick::sys {

// Writes a file under a temporary name in its target directory and renames it into place, so the
// final name never shows partly written content. create opens and registers the temporary, the
// setters and write work on its descriptor, and commit syncs, renames and syncs the directory. A
// caller with many files can instead close, detach and release each one, then pass the slot to
// renameTemporary or removeTemporary. registered_ means this object must still clean up its slot,
// and detached_ that its directory pin is already given back; a move clears both in the source, so
// the temporary has one owner.
AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : dir_(std::move(other.dir_)),
      name_(std::move(other.name_)),
      shown_(std::move(other.shown_)),
      slot_(other.slot_),
      registered_(std::exchange(other.registered_, false)),
      detached_(std::exchange(other.detached_, false)),
      fd_(std::move(other.fd_)) {}

AtomicFile& AtomicFile::operator=(AtomicFile&& other) noexcept {
    if (this != &other) {
        // The target's own temporary goes first, while dir_ and slot_ still name it.
        discard();
        dir_ = std::move(other.dir_);
        name_ = std::move(other.name_);
        shown_ = std::move(other.shown_);
        registered_ = std::exchange(other.registered_, false);
        slot_ = other.slot_;
        detached_ = std::exchange(other.detached_, false);
        fd_ = std::move(other.fd_);
    }
    return *this;
}

AtomicFile::~AtomicFile() {
    discard();
}

TemporaryName::Text AtomicFile::temporary() const {
    return temporaryNameOf(slot_).text();
}

void removeTemporary(const Directory& dir, size_t slot) {
    // Removed before it is forgotten: an interruption in between finds nothing left to do.
    ::unlinkat(dir.fd(), temporaryNameOf(slot).text().c_str(), 0);
    forgetTemporary(slot);
}

// Replaces whatever file has the name. On failure the temporary stays registered, and removing it
// is left to the slot's holder.
Error renameTemporary(const Directory& dir, size_t slot, const std::string& name,
                      const std::string& shown) {
    const TemporaryName::Text temporary = temporaryNameOf(slot).text();
    if (::renameat(dir.fd(), temporary.c_str(), dir.fd(), name.c_str()) != 0) {
        return Error::fromErrno("rename", shown, errno);
    }
    forgetTemporary(slot);
    return {};
}

Error renameTemporaryNew(const Directory& dir, size_t slot, const std::string& name,
                         const std::string& shown) {
    const TemporaryName::Text temporary = temporaryNameOf(slot).text();
    if (::renameat2(dir.fd(), temporary.c_str(), dir.fd(), name.c_str(), RENAME_NOREPLACE) == 0) {
        forgetTemporary(slot);
        return {};
    }
    // A file system without the flag: a hard link takes a free name just as atomically, and
    // the temporary's own name goes.
    if (errno != EINVAL || ::linkat(dir.fd(), temporary.c_str(), dir.fd(), name.c_str(), 0) != 0) {
        // errno comes from the call that failed last: renameat2 for a taken name (EEXIST), or
        // linkat when the flag was refused with EINVAL.
        return Error::fromErrno("open", shown, errno);
    }
    // After the link the file has two names; this drops the temporary one and the content stays
    // under the new.
    removeTemporary(dir, slot);
    return {};
}

void AtomicFile::discard() {
    fd_ = UniqueFd();
    // After a rename or release there is nothing to remove, so the destructor and repeated calls
    // stop here.
    if (!registered_) return;
    // The removal goes through the directory's descriptor, so it comes before letGo gives up the
    // pin.
    removeTemporary(dir_, slot_);
    letGo();
}

void AtomicFile::letGo() {
    registered_ = false;
    // detach has already given its pin back; a second unpin would upset the count.
    if (!detached_) dir_.unpin();
    detached_ = false;
}

// From here the destructor no longer removes the temporary: the caller must rename or remove it by
// the returned slot.
size_t AtomicFile::release() {
    letGo();
    return slot_;
}

void AtomicFile::detach() {
    if (!registered_ || detached_) return;
    // The path lives in the directory's node, which the file holds until it forgets the slot.
    moveTemporary(slot_, dir_.path());
    detached_ = true;
    dir_.unpin();
    // Swapping with an empty string frees the memory, which clear() may keep. commit needs these
    // names, so a detached file is placed by rename or by its slot.
    std::string().swap(name_);
    std::string().swap(shown_);
}

Error AtomicFile::create(const Directory& dir, const std::string& name, const std::string& shown,
                         AtomicFile& out) {
    out.discard();
    if (holdsNul(name)) return Error::fromErrno("open", shown, EINVAL);
    if (name.empty()) return Error::fromErrno("open", shown, ENOENT);
    installInterruptionHandlers();
    // Covers the gap between openat making the file and registerTemporary recording it, when an
    // interruption would leave it behind.
    InterruptionsHeld held;
    TemporaryName temp;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temp = temporaryName();
        // O_EXCL makes a taken name fail with EEXIST, the one error that leads to another try.
        // Mode 0600 keeps other users out until setMode.
        fd = ::openat(dir.fd(), temp.text().c_str(),
                      O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) return Error::fromErrno("open", shown, errno);
    }
    if (fd < 0) return Error::fromErrno("open", shown, EEXIST);
    // The registry is given the directory's descriptor number, so the pin is taken before
    // registering.
    dir.pin();
    out.slot_ = registerTemporary(dir.fd(), temp);
    out.dir_ = dir;
    out.name_ = name;
    out.shown_ = shown;
    out.registered_ = true;
    out.fd_ = UniqueFd(fd);
    return {};
}

Error AtomicFile::create(const std::string& path, AtomicFile& out) {
    out.discard();
    const std::string shown = shownPath(path);
    if (holdsNul(path)) return Error::fromErrno("open", shown, EINVAL);
    if (path.empty()) return Error::fromErrno("open", shown, ENOENT);
    auto [parent, name] = splitParent(path);
    Directory dir;
    if (Error error = Directory::openPath(parent, dir)) {
        // The parent's error code is kept, but the message names the whole path the caller gave.
        return Error::fromErrno("open", shown, error.code());
    }
    return create(dir, name, shown, out);
}

Error AtomicFile::write(std::string_view chunk) {
    return writeAll(fd_.get(), chunk, shown_);
}

Error AtomicFile::setMode(mode_t mode) {
    if (::fchmod(fd_.get(), mode) != 0) return Error::fromErrno("chmod", shown_, errno);
    return {};
}

// A change of owner can clear the set-user-ID and set-group-ID bits, so a mode that has them is
// set afterwards.
Error AtomicFile::setOwner(uid_t owner, gid_t group) {
    if (::fchown(fd_.get(), owner, group) != 0) return Error::fromErrno("chown", shown_, errno);
    return {};
}

Error AtomicFile::status(struct stat& out) const {
    if (::fstat(fd_.get(), &out) != 0) return Error::fromErrno("stat", shown_, errno);
    return {};
}

// Synced before any rename: otherwise a crash could leave the new name on content that never
// reached the disk.
Error AtomicFile::finish() {
    if (::fsync(fd_.get()) != 0) return Error::fromErrno("sync", shown_, errno);
    return fd_.close(shown_);
}

Error AtomicFile::close() {
    return fd_.close(shown_);
}

namespace {

// Makes a new name in `dir` durable. The file is already in place, so a failure here has
// nothing left to undo and is not reported.
void syncDirectory(const Directory& dir) {
    // Opened anew for reading, as fsync needs a real open descriptor and not one that merely marks
    // a path.
    UniqueFd fd(::openat(dir.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.valid()) ::fsync(fd.get());
}

}  // namespace

Error AtomicFile::rename(const std::string& name, const std::string& shown) {
    // A failure returns before letGo, so the object still owns the temporary and its destructor
    // removes it.
    if (Error error = renameTemporary(dir_, slot_, name, shown)) return error;
    letGo();
    return {};
}

Error AtomicFile::renameNew(const std::string& name, const std::string& shown) {
    if (Error error = renameTemporaryNew(dir_, slot_, name, shown)) return error;
    letGo();
    return {};
}

Error AtomicFile::commit() {
    if (Error error = finish()) return error;
    if (Error error = rename(name_, shown_)) return error;
    syncDirectory(dir_);
    return {};
}

// Like commit, but a name already taken is an error and the file there stays as it was.
Error AtomicFile::commitNew() {
    if (Error error = finish()) return error;
    if (Error error = renameNew(name_, shown_)) return error;
    syncDirectory(dir_);
    return {};
}

}  // namespace tarnwick::sys
