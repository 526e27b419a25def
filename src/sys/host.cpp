// The host name and the running process's user, groups, capabilities and file-creation mask.
#include "sys/host.h"

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <vector>

namespace tarnwick::sys {

Error hostName(std::string& out) {
    struct utsname names;
    if (::uname(&names) != 0) return Error::fromErrno("uname", "", errno);
    out = names.nodename;
    return {};
}

Owner runningUser() {
    return {::geteuid(), ::getegid()};
}

bool hasCapability(int capability) {
    // Version 3 of the interface splits the set into two 32-bit words; pid 0 asks about the
    // calling thread.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    std::array<__user_cap_data_struct, _LINUX_CAPABILITY_U32S_3> sets{};
    // The range check comes first because the number becomes an index and a shift below: 0 to 63
    // pass, 64 is refused. A failed query counts as not having the capability.
    if (capability < 0 || capability >= 32 * _LINUX_CAPABILITY_U32S_3 ||
        ::syscall(SYS_capget, &header, sets.data()) != 0) {
        return false;
    }
    // Capability 40, for example, is bit 8 of word 1.
    const auto word = static_cast<std::size_t>(capability / 32);
    return ((sets[word].effective >> (capability % 32)) & 1U) != 0;
}

bool mayChown(Owner present, Owner wanted) {
    if (present == wanted) return true;
    if (hasCapability(CAP_CHOWN)) return true;
    const Owner self = runningUser();
    // From here on the process lacks CAP_CHOWN, so it must own the file and leave the user as it
    // is.
    if (present.User != self.User || wanted.User != present.User) return false;
    if (wanted.Group == present.Group || wanted.Group == self.Group) return true;
    // Size 0 only asks for the number of supplementary groups; the second call fills the list. If
    // that one fails, count is -1, the loop does not run and the answer is no.
    int count = ::getgroups(0, nullptr);
    if (count <= 0) return false;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    count = ::getgroups(count, groups.data());
    for (int i = 0; i < count; ++i) {
        if (groups[static_cast<size_t>(i)] == wanted.Group) return true;
    }
    return false;
}

bool mayChangeMode(uid_t owner) {
    return owner == runningUser().User || hasCapability(CAP_FOWNER);
}

Error workingDirectory(std::string& out) {
    // Given a null buffer and size 0, glibc allocates one as long as the path needs, which must be
    // freed here after the copy.
    char* path = ::getcwd(nullptr, 0);
    if (!path) return Error::fromErrno("getcwd", "", errno);
    out = path;
    ::free(path);
    return {};
}

mode_t fileCreationMask() {
    // Reading the mask means setting it; it is put back at once.
    mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

}  // namespace tarnwick::sys
