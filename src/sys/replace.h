// Single files put at a path. Callers use Output and Content to hand over the content, and
// rewriteFile and createFile; many files made durable together are batch.h's, and the atomic
// file under both is internal.h's.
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

}  // namespace tarnwick::sys
