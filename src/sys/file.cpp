#include <fcntl.h>
#include <unistd.h>

#include <utility>

#include "sys/sys.h"

namespace tarnwick::sys {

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
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return Error::fromErrno("close", path, errno);
    return {};
}

Error readFile(const std::string& path, std::string& out) {
    out.clear();
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return Error::fromErrno("open", path, errno);
    struct stat st;
    if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        out.reserve(static_cast<size_t>(st.st_size) + 1);
    }
    constexpr size_t chunk = 64 * 1024;
    for (;;) {
        // A regular file fits the reserved room exactly, with one byte over to see the end.
        if (out.size() == out.capacity()) out.reserve(std::max(out.size() * 2, out.size() + chunk));
        size_t used = out.size();
        size_t room = out.capacity() - used;
        out.resize(out.capacity());
        ssize_t n = ::read(fd.get(), out.data() + used, room);
        if (n < 0) {
            int code = errno;
            out.resize(used);
            if (code == EINTR) continue;
            return Error::fromErrno("read", path, code);
        }
        out.resize(used + static_cast<size_t>(n));
        if (n == 0) return {};
    }
}

Error statPath(const std::string& path, struct stat& out) {
    if (::stat(path.c_str(), &out) != 0) return Error::fromErrno("stat", path, errno);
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

// ---------------------------------------------------------------------------------------------

ReplacementFile::ReplacementFile(ReplacementFile&& other) noexcept
    : path_(std::move(other.path_)),
      tempPath_(std::exchange(other.tempPath_, {})),
      fd_(std::move(other.fd_)) {}

ReplacementFile& ReplacementFile::operator=(ReplacementFile&& other) noexcept {
    if (this != &other) {
        discard();
        path_ = std::move(other.path_);
        tempPath_ = std::exchange(other.tempPath_, {});
        fd_ = std::move(other.fd_);
    }
    return *this;
}

ReplacementFile::~ReplacementFile() {
    discard();
}

void ReplacementFile::discard() {
    fd_ = UniqueFd();
    if (!tempPath_.empty()) {
        ::unlink(tempPath_.c_str());
        tempPath_.clear();
    }
}

Error ReplacementFile::create(const std::string& path, ReplacementFile& out) {
    out.discard();
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    // A leading dot keeps a leftover out of patterns such as *.conf.
    std::string temp = dir + "." + base + ".XXXXXX";
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return Error::fromErrno("open", path, errno);
    out.path_ = path;
    out.tempPath_ = std::move(temp);
    out.fd_ = UniqueFd(fd);
    return {};
}

Error ReplacementFile::write(std::string_view data) {
    return writeAll(fd_.get(), data, path_);
}

Error ReplacementFile::setMode(mode_t mode) {
    if (::fchmod(fd_.get(), mode) != 0) return Error::fromErrno("chmod", path_, errno);
    return {};
}

Error ReplacementFile::setOwner(uid_t owner, gid_t group) {
    if (::fchown(fd_.get(), owner, group) != 0) return Error::fromErrno("chown", path_, errno);
    return {};
}

Error ReplacementFile::sync() {
    if (::fsync(fd_.get()) != 0) return Error::fromErrno("sync", path_, errno);
    return {};
}

Error ReplacementFile::commit() {
    if (Error error = fd_.close(path_)) return error;
    if (::rename(tempPath_.c_str(), path_.c_str()) != 0) return Error::fromErrno("rename", path_, errno);
    tempPath_.clear();
    // Makes the new name itself durable. The file is already in place, so a failure here has
    // nothing left to undo and is not reported.
    size_t slash = path_.rfind('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path_.substr(0, slash);
    UniqueFd dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dirFd.valid()) ::fsync(dirFd.get());
    return {};
}

}  // namespace tarnwick::sys
