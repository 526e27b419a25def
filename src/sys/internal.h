// What the files of the platform layer share and nobody else needs; included by no file
// outside src/sys/.
#pragma once

#include <string>
#include <string_view>

#include "sys/error.h"
#include "sys/file.h"
#include "sys/replace.h"

namespace tarnwick::sys {

// The system reads a path only up to its first NUL byte; a path holding one would act on a
// shorter path than the one asked for, so it is refused as the system refuses a bad argument.
inline bool holdsNul(std::string_view path) {
    return path.find('\0') != std::string_view::npos;
}

// Opens `path` for reading without waiting (a FIFO without a writer would block forever) and
// accepts only what reading a file means: a regular file, or a directory, whose read then says
// "is a directory". Anything else is "read PATH: not a regular file". `status` is that of what
// was opened, taken from the open descriptor.
Error openForReading(const std::string& path, UniqueFd& out, struct stat& status);

// A new content for `path`, written to a hidden temporary file beside it
// (".tarnwick-XXXXXX", short enough beside any valid name) and put in place by a commit. Until
// a commit succeeds the destructor removes the temporary file, and so does a fatal error, an
// interruption (SIGINT, SIGTERM, SIGHUP) or a failed allocation: a failure never leaves
// half-written data at `path` nor a stray temporary file, however many are in flight. Every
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

    // The steps of a commit one by one, for files made durable together (by a sync of the
    // whole file system): close without flushing ("close PATH: ..."), then rename over `path`
    // ("rename PATH: ...") or onto the free name `name` ("open NAME: file exists", code()
    // EEXIST, and the temporary file stays). Neither flushes the directory.
    Error close();
    Error rename();
    Error renameNew(const std::string& name);

    // Whether a temporary file is open (created and not yet closed).
    bool valid() const { return fd_.valid() || !tempPath_.empty(); }

  private:
    Error finish();
    void discard();
    void forget();

    std::string path_;
    std::string tempPath_;
    size_t slot_ = 0;
    UniqueFd fd_;
};

// Async-signal-safe: removes the temporary file of every AtomicFile in flight (a fatal error or
// an interruption ends the process without unwinding).
void removeInFlight();

}  // namespace tarnwick::sys
