// Creating, replacing and copying files: the one place that puts a file's content at a path.
// Callers use Output and Content to hand over the content, rewriteFile and createFile for
// single files, and Batch for many files made durable together; the atomic file under
// them is internal.h's.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// Many files replaced and copies made, durable together at the cost of two syncs per file
// system rather than two per file, and in the order the caller chooses. Each is first staged:
// written whole to a temporary file beside its path, not yet flushed. flush() then puts every
// staged file on stable storage at once; commit() and commitNew() put them in place one by one
// (renames, which only take effect when the data under them is on disk); finish() makes the
// renames durable. A crash at any moment leaves each path with its old or its new content.
// Whatever is not committed when the batch goes, or when a fatal error or an interruption ends
// the process, is removed.
class Batch {
  public:
    Batch();
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

    // Stages `data` (which must outlive the batch) for `path`, with exactly the permission
    // bits `mode`, set-ID bits included, and the owner and group of the regular file it
    // replaces (the running user's for a new file). Whatever else is at `path` is replaced:
    // a link (never its destination), a special file, an empty directory. Where the directory
    // refuses a new file or the rename, or the old file's owner cannot be given to the new one,
    // `path` is written in place at commit, keeping its owner. What opening `path` for writing
    // would refuse fails now, the same way ("open PATH: is a directory", "open PATH: not a
    // directory", "open : no such file or directory"); other errors name `path` with "write",
    // "chown", "chmod", "stat" or "close". `slot` receives the number to commit it by.
    Error stage(const std::string& path, std::string_view data, mode_t mode, size_t& slot);
    // Stages a copy of the regular file `source`: its content and permission bits
    // (set-user-ID, set-group-ID and sticky included), owned by the running user, keeping
    // set-user-ID and set-group-ID only where the source has that same owner and group. The
    // temporary file lies beside `destination`. A source that cannot be opened or read (a
    // FIFO, socket or device included) leaves nothing behind ("open SOURCE: ...", "read
    // SOURCE: ...").
    Error stageCopy(const std::string& source, const std::string& destination, size_t& slot);

    // Puts every staged file on stable storage: one sync per file system ("sync PATH: ...").
    // Before any commit.
    Error flush();
    // Puts the file of `slot` at its path ("rename PATH: ...", or the errors of writing in
    // place).
    Error commit(size_t slot);
    // Puts the copy of `slot` at `name`, which must not exist in any form: a taken name is
    // "open NAME: file exists" with code() EEXIST, and the copy stays staged for another name.
    Error commitNew(size_t slot, const std::string& name);
    // Makes the commits durable: one more sync per file system.
    Error finish();

  private:
    struct Entry;
    // Closes the staged file of `entry` and keeps the entry; `slot` receives its number.
    Error keep(std::unique_ptr<Entry> entry, size_t& slot);
    void noteFileSystem(dev_t device, const std::string& path);
    Error syncFileSystems();

    std::vector<std::unique_ptr<Entry>> entries_;
    // One path on each file system that holds a staged file.
    std::vector<std::pair<dev_t, std::string>> fileSystems_;
};

}  // namespace tarnwick::sys
