// The platform layer: error values, file operations with the tool's error texts, the log,
// the local clock, the host name and running a program. Nothing else in tarnwick talks to
// the operating system directly.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::sys {

// ---------------------------------------------------------------------------------------------
// Error values

// Empty on success; otherwise a message text and, for a failed system call, its errno.
class [[nodiscard]] Error {
  public:
    Error() = default;
    // An error with a message of its own (no system call behind it).
    static Error text(std::string message);
    // "OP PATH: description", the description being the system's text in lower case.
    static Error fromErrno(std::string_view op, std::string_view path, int code);
    // "OP PATH: description" for a failure that no errno names; code() is 0.
    static Error fromDescription(std::string_view op, std::string_view path,
                                 std::string_view description);

    bool failed() const { return failed_; }
    explicit operator bool() const { return failed_; }
    const std::string& message() const { return message_; }
    int code() const { return code_; }
    // Missing means ENOENT and nothing else.
    bool isNotFound() const { return code_ == ENOENT; }

  private:
    bool failed_ = false;
    int code_ = 0;
    std::string message_;
};

// The system's description of an errno value in lower case ("no such file or directory").
std::string errnoText(int code);

// ---------------------------------------------------------------------------------------------
// Descriptors and files

// Owns one file descriptor and closes it when it goes.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd();

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release();
    // Closes now and reports the result (close errors matter after writing).
    Error close(std::string_view path);

  private:
    int fd_ = -1;
};

// Reads the whole file. On failure `out` holds what was read before it; the error is
// "open PATH: ..." or "read PATH: ...". Only a regular file (or a directory, whose read says
// "is a directory") is read: a FIFO, socket or device is "read PATH: not a regular file"
// without a byte read or a wait. A path holding a NUL byte is "open PATH: invalid argument".
Error readFile(const std::string& path, std::string& out);

// Status of a path, following symbolic links ("stat PATH: ..."). Here as in every file
// operation of this layer, a path holding a NUL byte fails with "invalid argument".
Error statPath(const std::string& path, struct stat& out);

// Writes all of `data` to `fd`, retrying short writes; a failure is "write PATH: ...".
Error writeAll(int fd, std::string_view data, std::string_view path);

// ---------------------------------------------------------------------------------------------
// Log

// One value for a log line or a format placeholder.
class LogArg {
  public:
    LogArg(std::string_view text) : kind_(Kind::Text), text_(text) {}
    LogArg(const std::string& text) : kind_(Kind::Text), text_(text) {}
    LogArg(const char* text) : kind_(Kind::Text), text_(text) {}
    LogArg(const Error& error) : kind_(Kind::Text), text_(error.message()) {}
    LogArg(bool flag) : kind_(Kind::Bool), unsigned_(flag) {}
    LogArg(int value) : kind_(Kind::Signed), signed_(value) {}
    LogArg(long value) : kind_(Kind::Signed), signed_(value) {}
    LogArg(long long value) : kind_(Kind::Signed), signed_(value) {}
    LogArg(unsigned value) : kind_(Kind::Unsigned), unsigned_(value) {}
    LogArg(unsigned long value) : kind_(Kind::Unsigned), unsigned_(value) {}
    LogArg(unsigned long long value) : kind_(Kind::Unsigned), unsigned_(value) {}

    // The plain form: a text unchanged, a flag as true or false, a number in decimal.
    std::string plain() const;
    // A number in octal digits without prefix (%o); texts as in plain().
    std::string octal() const;
    // A text in double quotes with escapes (%q, %#v).
    std::string quoted() const;

  private:
    enum class Kind { Text, Bool, Signed, Unsigned };
    Kind kind_;
    std::string_view text_;
    long long signed_ = 0;
    unsigned long long unsigned_ = 0;
};

// Fills %s, %d, %o, %v, %q and %#v with the values in order; "%%" is a percent sign.
std::string format(std::string_view pattern, std::initializer_list<LogArg> args);

// The values in their plain form, neighbours separated by exactly one space.
std::string join(std::initializer_list<LogArg> args);

// A text in double quotes, with a backslash before each double quote and backslash and
// control and other non-printable characters (and bytes that are not UTF-8) as escapes.
std::string quote(std::string_view text);

// Writes one log line: "YYYY/MM/DD HH:MM:SS message", and a newline unless the message
// already ends with one.
void logMessage(std::string_view message);

template <class... Args>
void log(const Args&... args) {
    logMessage(join({LogArg(args)...}));
}
template <class... Args>
void logf(std::string_view pattern, const Args&... args) {
    logMessage(format(pattern, {LogArg(args)...}));
}

// The tool's exit statuses: a run that finished (also after help or with no mode), a fatal
// error, a mistake in the options.
enum ExitStatus : int { kExitDone = 0, kExitFatal = 1, kExitUsage = 2 };

// Logs the message and ends the process at once with kExitFatal. A temporary file of a
// replacement in flight is removed first.
[[noreturn]] void fatalMessage(std::string_view message);

// The same for a failed allocation: logs "cannot allocate memory" without allocating.
[[noreturn]] void fatalOutOfMemory();

template <class... Args>
[[noreturn]] void fatal(const Args&... args) {
    fatalMessage(join({LogArg(args)...}));
}
template <class... Args>
[[noreturn]] void fatalf(std::string_view pattern, const Args&... args) {
    fatalMessage(format(pattern, {LogArg(args)...}));
}

// While alive, log lines (without their date prefix) go to `lines` instead of standard error.
// For unit tests; fatal messages still go to standard error.
class LogCapture {
  public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    const std::vector<std::string>& lines() const { return lines_; }
    // All lines, each followed by a newline.
    std::string text() const;

  private:
    friend void logMessage(std::string_view);
    std::vector<std::string> lines_;
    LogCapture* previous_;
};

// ---------------------------------------------------------------------------------------------
// Clock and host

// The local date and time now, in the environment's time zone.
std::tm localNow();

// strftime of a local time.
std::string formatTime(const std::tm& time, const char* pattern);

// The machine's node name.
Error hostName(std::string& out);

// ---------------------------------------------------------------------------------------------
// Programs

// Runs `program`, found through PATH, with `args`, no shell, standard input from /dev/null
// and standard error discarded; collects its standard output while it runs, then waits.
// Errors: "exit status N", "signal: killed" (with " (core dumped)" when a core was left),
// or a text saying why it could not be started.
Error runProgram(const std::string& program, const std::vector<std::string>& args,
                 std::string& output);

// ---------------------------------------------------------------------------------------------
// Memory

// Asks the kernel to back the whole 2 MiB pages inside [data, data + size) with large pages,
// which spares most page faults when a buffer of many megabytes is filled once. Only advice:
// nothing changes where the system does not follow it.
void adviseLargePages(void* data, std::size_t size);

// Backs the whole pages inside [data, data + size) with memory at once (large pages where
// they fit), for a buffer about to be filled: one system call instead of a page fault per page,
// which a virtual machine makes costly. Only advice, like the above.
void prefault(void* data, std::size_t size);

}  // namespace tarnwick::sys

// ---------------------------------------------------------------------------------------------
// Directory trees, removal and links

namespace tarnwick::sys {

// Creates `path` and every missing ancestor, each with `mode` less the file-creation mask.
// A path that is (or meanwhile becomes) a directory is no failure; a path that exists as
// something else is "mkdir PATH: not a directory". Errors name the directory that could not
// be made ("mkdir DIR: ...").
Error makeDirectories(const std::string& path, mode_t mode);

// Removes `path` and everything below it, never following a symbolic link (a link at `path`
// is removed itself, its destination stays). A missing path is no failure. Errors name the
// failing step and the entry concerned: "RemoveAll PATH: invalid argument" when the last
// element of `path` is "." or "..", "unlinkat ENTRY: device or resource busy" when the tree
// holds another file system at ENTRY (a mount point, `path` itself included), "unlinkat
// ENTRY: ..." when an entry cannot be removed,
// "openfdat ENTRY: ..." when a directory below cannot be opened, "open PARENT: ..." when the
// directory holding `path` cannot be opened. The first two are found before anything is
// removed.
Error removeTree(const std::string& path);

// Removes one entry: a file, a symbolic link (never its destination) or an empty directory.
// "remove PATH: ..." with the reason that fits the entry ("directory not empty" for a
// directory with entries).
Error removePath(const std::string& path);

// Status of a path itself, not following a final symbolic link ("lstat PATH: ...").
Error linkStatus(const std::string& path, struct stat& out);

// Creates at `target` a symbolic link whose content is `source`
// ("symlink SOURCE TARGET: ...").
Error makeSymlink(const std::string& source, const std::string& target);

}  // namespace tarnwick::sys

// ---------------------------------------------------------------------------------------------
// Creating and replacing files: the one place that puts a file's content at a path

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
