// The host's user and group names and ids from its passwd and group files.
#include "sys/accounts.h"

#include <grp.h>
#include <pwd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

#include "sys/process.h"

namespace tarnwick::sys {
namespace {

// Fills two-way tables of names and ids from the passwd and group files and answers lookups from
// them, then from a resolver program. load builds a fresh object through readEntries and
// Table::add and moves it into place on success. The public lookups go through idOf or nameOf,
// which try the table, then the set of unanswered keys, and last run the resolver through ask.
// Answers and misses are stored, so lookups change the object. useResolver belongs after load,
// which replaces the whole object, resolver path included.
struct CloseFile {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, CloseFile>;

// Calls `add` for each entry that `next` (fgetpwent_r or fgetgrent_r) reads from `path`.
template <class Entry, class Next, class Add>
Error readEntries(const std::string& path, Next next, Add add) {
    // c_str() ends at the first NUL, so such a path would open a different, shorter one.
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
        // The size goes from 16 KiB by fours to 64 MiB (six steps); an entry too long even for
        // that falls through and is reported as ERANGE.
        if (code == ERANGE && buffer.size() < (64u << 20)) {
            buffer.resize(buffer.size() * 4);
            continue;
        }
        if (code == ENOENT) break;  // the end of the file
        if (code != 0) return Error::fromErrno("read", path, code);
        // The entry's strings point into the buffer, which the next turn overwrites, so `add` must
        // copy what it keeps.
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
    // emplace leaves an existing key alone, in each direction by itself: after chrony 992, alias
    // 992 and chrony 4000, chrony and alias both give 992, while 992 and 4000 both give chrony.
    ids.emplace(name, id);
    names.emplace(id, name);
}

Error Accounts::load(const std::string& passwd, const std::string& group, Accounts& out) {
    // Cleared first, so a failed load leaves an empty object and not the previous tables.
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

template <class Id>
std::optional<Id> Accounts::idOf(Table<Id>& table, const char* database, std::string_view name) {
    if (auto found = table.ids.find(std::string(name)); found != table.ids.end()) {
        return found->second;
    }
    // A name that no entry can hold is not asked: the resolver's lines are split at ":".
    if (resolver_.empty() || name.empty() ||
        name.find_first_of(std::string_view(":\n\0", 3)) != std::string_view::npos) {
        return std::nullopt;
    }
    // The prefix keeps the name "5000" (n5000) apart from the id 5000 (i5000) in the one set.
    const std::string key = "n" + std::string(name);
    if (table.unknown.contains(key)) return std::nullopt;
    auto answer = ask(database, std::string(name));
    if (!answer || answer->first != name) {
        // A resolver that failed to run is noted here too, so the key is not tried again until the
        // next load.
        table.unknown.insert(key);
        return std::nullopt;
    }
    // Only this direction is stored: the first entry with that id may bear another name, so nameOf
    // asks for itself.
    table.ids.emplace(answer->first, static_cast<Id>(answer->second));
    return static_cast<Id>(answer->second);
}

template <class Id>
std::optional<std::string> Accounts::nameOf(Table<Id>& table, const char* database, Id id) {
    if (auto found = table.names.find(id); found != table.names.end()) return found->second;
    if (resolver_.empty()) return std::nullopt;
    const std::string key = "i" + std::to_string(id);
    if (table.unknown.contains(key)) return std::nullopt;
    auto answer = ask(database, std::to_string(id));
    // An answer for another id, such as 4343 when 4242 was asked, counts as a miss.
    if (!answer || answer->second != id || answer->first.empty()) {
        table.unknown.insert(key);
        return std::nullopt;
    }
    table.names.emplace(id, answer->first);
    return answer->first;
}

std::optional<std::pair<std::string, std::uint32_t>> Accounts::ask(const char* database,
                                                                   const std::string& key) {
    std::string output;
    if (Error error = runProgram(resolver_, {database, "--", key}, output)) {
        // Status 2: the resolver knows no such entry.
        if (error.message() != "exit status 2") {
            resolverFailure_ = error.message().starts_with("exit status")
                                   ? resolver_ + ": " + error.message()
                                   : error.message();
        }
        return std::nullopt;
    }
    // passwd: name:password:uid:...; group: name:password:gid:...
    std::string_view line(output);
    line = line.substr(0, line.find('\n'));
    std::string_view fields[2];
    for (std::string_view& field : fields) {
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) return std::nullopt;
        field = line.substr(0, colon);
        line.remove_prefix(colon + 1);
    }
    // For "ops:*:6000:" the loop has taken "ops" and "*", and "6000" is left up to the next colon
    // or the line's end.
    std::string_view digits = line.substr(0, line.find(':'));
    // Ten digits are enough for 4294967295 and cannot overflow the 64-bit sum; larger ten-digit
    // values are refused after the loop.
    if (digits.empty() || digits.size() > 10) return std::nullopt;
    std::uint64_t id = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        id = id * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (id > UINT32_MAX) return std::nullopt;
    return std::pair{std::string(fields[0]), static_cast<std::uint32_t>(id)};
}

std::optional<uid_t> Accounts::userId(std::string_view name) {
    return idOf(users_, "passwd", name);
}

std::optional<gid_t> Accounts::groupId(std::string_view name) {
    return idOf(groups_, "group", name);
}

std::optional<std::string> Accounts::userName(uid_t id) {
    return nameOf(users_, "passwd", id);
}

std::optional<std::string> Accounts::groupName(gid_t id) {
    return nameOf(groups_, "group", id);
}

}  // namespace tarnwick::sys
