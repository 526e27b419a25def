// The platform layer: error values, file operations with the tool's error texts, the log,
// the local clock, the host name and running a program. Nothing else in tarnwick talks to
// the operating system directly.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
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
// "open PATH: ..." or "read PATH: ...".
Error readFile(const std::string& path, std::string& out);

// Status of a path, following symbolic links ("stat PATH: ...").
Error statPath(const std::string& path, struct stat& out);

// Writes all of `data` to `fd`, retrying short writes; a failure is "write PATH: ...".
Error writeAll(int fd, std::string_view data, std::string_view path);

// A new content for `path`, written to a hidden temporary file beside it (".NAME.XXXXXX") and
// renamed over `path` by commit(). Until commit() succeeds the destructor removes the temporary
// file, so a failure never leaves half-written data at `path` nor a stray temporary file.
// Every error text names `path` itself, with the operation that failed.
class ReplacementFile {
public:
    ReplacementFile() = default;
    ReplacementFile(ReplacementFile&&) noexcept;
    ReplacementFile& operator=(ReplacementFile&&) noexcept;
    ~ReplacementFile();

    // Creates the temporary file with mode 0600 ("open PATH: ..." on failure; code() tells
    // why, so that a caller can decide to write in place instead).
    static Error create(const std::string& path, ReplacementFile& out);

    int fd() const { return fd_.get(); }
    Error write(std::string_view data);          // "write PATH: ..."
    Error setMode(mode_t mode);                  // fchmod, "chmod PATH: ..."
    Error setOwner(uid_t owner, gid_t group);    // fchown, "chown PATH: ..."
    Error sync();                                // fsync, "sync PATH: ..."
    // Closes the temporary file and renames it over the path ("close PATH: ...",
    // "rename PATH: ...").
    Error commit();

private:
    void discard();

    std::string path_;
    std::string tempPath_;
    UniqueFd fd_;
};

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

// Logs the message and ends the process at once with status 1.
[[noreturn]] void fatalMessage(std::string_view message);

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

}  // namespace tarnwick::sys

// ---------------------------------------------------------------------------------------------
// Directory trees, removal, links, copies and replacement

namespace tarnwick::sys {

// Creates `path` and every missing ancestor, each with `mode` less the file-creation mask.
// A path that is (or meanwhile becomes) a directory is no failure; a path that exists as
// something else is "mkdir PATH: not a directory". Errors name the directory that could not
// be made ("mkdir DIR: ...").
Error makeDirectories(const std::string& path, mode_t mode);

// Removes `path` and everything below it, never following a symbolic link (a link at `path`
// is removed itself, its destination stays). A missing path is no failure. Errors name the
// failing step and the entry concerned: "RemoveAll PATH: invalid argument" when the last
// element of `path` is ".", "unlinkat ENTRY: ..." when an entry cannot be removed,
// "openfdat ENTRY: ..." when a directory below cannot be opened, "open PARENT: ..." when the
// directory holding `path` cannot be opened.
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

// Copies the content and permission bits (set-user-ID, set-group-ID and sticky included) of
// `source` to `destination`, and its owner and group where that is allowed; set-user-ID and
// set-group-ID stay only on a copy that has the source's owner and group. The source is
// opened first, so nothing is created when it cannot be. `destination` is created with
// O_CREAT|O_EXCL|O_NOFOLLOW: a name taken in any form (a dangling link included) gives an
// error whose code() is EEXIST. With `intoOwnCopy` it must instead be an existing file (a copy
// made earlier by the caller), which is rewritten. A copy that fails after `destination` was
// opened is removed. The copy is flushed to stable storage before it counts as made.
Error copyFile(const std::string& source, const std::string& destination, bool intoOwnCopy);

// Gives `path` the content `data` and exactly the permission bits `mode`, as a whole: the new
// content goes to a hidden temporary file beside `path`, which gets the mode (and the owner and
// group of the file it replaces), is flushed to stable storage and renamed over `path`; on any
// failure the temporary file is removed and `path` keeps its old content. Only where the rename
// cannot be used is `path` truncated and written in place: `path` is a mount point, or its
// directory refuses a new file or the rename (EACCES, EPERM, EROFS) while `path` itself opens
// for writing, or the replacement cannot be given the old file's owner and group. A full disk never leads
// to writing in place. What opening `path` for writing would refuse fails the same way
// ("open PATH: is a directory", "open PATH: not a directory", "open : no such file or
// directory"); other errors name `path` with "write", "chmod", "sync", "close" or "rename".
Error replaceFile(const std::string& path, std::string_view data, mode_t mode);

}  // namespace tarnwick::sys
