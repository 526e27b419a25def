// What the files of the platform layer share and nobody else needs; included by no file
// outside src/sys/.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "sys/directory.h"
#include "sys/error.h"
#include "sys/file.h"
#include "sys/replace.h"
#include "sys/tree.h"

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

// Reads from `fd` to the end and appends what it reads to `out` ("read PATH: ..."); `expected`
// bytes (a regular file's size) are reserved at once.
Error appendRest(int fd, const std::string& path, std::size_t expected, std::string& out);

// A temporary file's name, ".tarnwick-PID-XXXXXXXX", kept as its two numbers.
struct TemporaryName {
    pid_t Pid = 0;
    std::uint32_t Random = 0;  // the eight hexadecimal digits

    struct Text {
        std::array<char, 32> Chars;
        const char* c_str() const { return Chars.data(); }
    };
    // Async-signal-safe.
    Text text() const;
};

// A new content for an entry of a directory, written to a hidden temporary file beside it
// (named by temporaryName, so that a later run knows it for its own) and put in place by a
// commit. Until a commit succeeds the destructor removes the temporary file, and so does a
// fatal error, an interruption (SIGINT, SIGTERM, SIGHUP) or a failed allocation: a failure never
// leaves half-written data at the entry nor a stray temporary file, however many are in flight.
// Every error text names the entry as `shown`, with the operation that failed.
class AtomicFile final : public Output {
  public:
    AtomicFile() = default;
    AtomicFile(AtomicFile&&) noexcept;
    AtomicFile& operator=(AtomicFile&&) noexcept;
    ~AtomicFile();

    // Creates the temporary file for the entry `name` of `dir`, owned by the running user with
    // mode 0600 less the file-creation mask ("open SHOWN: ..." on failure; code() tells why).
    static Error create(const Directory& dir, const std::string& name, const std::string& shown,
                        AtomicFile& out);
    // The same for `path`, its directory found through links as opening it would.
    static Error create(const std::string& path, AtomicFile& out);

    Error write(std::string_view chunk) override;  // "write SHOWN: ..."
    Error setMode(mode_t mode);                    // "chmod SHOWN: ..."
    Error setOwner(uid_t owner, gid_t group);      // "chown SHOWN: ..."
    Error status(struct stat& out) const;          // "stat SHOWN: ..."
    int fd() const { return fd_.get(); }
    // Flushes the file to stable storage, closes it and renames it over whatever the entry is
    // ("sync SHOWN", "close SHOWN", "rename SHOWN: ...").
    Error commit();
    // The same for an entry that must not exist in any form (a dangling link included): a
    // taken name is "open SHOWN: file exists" with code() EEXIST, and nothing at it changes.
    Error commitNew();

    // The steps of a commit one by one, for files made durable together (by a sync of the
    // whole file system): close without flushing ("close SHOWN: ..."), then rename over the
    // entry `name` ("rename SHOWN: ...") or onto the free name `name` ("open SHOWN: file
    // exists", code() EEXIST, and the temporary file stays), both in the same directory.
    // Neither flushes the directory.
    Error close();
    Error rename(const std::string& name, const std::string& shown);
    Error renameNew(const std::string& name, const std::string& shown);

    // For many files in flight at once: a closed file no longer keeps its directory's handle
    // open (the cache may close it and open it again for the rename), a fatal error or an
    // interruption removes it by its path, and it keeps no more than the temporary's name:
    // the entry's name and how it is shown are given again to rename.
    void detach();

    // Hands the temporary of a detached file over to the caller, who keeps its directory and
    // the slot returned, and puts it in place or removes it by them (renameTemporary,
    // renameTemporaryNew, removeTemporary). The file no longer removes it.
    size_t release();

    // Whether a temporary file is open (created and not yet closed).
    bool valid() const { return fd_.valid() || registered_; }
    const Directory& directory() const { return dir_; }

  private:
    Error finish();
    void discard();
    void letGo();
    // The temporary's name in its directory: the registry's, which holds it once for all.
    TemporaryName::Text temporary() const;

    Directory dir_;
    std::string name_;
    std::string shown_;
    size_t slot_ = 0;
    bool registered_ = false;  // the temporary exists and slot_ is its place in the registry
    bool detached_ = false;
    UniqueFd fd_;
};

// The registry of temporary files in flight, which a fatal error or an interruption removes.
// registerTemporary and forgetTemporary are called with the interruptions held (InterruptionsHeld).
size_t registerTemporary(int dirFd, TemporaryName name);
void forgetTemporary(size_t slot);
// The name in its directory of the temporary of `slot`.
TemporaryName temporaryNameOf(size_t slot);
// The same temporary, known from now on by the path `directory` of its directory instead of
// a descriptor that may be closed. The string must stay, unchanged, until the slot is
// forgotten: a host's worth of files in flight then costs no copy of their paths.
void moveTemporary(size_t slot, const std::string& directory);
// What AtomicFile's rename, renameNew and destructor do, for a temporary of `dir` handed over
// by release(); each forgets the slot once the temporary is gone.
Error renameTemporary(const Directory& dir, size_t slot, const std::string& name,
                      const std::string& shown);
Error renameTemporaryNew(const Directory& dir, size_t slot, const std::string& name,
                         const std::string& shown);
void removeTemporary(const Directory& dir, size_t slot);

// While one lives, an interruption waits: it is acted on (what is in flight removed, the process
// ended by it) when the last one goes.
class InterruptionsHeld {
  public:
    InterruptionsHeld();
    ~InterruptionsHeld();
    InterruptionsHeld(const InterruptionsHeld&) = delete;
    InterruptionsHeld& operator=(const InterruptionsHeld&) = delete;
};
void installInterruptionHandlers();
// A fresh name for a temporary file.
TemporaryName temporaryName();

// removeTree and describeTree for the entry `name` of the open directory `parent`, which
// error texts name `shown`.
Error removeTreeAt(int parent, const std::string& name, const std::string& shown);
Error describeTreeAt(int parent, const std::string& name, std::size_t keep, TreeSummary& out,
                     const std::string& shown);

// Async-signal-safe: removes the temporary file of every AtomicFile in flight (a fatal error or
// an interruption ends the process without unwinding).
void removeInFlight();

}  // namespace tarnwick::sys
