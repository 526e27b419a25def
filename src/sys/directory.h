// Directories held open, and what is done to the entries in them. A path is resolved once, a
// directory at a time, and every later look or change goes through the directory handle that
// the resolution took: a link swapped in after the look is never followed. Callers use
// Directory and its members, and raiseOpenFileLimit.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <string_view>

#include "sys/error.h"
#include "sys/file.h"
#include "sys/metadata.h"
#include "sys/tree.h"

namespace tarnwick::sys {

class HandleCache;

// Which file an entry is: its device and inode, all that tells the same file from another one
// put in its place. A plan keeps it for each entry it changes in place.
struct FileIdentity {
    dev_t Device = 0;
    ino_t Inode = 0;

    static FileIdentity of(const struct stat& status) { return {status.st_dev, status.st_ino}; }
    bool matches(const struct stat& status) const {
        return status.st_dev == Device && status.st_ino == Inode;
    }
};

// A directory open by handle (O_PATH), shared by everything that lies in it. Every name given
// to a member is one entry of the directory, never a path; `shown` is how an error text names
// that entry. A directory that a resolver opened (resolver.h), and every directory opened from
// it, belongs to the resolver's cache of handles: its descriptor may be closed while it is not
// used, and is opened again by its real path when it is, where it must still be the same
// directory (device and inode): if it is not, every later use fails ("bad file descriptor")
// rather than act on another directory.
class Directory {
  public:
    Directory() = default;

    // The root directory, and the working directory (with its real path: "getcwd : ..." when
    // it has none).
    static Error root(Directory& out);
    static Error workingDirectory(Directory& out);

    // The directory at `path`, links followed ("open PATH: ...").
    static Error openPath(const std::string& path, Directory& out);

    bool valid() const { return node_ != nullptr; }
    int fd() const;
    // The directory's real path, links resolved: the same directory always has the same one.
    const std::string& path() const;
    // The real path of the entry `name`.
    std::string pathOf(std::string_view name) const;
    // The status of the directory itself.
    const struct stat& status() const;
    // Whether `other` is the same directory (device and inode).
    bool sameAs(const struct stat& other) const;

    // Keeps the descriptor open until as many unpin() calls (a temporary file in flight is
    // removed through it by a signal handler, which cannot open it again).
    void pin() const;
    void unpin() const;

    // The status of the entry itself, a link not followed ("stat SHOWN: ...").
    Error statusOf(const std::string& name, struct stat& out, std::string_view shown) const;
    // Opens the directory `name`, never through a link ("open SHOWN: not a directory" or "too
    // many levels of symbolic links" for a link).
    Error open(const std::string& name, Directory& out, std::string_view shown) const;
    // The content of the link `name` ("readlink SHOWN: ...").
    Error readLink(const std::string& name, std::string& out, std::string_view shown) const;
    // Reads the regular file `name` whole, never through a link ("open SHOWN: ...",
    // "read SHOWN: ...").
    Error readFile(const std::string& name, std::string& out, std::string_view shown) const;
    // What the regular file or directory `name` carries besides its bytes (never through a
    // link; "open SHOWN: ..." and readMetadata's errors).
    Error metadataOf(const std::string& name, Metadata& out, std::string_view shown) const;
    // Sets `change` on the regular file or directory `name` (applyMetadata's errors). With
    // `expected`, only on that file (its device and inode): another one found at the name is
    // "open SHOWN: replaced since it was planned", and nothing changes.
    Error dress(const std::string& name, const MetadataChange& change, std::string_view shown,
                const FileIdentity* expected = nullptr) const;
    // The file system's inode flags of the entry (FS_IOC_GETFLAGS); 0 where it has none or the
    // entry cannot be opened without acting on it (a device, a FIFO, a link).
    unsigned inodeFlags(const std::string& name) const;
    // Whether another file system, or a file bound over it, is mounted at the entry.
    bool isMountPoint(const std::string& name) const;
    // Whether the running user may make and remove entries in the directory, or write the
    // entry `name` (0 when it may; else the errno that refuses it: EACCES, EROFS).
    int refusesWriting(const std::string& name = ".") const;
    // What the file system of the entry `name` (of the directory itself for ".") has left:
    // bytes and inodes free to an unprivileged writer, and in all ("statfs SHOWN: ...").
    // `CountsInodes` is false where the file system keeps no count of inodes (it makes them as
    // it needs them). A file mounted at the entry is asked for its own file system.
    struct Room {
        std::uint64_t AvailableBytes = 0;
        std::uint64_t FreeBytes = 0;
        std::uint64_t AvailableInodes = 0;
        std::uint64_t FreeInodes = 0;
        bool CountsInodes = false;
    };
    Error room(Room& out, const std::string& name = ".") const;

    // Creates the directory `name` with `mode` less the file-creation mask; one that is there
    // ("mkdir SHOWN: ...").
    Error makeDirectory(const std::string& name, mode_t mode, std::string_view shown) const;
    // Removes the entry: a file, a link (never its destination) or an empty directory
    // ("remove SHOWN: ...").
    Error remove(const std::string& name, std::string_view shown) const;
    // Removes the entry and everything below it, never following a symbolic link (a link at
    // the entry goes, its destination stays); a missing entry is no failure. Errors name the
    // failing step and the entry concerned, below `shown`: "RemoveAll SHOWN: invalid argument"
    // for "." and "..", "unlinkat ENTRY: device or resource busy" when the tree holds another
    // file system at ENTRY (the entry itself included), "unlinkat ENTRY: ..." when an entry
    // cannot be removed, "openfdat ENTRY: ..." when a directory below cannot be opened. A
    // file system inside the tree is found before anything is removed.
    Error removeTree(const std::string& name, std::string_view shown) const;
    // What removeTree would remove below the directory `name` (never following a link), with
    // the errors its walk would meet, and first those it would meet half-way: a mount point, an
    // immutable or append-only entry ("unlinkat ENTRY: operation not permitted").
    Error describeTree(const std::string& name, std::size_t keep, TreeSummary& out,
                       std::string_view shown) const;
    // Creates the link `name` whose content is `source` ("symlink SOURCE SHOWN: ...").
    Error makeSymlink(const std::string& source, const std::string& name,
                      std::string_view shown) const;
    // Puts every file of the directory's file system on stable storage ("sync SHOWN: ...").
    Error syncFileSystem(std::string_view shown) const;

    struct Node;

  private:
    friend class HandleCache;
    static Error openNode(int parent, const char* name, int flags, std::string_view shown,
                          std::string path, std::shared_ptr<HandleCache> cache, Directory& out);

    std::shared_ptr<Node> node_;
};

// The handles of the directories a resolver opens, at most `bound` descriptors open at a time
// beyond those pinned: the least recently used is closed first.
class HandleCache {
  public:
    explicit HandleCache(std::size_t bound) : bound_(bound) {}
    HandleCache(const HandleCache&) = delete;
    HandleCache& operator=(const HandleCache&) = delete;

    // How many descriptors are open now.
    std::size_t openCount() const { return open_.size(); }
    // Adds `dir` (one that the cache's own resolver opened).
    static void adopt(const std::shared_ptr<HandleCache>& cache, Directory& dir);

  private:
    friend class Directory;
    void touch(Directory::Node& node);
    void forget(Directory::Node& node);
    void reopen(Directory::Node& node);
    void trim(const Directory::Node* keep);

    std::size_t bound_;
    std::list<Directory::Node*> open_;  // most recently used first
};

// Raises the process's limit of open descriptors to what it may reach. A run needs only a small
// fixed number (handles are cached with a bound and reopened); the margin is for what the
// system itself may hold open on its behalf.
void raiseOpenFileLimit();

}  // namespace tarnwick::sys
