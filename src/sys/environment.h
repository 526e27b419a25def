// The environment: what the modes know of the host besides the paths a document lists.
#pragma once

#include <ctime>
#include <functional>
#include <string>

namespace tarnwick::sys {

// The fixed host files that the modes read or write, the service manager's client, the clock
// and where a report goes. The driver builds the host's own once and hands it to every mode
// that needs one; a unit test builds its own over scratch files, a fixed time and a descriptor
// it reads back, naming only the members it needs ({.proxy = "proxy"}). A member left unset
// names nothing on the host: an empty path, no clock, no descriptor.
struct Environment {
    // Backup reads the variant from osRelease, then the kernel command line from grubDefaults
    // or, on CoreOS, from coreosEntry or else coreosFallbackEntry.
    std::string osRelease{};
    std::string grubDefaults{};
    std::string coreosEntry{};
    std::string coreosFallbackEntry{};
    // Apply copies this file aside whenever the document lists it, marked or not.
    std::string credentials{};
    // Apply writes this file uncommented line by line.
    std::string proxy{};
    // Backup runs it for the unit listing: found through the search path unless it holds a "/".
    std::string systemctl{};
    // The host's accounts, for owners named in the document and the names backup records; the
    // host's resolver (getent, run by this path) for the names and ids the files do not hold.
    std::string passwd{};
    std::string group{};
    std::string getent{};
    // The SELinux policy's file contexts (libselinux's text form), naming the label of each new
    // file and directory; empty where SELinux is off.
    std::string fileContexts{};
    // The local date and time now; the backup document's name and the copies' names come
    // from it.
    std::function<std::tm()> now{};
    // Compare writes its report here.
    int reportFd = -1;
};

// The running host's: /etc/os-release, /etc/default/grub, the two CoreOS boot entries
// /boot/loader/entries/ostree-{1,2}-fedora-coreos.conf, /root/.aws/credentials,
// /etc/sysconfig/proxy, systemctl through the search path, /etc/passwd, /etc/group,
// /usr/bin/getent, the
// policy's file_contexts when SELinux is enabled, the local clock in the environment's time
// zone, standard output.
Environment hostEnvironment();

}  // namespace tarnwick::sys
