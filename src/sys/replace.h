// Creating, replacing and copying files: the one place that puts a file's content at a path.
// Callers use Output and Content to hand over the content, replaceFile, rewriteFile,
// createFile and copyFile for the policies, and AtomicFile where they build a file themselves.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>

#include "sys/error.h"
#include "sys/file.h"

namespace tarnwick::sys {

// Where a writer hands the content of a file, piece by piece.
class Output {
  public:
    virtual Error write(std::string_view chunk) = 0;

  protected:
    ~Output() = default;
};

// Produces the whole content into `out`, returning the first error `out` gave. It may be
// called a second time (for writing in place after a refused rename), and must then produce
// the same content again.
using Content = std::function<Error(Output& out)>;

// A new content for `path`, written to a hidden temporary file beside it
// (".tarnwick-XXXXXX", short enough beside any valid name) and put in place by a commit. Until
// a commit succeeds the destructor removes the temporary file, and so does a fatal error, an
// interruption (SIGINT, SIGTERM, SIGHUP) or a failed allocation: a failure never leaves
// half-written data at `path` nor a stray temporary file. One is in flight at a time. Every
// error text names `path` itself, with the operation that failed.
class AtomicFile final : public Output {
  public:
    AtomicFile() = default;
    AtomicFile(AtomicFile&&) noexcept;
    AtomicFile& operator=(AtomicFile&&) noexcept;
    ~AtomicFile();

    // Creates the temporary file, owned by the running user with mode 0600 less the
    // file-creation mask ("open PATH: ..." on failure; code() tells why).
    static Error create(const std::string& path, AtomicFile& out);

    Error write(std::string_view chunk) override;  // "write PATH: ..."
    Error setMode(mode_t mode);                    // "chmod PATH: ..."
    Error setOwner(uid_t owner, gid_t group);      // "chown PATH: ..."
    Error status(struct stat& out) const;          // "stat PATH: ..."
    // Flushes the file to stable storage, closes it and renames it over whatever `path` is
    // ("sync PATH", "close PATH", "rename PATH: ...").
    Error commit();
    // The same for a path that must not exist in any form (a dangling link included): a taken
    // name is "open PATH: file exists" with code() EEXIST, and nothing at it changes.
    Error commitNew();

  private:
    Error finish();
    void discard();

    std::string path_;
    std::string tempPath_;
    UniqueFd fd_;
};

// Gives `path` the content `data` and exactly the permission bits `mode`, as a whole, owned by
// the running user (never by the owner of the file it replaces): the new content goes to an
// AtomicFile committed over `path`, so that on any failure `path` keeps its old content. Only
// where the rename cannot be used is `path` written in place, after being given to the running
// user: `path` is a mount point, or its directory refuses a new file or the rename (EACCES,
// EPERM, EROFS) while `path` itself opens for writing. A full disk never leads to writing in
// place. What opening `path` for writing would refuse fails the same way ("open PATH: is a
// directory", "open PATH: not a directory", "open : no such file or directory"); other errors
// name `path` with "write", "chown", "chmod", "sync", "close" or "rename".
Error replaceFile(const std::string& path, std::string_view data, mode_t mode);

// Writes a file that keeps what it is: an existing file is replaced as a whole keeping its
// mode, owner and group; a symbolic link, a file with other hard links, anything but a regular
// file, and a file whose owner or directory refuses a replacement, are written in place; a
// missing one is created as by createFile. The errors of opening `path` for writing stay those
// of an ordinary write ("open PATH: permission denied", "open PATH: is a directory").
Error rewriteFile(const std::string& path, const Content& content);

// Creates `path` with the content, mode 0600 less the file-creation mask, where nothing is yet:
// a name taken in any form is "open PATH: file exists" (code() EEXIST). A failed write leaves
// nothing at `path`.
Error createFile(const std::string& path, const Content& content);

// Copies the content and permission bits (set-user-ID, set-group-ID and sticky included) of
// the regular file `source` to `destination`, as an AtomicFile: the copy belongs to the running
// user, and keeps set-user-ID and set-group-ID only where the source has that same owner and
// group. A source that cannot be opened or read (a FIFO, socket or device included) leaves
// nothing behind. `destination` must not exist in any form (an error whose code() is EEXIST),
// or with `intoOwnCopy` it is a copy made earlier by the caller, which is replaced.
Error copyFile(const std::string& source, const std::string& destination, bool intoOwnCopy);

}  // namespace tarnwick::sys
