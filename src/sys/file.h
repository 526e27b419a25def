// Descriptors and files: owning a descriptor, reading a file whole or piece by piece, the status
// of a path and writing to a descriptor, with the tool's error texts. Callers use UniqueFd,
// InputFile, readFile, statPath, linkStatus, writeAll and the standard descriptors. Putting content
// at a path is replace.h's.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "sys/error.h"

namespace tarnwick::sys {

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

// The descriptors the tool writes its report and its log lines to.
constexpr int kStandardOutput = 1;
constexpr int kStandardError = 2;

// A file open for reading, read piece by piece by a reader that never holds it whole. It opens
// what readFile reads, with the same errors: a FIFO, socket or device is "read PATH: not a
// regular file" without a wait, and a directory says "is a directory" on its first read.
class InputFile {
  public:
    InputFile() = default;
    // A file opened for reading elsewhere (resolver.h's openInput), named `path` in errors.
    InputFile(UniqueFd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}

    // Opens `path` for reading; on failure `out` stays closed.
    static Error open(const std::string& path, InputFile& out);

    bool isOpen() const { return fd_.valid(); }
    const std::string& path() const { return path_; }

    // Reads up to `size` bytes from where the last read ended; `count` is 0 at the end.
    Error read(void* buffer, std::size_t size, std::size_t& count);
    // Reads up to `size` bytes at `offset`, leaving where read() goes on as it is; `count` is 0
    // past the end.
    Error readAt(std::uint64_t offset, void* buffer, std::size_t size, std::size_t& count);

  private:
    UniqueFd fd_;
    std::string path_;
};

// Reads the whole file. On failure `out` holds what was read before it; the error is
// "open PATH: ..." or "read PATH: ...". Only a regular file (or a directory, whose read says
// "is a directory") is read: a FIFO, socket or device is "read PATH: not a regular file"
// without a byte read or a wait. A path holding a NUL byte is "open PATH: invalid argument".
Error readFile(const std::string& path, std::string& out);

// Status of a path, following symbolic links ("stat PATH: ..."). Here as in every file
// operation of this layer, a path holding a NUL byte fails with "invalid argument".
Error statPath(const std::string& path, struct stat& out);

// Status of a path itself, not following a final symbolic link ("lstat PATH: ...").
Error linkStatus(const std::string& path, struct stat& out);

// Writes all of `data` to `fd`, retrying short writes; a failure is "write PATH: ...".
Error writeAll(int fd, std::string_view data, std::string_view path);

}  // namespace tarnwick::sys
