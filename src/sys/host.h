// The host's identity and the running process's: hostName, runningUser, mayGiveTo,
// workingDirectory and fileCreationMask.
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

// Whether this process may give a file it made to `owner`: root may; another user only to
// itself and one of its own groups.
bool mayGiveTo(Owner owner);

// The working directory ("getcwd : ..." on failure).
Error workingDirectory(std::string& out);

// The process's file-creation mask.
mode_t fileCreationMask();

}  // namespace tarnwick::sys
