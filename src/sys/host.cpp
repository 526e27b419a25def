// The host name and the running process's user, groups and file-creation mask.
#include "sys/host.h"

#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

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

bool mayGiveTo(Owner owner) {
    Owner self = runningUser();
    if (self.User == 0) return true;
    if (owner.User != self.User) return false;
    if (owner.Group == self.Group) return true;
    int count = ::getgroups(0, nullptr);
    if (count <= 0) return false;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    count = ::getgroups(count, groups.data());
    for (int i = 0; i < count; ++i) {
        if (groups[static_cast<size_t>(i)] == owner.Group) return true;
    }
    return false;
}

Error workingDirectory(std::string& out) {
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
