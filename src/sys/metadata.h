// What a file carries besides its bytes: owner, group, mode and times, its POSIX ACLs, its
// user.* and trusted.* attributes, its SELinux label and whether it holds file capabilities.
// Read from and set on open descriptors, so that what is read and what is changed is the file
// that was opened, whatever its path names by then. Callers use Metadata, readMetadata,
// MetadataChange, applyMetadata and keptByCopy.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "sys/error.h"

namespace tarnwick::sys {

// One extended attribute, name and value as the kernel gives them.
struct Attribute {
    std::string Name;
    std::string Value;
    bool operator==(const Attribute&) const = default;
};

// The names of the attributes that hold a POSIX ACL.
inline constexpr std::string_view kAccessACL = "system.posix_acl_access";
inline constexpr std::string_view kDefaultACL = "system.posix_acl_default";

struct Metadata {
    struct stat Status {};  // owner, group, mode, times
    // What a replacement keeps, in the order the kernel lists it: the ACLs (the default one on
    // directories only), user.* and trusted.* (the latter visible to root alone).
    std::vector<Attribute> Attributes;
    // security.selinux without the NUL the kernel ends it with; none where the file system or
    // the kernel has no labels.
    std::optional<std::string> Label;
    // security.capability: privileges of the file's content, never carried to another content.
    bool HasCapability = false;
};

// Reads what the file open at `fd` carries. `path` only names it in errors: "stat PATH: ...",
// "listxattr PATH: ...", "getxattr PATH: ...". A file system or kernel without extended
// attributes, or without one kind of them, gives none of that kind and no error.
Error readMetadata(int fd, const std::string& path, Metadata& out);

// What to set on a file; each part left unset leaves that part of the file as it is.
struct MetadataChange {
    std::optional<uid_t> User{};
    std::optional<gid_t> Group{};
    std::vector<Attribute> Attributes{};
    std::optional<mode_t> Mode{};  // permission, set-ID and sticky bits
    // Access and modification times, in futimens's order.
    std::optional<std::array<struct timespec, 2>> Times{};
    std::optional<std::string> Label{};  // without a final NUL
    // The file keeps its capabilities across a change of owner, which the kernel drops with it:
    // they are the privilege of a content that stays.
    bool KeepCapability = false;
    // The file was just made by the process, which may set its mode: the mode is set without
    // reading the file's first.
    bool Made = false;
};

// The one function that sets what a file carries besides its bytes, for a new file, a
// replacement, a copy, a directory made or made anew and a file changed in place alike. Sets
// `change` on the file open at `fd`, in this order: owner and group (the kernel then clears the
// set-ID bits and file capabilities of a regular file), the attributes, the mode (so that it
// holds as given, an access ACL's mask included: the mask follows the group bits; set only where it
// differs, or always on a file just made), the
// capabilities kept, the times, the label. An attribute or label that the file system or kernel
// does not support is left out without an error. Errors name `path`: "chown PATH: ...",
// "setxattr PATH: ...", "getxattr PATH: ...", "chmod PATH: ...", "chtimes PATH: ...".
Error applyMetadata(int fd, const std::string& path, const MetadataChange& change);

// What a copy of `original` (a ".bak" file) keeps: owner, group, mode, times, label and the
// ACLs.
MetadataChange keptByCopy(const Metadata& original);

}  // namespace tarnwick::sys
