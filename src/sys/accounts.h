// The host's user and group names and ids, read from its own passwd and group files (no name
// service module: a static binary has none to load). Callers use Accounts.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "sys/error.h"

namespace tarnwick::sys {

class Accounts {
  public:
    // Reads the files in the form of /etc/passwd and /etc/group. A missing file is an empty
    // table; another failure is "open PATH: ..." or "read PATH: ...". A line that is not an
    // entry, or a name or id that an earlier line has, is passed over, as the system's own
    // lookups take the first.
    static Error load(const std::string& passwd, const std::string& group, Accounts& out);

    std::optional<uid_t> userId(std::string_view name) const;
    std::optional<gid_t> groupId(std::string_view name) const;
    std::optional<std::string> userName(uid_t id) const;
    std::optional<std::string> groupName(gid_t id) const;

  private:
    template <class Id>
    struct Table {
        std::unordered_map<std::string, Id> ids;
        std::unordered_map<Id, std::string> names;
        void add(const char* name, Id id);
    };
    Table<uid_t> users_;
    Table<gid_t> groups_;
};

}  // namespace tarnwick::sys
