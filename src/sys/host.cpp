// The host name.
#include "sys/host.h"

#include <sys/utsname.h>

namespace tarnwick::sys {

Error hostName(std::string& out) {
    struct utsname names;
    if (::uname(&names) != 0) return Error::fromErrno("uname", "", errno);
    out = names.nodename;
    return {};
}

}  // namespace tarnwick::sys
