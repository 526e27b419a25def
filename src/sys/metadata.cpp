// What a file carries besides its bytes, read from and set on open descriptors.
#include "sys/metadata.h"

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace tarnwick::sys {
namespace {

constexpr std::string_view kLabel = "security.selinux";
constexpr std::string_view kCapability = "security.capability";

// A file system without extended attributes, or without one namespace of them, says so with
// ENOTSUP (EOPNOTSUPP is the same number on Linux); an attribute listed a moment ago and gone
// now says ENODATA.
bool unsupported(int code) {
    return code == ENOTSUP || code == EOPNOTSUPP;
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

bool kept(std::string_view name) {
    return name == kAccessACL || name == kDefaultACL || startsWith(name, "user.") ||
           startsWith(name, "trusted.");
}

// The names of the file's attributes, NUL-separated as the kernel lists them. The list may grow
// between asking its size and reading it: then it is asked again.
Error listNames(int fd, const std::string& path, std::string& out) {
    out.clear();
    for (;;) {
        const ssize_t size = ::flistxattr(fd, nullptr, 0);
        if (size < 0) {
            if (unsupported(errno)) return {};
            return Error::fromErrno("listxattr", path, errno);
        }
        if (size == 0) return {};
        out.resize(static_cast<std::size_t>(size));
        const ssize_t got = ::flistxattr(fd, out.data(), out.size());
        if (got >= 0) {
            out.resize(static_cast<std::size_t>(got));
            return {};
        }
        if (errno != ERANGE) return Error::fromErrno("listxattr", path, errno);
    }
}

// One attribute's value; `present` is false when it went away (or its kind is not supported).
Error readValue(int fd, const std::string& path, const std::string& name, std::string& out,
                bool& present) {
    present = false;
    out.clear();
    for (;;) {
        const ssize_t size = ::fgetxattr(fd, name.c_str(), nullptr, 0);
        if (size < 0) {
            if (errno == ENODATA || unsupported(errno)) return {};
            return Error::fromErrno("getxattr", path, errno);
        }
        out.resize(static_cast<std::size_t>(size));
        const ssize_t got = ::fgetxattr(fd, name.c_str(), out.data(), out.size());
        if (got >= 0) {
            out.resize(static_cast<std::size_t>(got));
            present = true;
            return {};
        }
        if (errno == ENODATA || unsupported(errno)) return {};
        if (errno != ERANGE) return Error::fromErrno("getxattr", path, errno);
    }
}

Error setValue(int fd, const std::string& path, const std::string& name, std::string_view value) {
    if (::fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) == 0) return {};
    if (unsupported(errno)) return {};
    return Error::fromErrno("setxattr", path, errno);
}

}  // namespace

Error readMetadata(int fd, const std::string& path, Metadata& out) {
    out = Metadata();
    if (::fstat(fd, &out.Status) != 0) return Error::fromErrno("stat", path, errno);
    std::string names;
    if (Error error = listNames(fd, path, names)) return error;
    for (std::size_t at = 0; at < names.size();) {
        const std::size_t end = names.find('\0', at);
        const std::string name = names.substr(at, end == std::string::npos ? end : end - at);
        at = end == std::string::npos ? names.size() : end + 1;
        if (name == kCapability) {
            out.HasCapability = true;
            continue;
        }
        if (name != kLabel && !kept(name)) continue;
        std::string value;
        bool present = false;
        if (Error error = readValue(fd, path, name, value, present)) return error;
        if (!present) continue;
        if (name == kLabel) {
            if (!value.empty() && value.back() == '\0') value.pop_back();
            out.Label = std::move(value);
        } else {
            out.Attributes.push_back({name, std::move(value)});
        }
    }
    return {};
}

Error applyMetadata(int fd, const std::string& path, const MetadataChange& change) {
    std::string capability;
    bool capable = false;
    if (change.KeepCapability && (change.User || change.Group)) {
        if (Error error = readValue(fd, path, std::string(kCapability), capability, capable)) {
            return error;
        }
    }
    if (change.User || change.Group) {
        const uid_t user = change.User ? *change.User : static_cast<uid_t>(-1);
        const gid_t group = change.Group ? *change.Group : static_cast<gid_t>(-1);
        if (::fchown(fd, user, group) != 0) return Error::fromErrno("chown", path, errno);
    }
    for (const Attribute& attribute : change.Attributes) {
        if (Error error = setValue(fd, path, attribute.Name, attribute.Value)) return error;
    }
    if (change.Mode) {
        // Set only where it differs, as the owner change left it: a mode that stays asks for no
        // right to change it.
        struct stat status;
        if (!change.Made && ::fstat(fd, &status) != 0) {
            return Error::fromErrno("stat", path, errno);
        }
        if ((change.Made || (status.st_mode & 07777) != (*change.Mode & 07777)) &&
            ::fchmod(fd, *change.Mode & 07777) != 0) {
            return Error::fromErrno("chmod", path, errno);
        }
    }
    if (capable) {
        if (Error error = setValue(fd, path, std::string(kCapability), capability)) return error;
    }
    if (change.Times && ::futimens(fd, change.Times->data()) != 0)
        return Error::fromErrno("chtimes", path, errno);
    if (change.Label) {
        // The kernel takes a context with its NUL, as the library's own setters give it.
        std::string label = *change.Label;
        label.push_back('\0');
        if (Error error = setValue(fd, path, std::string(kLabel), label)) return error;
    }
    return {};
}

MetadataChange keptByCopy(const Metadata& original) {
    MetadataChange change;
    change.User = original.Status.st_uid;
    change.Group = original.Status.st_gid;
    for (const Attribute& attribute : original.Attributes) {
        if (attribute.Name == kAccessACL || attribute.Name == kDefaultACL)
            change.Attributes.push_back(attribute);
    }
    change.Mode = original.Status.st_mode & 07777;
    change.Times = std::array<struct timespec, 2>{original.Status.st_atim, original.Status.st_mtim};
    change.Label = original.Label;
    return change;
}

}  // namespace tarnwick::sys
