// The running host's environment.
#include "sys/environment.h"

#include "sys/clock.h"
#include "sys/file.h"
#include "sys/selinux.h"

namespace tarnwick::sys {

Environment hostEnvironment() {
    return Environment{
        .osRelease = "/etc/os-release",
        .grubDefaults = "/etc/default/grub",
        .coreosEntry = "/boot/loader/entries/ostree-1-fedora-coreos.conf",
        .coreosFallbackEntry = "/boot/loader/entries/ostree-2-fedora-coreos.conf",
        .credentials = "/root/.aws/credentials",
        .proxy = "/etc/sysconfig/proxy",
        .systemctl = "systemctl",
        .passwd = "/etc/passwd",
        .group = "/etc/group",
        // By its path: the lookups of root's runs never depend on the caller's search path.
        .getent = "/usr/bin/getent",
        .fileContexts = hostFileContexts(),
        .now = localNow,
        .reportFd = kStandardOutput,
    };
}

}  // namespace tarnwick::sys
