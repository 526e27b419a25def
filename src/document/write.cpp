// Writing the document file. An existing document is replaced as a whole (a temporary file
// beside it, renamed over it), so that a failed write never leaves it cut short; where a
// rename would change what the file is (its owner, its other links, a symbolic link, a mount
// point), it is overwritten in place instead.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "document/document.h"

namespace tarnwick::document {
namespace {

sys::Error writeInPlace(sys::UniqueFd fd, const std::string& path, std::string_view text) {
    struct stat st;
    if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && ::ftruncate(fd.get(), 0) != 0) {
        return sys::Error::fromErrno("truncate", path, errno);
    }
    if (sys::Error error = sys::writeAll(fd.get(), text, path)) return error;
    return fd.close(path);
}

}  // namespace

sys::Error writeYAMLConfig(const std::string& path, const ButaneYamlConfig& config) {
    const std::string text = formatYAMLConfig(config);

    // Opening first keeps the errors of an ordinary write ("open PATH: permission denied",
    // "... is a directory") and creates a missing document with 0600 less the umask.
    sys::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    if (!fd.valid()) return sys::Error::fromErrno("open", path, errno);
    struct stat st, link;
    if (::fstat(fd.get(), &st) != 0) return sys::Error::fromErrno("stat", path, errno);
    if (::lstat(path.c_str(), &link) != 0) return sys::Error::fromErrno("stat", path, errno);
    if (S_ISLNK(link.st_mode) || !S_ISREG(st.st_mode) || st.st_nlink > 1) {
        return writeInPlace(std::move(fd), path, text);
    }

    // The directory may refuse a new file, the owner may not be ours to give, and a mount
    // point cannot be renamed over: then the file is overwritten in place. A full disk or
    // quota is never a reason, since writing in place would cut the document short.
    auto refused = [](const sys::Error& error) {
        return error.code() == EACCES || error.code() == EPERM || error.code() == EROFS;
    };
    sys::ReplacementFile replacement;
    if (sys::Error error = sys::ReplacementFile::create(path, replacement)) {
        if (refused(error)) return writeInPlace(std::move(fd), path, text);
        return error;
    }
    struct stat temp;
    if (::fstat(replacement.fd(), &temp) != 0) return sys::Error::fromErrno("stat", path, errno);
    if (temp.st_uid != st.st_uid || temp.st_gid != st.st_gid) {
        if (sys::Error error = replacement.setOwner(st.st_uid, st.st_gid)) {
            replacement = sys::ReplacementFile();
            if (error.code() == EPERM) return writeInPlace(std::move(fd), path, text);
            return error;
        }
    }
    if (sys::Error error = replacement.setMode(st.st_mode & 07777)) return error;
    if (sys::Error error = replacement.write(text)) return error;
    if (sys::Error error = replacement.sync()) return error;
    if (sys::Error error = replacement.commit()) {
        replacement = sys::ReplacementFile();
        if (error.code() == EBUSY || refused(error)) return writeInPlace(std::move(fd), path, text);
        return error;
    }
    return {};
}

}  // namespace tarnwick::document
