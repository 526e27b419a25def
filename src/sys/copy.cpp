// Copying a file aside, through the replacement layer.
#include <fcntl.h>
#include <unistd.h>

#include <array>

#include "sys/internal.h"
#include "sys/sys.h"

namespace tarnwick::sys {

Error copyFile(const std::string& source, const std::string& destination, bool intoOwnCopy) {
    UniqueFd in;
    if (Error error = openForReading(source, in)) return error;
    // A taken name is known without copying anything; the commit checks again.
    struct stat taken;
    if (!intoOwnCopy && !holdsNul(destination) && ::lstat(destination.c_str(), &taken) == 0) {
        return Error::fromErrno("open", destination, EEXIST);
    }
    AtomicFile out;
    if (Error error = AtomicFile::create(destination, out)) return error;

    std::array<char, 64 * 1024> buffer;
    for (;;) {
        ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return Error::fromErrno("read", source, errno);
        }
        if (n == 0) break;
        if (Error error = out.write(std::string_view(buffer.data(), static_cast<size_t>(n)))) {
            return error;
        }
    }

    struct stat st, own;
    if (::fstat(in.get(), &st) != 0) return Error::fromErrno("stat", source, errno);
    if (Error error = out.status(own)) return error;
    mode_t bits = st.st_mode & 07777;
    // A copy that another owner's set-user-ID or set-group-ID program would run as its creator
    // (root) is a privilege it never had: those bits only go with the source's owner and group.
    if (st.st_uid != own.st_uid || st.st_gid != own.st_gid) bits &= ~mode_t{S_ISUID | S_ISGID};
    if (Error error = out.setMode(bits)) return error;
    return intoOwnCopy ? out.commit() : out.commitNew();
}

}  // namespace tarnwick::sys
