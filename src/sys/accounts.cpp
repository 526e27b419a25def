// The host's user and group names and ids from its passwd and group files.
#include "sys/accounts.h"

#include <grp.h>
#include <pwd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

namespace tarnwick::sys {
namespace {

struct CloseFile {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, CloseFile>;

// Calls `add` for each entry that `next` (fgetpwent_r or fgetgrent_r) reads from `path`.
template <class Entry, class Next, class Add>
Error readEntries(const std::string& path, Next next, Add add) {
    if (path.find('\0') != std::string::npos) return Error::fromErrno("open", path, EINVAL);
    File file(std::fopen(path.c_str(), "re"));
    if (!file) return errno == ENOENT ? Error() : Error::fromErrno("open", path, errno);
    // Large groups hold long member lists: the buffer grows until an entry fits, and the
    // reader takes the same line again.
    std::vector<char> buffer(16 * 1024);
    for (;;) {
        Entry entry;
        Entry* read = nullptr;
        const int code = next(file.get(), &entry, buffer.data(), buffer.size(), &read);
        if (code == ERANGE && buffer.size() < (64u << 20)) {
            buffer.resize(buffer.size() * 4);
            continue;
        }
        if (code == ENOENT) break;  // the end of the file
        if (code != 0) return Error::fromErrno("read", path, code);
        add(*read);
    }
    if (std::ferror(file.get())) return Error::fromErrno("read", path, EIO);
    return {};
}

}  // namespace

template <class Id>
void Accounts::Table<Id>::add(const char* name, Id id) {
    // "+" and "-" lines pull entries from a network service that this reading does not ask.
    if (!name || name[0] == '\0' || name[0] == '+' || name[0] == '-') return;
    ids.emplace(name, id);
    names.emplace(id, name);
}

Error Accounts::load(const std::string& passwd, const std::string& group, Accounts& out) {
    out = Accounts();
    Accounts loaded;
    if (Error error = readEntries<struct passwd>(
            passwd, ::fgetpwent_r,
            [&](const struct passwd& entry) { loaded.users_.add(entry.pw_name, entry.pw_uid); }))
        return error;
    if (Error error = readEntries<struct group>(
            group, ::fgetgrent_r,
            [&](const struct group& entry) { loaded.groups_.add(entry.gr_name, entry.gr_gid); }))
        return error;
    out = std::move(loaded);
    return {};
}

std::optional<uid_t> Accounts::userId(std::string_view name) const {
    auto found = users_.ids.find(std::string(name));
    if (found == users_.ids.end()) return std::nullopt;
    return found->second;
}

std::optional<gid_t> Accounts::groupId(std::string_view name) const {
    auto found = groups_.ids.find(std::string(name));
    if (found == groups_.ids.end()) return std::nullopt;
    return found->second;
}

std::optional<std::string> Accounts::userName(uid_t id) const {
    auto found = users_.names.find(id);
    if (found == users_.names.end()) return std::nullopt;
    return found->second;
}

std::optional<std::string> Accounts::groupName(gid_t id) const {
    auto found = groups_.names.find(id);
    if (found == groups_.names.end()) return std::nullopt;
    return found->second;
}

}  // namespace tarnwick::sys
