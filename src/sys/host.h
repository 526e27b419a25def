// The host's identity and the running process's: hostName, runningUser, hasCapability, mayChown,
// mayChangeMode, workingDirectory and fileCreationMask.
#pragma once

#include <sys/types.h>

#include <string>

#include "sys/error.h"

namespace tarnwick::sys {

// The machine's node name ("uname : ..." on failure).
Error hostName(std::string& out);

// The user and group that files made by this process belong to (effective IDs).
struct Owner {
    uid_t User;
    gid_t Group;
    bool operator==(const Owner&) const = default;
};
Owner runningUser();

// Whether the capability (CAP_CHOWN, ...) is in the process's effective set.
bool hasCapability(int capability);

// Whether this process may give a file owned by `present` to `wanted`: with CAP_CHOWN it may
// give any file to anyone; without, only the owner may change a file's group, to one of its
// own, and nobody its user.
bool mayChown(Owner present, Owner wanted);

// Whether this process may set the mode of a file that `owner` owns: the owner may, and so may
// a process with CAP_FOWNER.
bool mayChangeMode(uid_t owner);

// The working directory ("getcwd : ..." on failure).
Error workingDirectory(std::string& out);

// The process's file-creation mask.
mode_t fileCreationMask();

}  // namespace tarnwick::sys
