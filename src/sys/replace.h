// Creating, replacing and copying files: the one place that puts a file's content at a path.
// Callers use Output and Content to hand over the content, and replaceFile, rewriteFile,
// createFile and copyFile for the policies; the atomic file under them is internal.h's.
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

// Gives `path` the content `data` and exactly the permission bits `mode`, as a whole, owned by
// the running user (never by the owner of the file it replaces): the new content goes to an
// atomic file committed over `path`, so that on any failure `path` keeps its old content. Only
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
// the regular file `source` to `destination`, as an atomic file: the copy belongs to the running
// user, and keeps set-user-ID and set-group-ID only where the source has that same owner and
// group. A source that cannot be opened or read (a FIFO, socket or device included) leaves
// nothing behind. `destination` must not exist in any form (an error whose code() is EEXIST),
// or with `intoOwnCopy` it is a copy made earlier by the caller, which is replaced.
Error copyFile(const std::string& source, const std::string& destination, bool intoOwnCopy);

}  // namespace tarnwick::sys
