// Descriptors, files read piece by piece or whole, status and writes, with the tool's error
// texts.
#include "sys/file.h"

#include <fcntl.h>
#include <unistd.h>

#include <utility>

#include "sys/internal.h"
#include "sys/memory.h"

namespace tarnwick::sys {

static_assert(kStandardOutput == STDOUT_FILENO && kStandardError == STDERR_FILENO);

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

UniqueFd::~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
}

int UniqueFd::release() {
    return std::exchange(fd_, -1);
}

Error UniqueFd::close(std::string_view path) {
    int fd = release();
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR)
        return Error::fromErrno("close", path, errno);
    return {};
}

Error openForReading(const std::string& path, UniqueFd& out, struct stat& st) {
    if (holdsNul(path)) return Error::fromErrno("open", path, EINVAL);
    // The type is looked at before opening too: opening a device can act on it (a watchdog
    // starts counting, a tape rewinds), and a listed path must never do that.
    if (::stat(path.c_str(), &st) != 0) return Error::fromErrno("open", path, errno);
    auto readable = [](const struct stat& s) { return S_ISREG(s.st_mode) || S_ISDIR(s.st_mode); };
    if (!readable(st)) return Error::fromDescription("read", path, "not a regular file");
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return Error::fromErrno("open", path, errno);
    out = UniqueFd(fd);
    if (::fstat(fd, &st) != 0) return Error::fromErrno("stat", path, errno);
    if (!readable(st)) {
        out = UniqueFd();
        return Error::fromDescription("read", path, "not a regular file");
    }
    return {};
}

Error InputFile::open(const std::string& path, InputFile& out) {
    out = InputFile();
    struct stat st;
    if (Error error = openForReading(path, out.fd_, st)) return error;
    out.path_ = path;
    return {};
}

Error InputFile::read(void* buffer, std::size_t size, std::size_t& count) {
    count = 0;
    for (;;) {
        ssize_t n = ::read(fd_.get(), buffer, size);
        if (n >= 0) {
            count = static_cast<std::size_t>(n);
            return {};
        }
        if (errno != EINTR) return Error::fromErrno("read", path_, errno);
    }
}

Error InputFile::readAt(std::uint64_t offset, void* buffer, std::size_t size, std::size_t& count) {
    count = 0;
    for (;;) {
        ssize_t n = ::pread(fd_.get(), buffer, size, static_cast<off_t>(offset));
        if (n >= 0) {
            count = static_cast<std::size_t>(n);
            return {};
        }
        if (errno != EINTR) return Error::fromErrno("read", path_, errno);
    }
}

// Reads from `fd` to the end and appends what it reads to `out`. The bytes pass through a small
// buffer that stays in the processor's cache: reading straight into the string would first have
// it fill every byte with zeros (std::string has no way to grow uninitialised), which costs a
// pass over fresh memory. `expected` bytes (a regular file's size) are reserved at once, so the
// string is made once at its final size.
Error appendRest(int fd, const std::string& path, std::size_t expected, std::string& out) {
    if (expected > 0) {
        out.reserve(out.size() + expected);
        prefault(out.data() + out.size(), out.capacity() - out.size());
    }
    constexpr std::size_t kChunk = 64 * 1024;
    char chunk[kChunk];
    for (;;) {
        ssize_t n = ::read(fd, chunk, kChunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Error::fromErrno("read", path, errno);
        }
        if (n == 0) return {};
        out.append(chunk, static_cast<std::size_t>(n));
    }
}

Error readFile(const std::string& path, std::string& out) {
    out.clear();
    UniqueFd fd;
    struct stat status;
    if (Error error = openForReading(path, fd, status)) return error;
    const std::size_t expected =
        S_ISREG(status.st_mode) ? static_cast<std::size_t>(status.st_size) : 0;
    return appendRest(fd.get(), path, expected, out);
}

Error statPath(const std::string& path, struct stat& out) {
    if (holdsNul(path)) return Error::fromErrno("stat", path, EINVAL);
    if (::stat(path.c_str(), &out) != 0) return Error::fromErrno("stat", path, errno);
    return {};
}

Error linkStatus(const std::string& path, struct stat& out) {
    if (holdsNul(path)) return Error::fromErrno("lstat", path, EINVAL);
    if (::lstat(path.c_str(), &out) != 0) return Error::fromErrno("lstat", path, errno);
    return {};
}

Error writeAll(int fd, std::string_view data, std::string_view path) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return Error::fromErrno("write", path, errno);
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

}  // namespace tarnwick::sys
