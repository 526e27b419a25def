// The host's user and group names and ids, read from its own passwd and group files, and where
// they do not hold one, asked of the host's own resolver (`getent`, which reaches SSSD, LDAP
// and whatever else the host's name service switch names: a static binary can load none of
// their modules). Callers use Accounts.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "sys/error.h"

namespace tarnwick::sys {

class Accounts {
  public:
    // Reads the files in the form of /etc/passwd and /etc/group. A missing file is an empty
    // table; another failure is "open PATH: ..." or "read PATH: ...". A line that is not an
    // entry, or a name or id that an earlier line has, is passed over, as the system's own
    // lookups take the first.
    static Error load(const std::string& passwd, const std::string& group, Accounts& out);

    // A name or id that the files do not hold is then asked of `program` ("getent passwd --
    // KEY", "getent group -- KEY"; the key one argument, no shell), once: its first line is
    // taken where it names the same name or id that was asked (a name made of digits is an id
    // to getent, and answered for another name).
    void useResolver(std::string program) { resolver_ = std::move(program); }

    std::optional<uid_t> userId(std::string_view name);
    std::optional<gid_t> groupId(std::string_view name);
    std::optional<std::string> userName(uid_t id);
    std::optional<std::string> groupName(gid_t id);

    // Why the resolver last gave no answer where it did not merely know no such entry (it
    // could not be run, or failed); empty when it never did.
    const std::string& resolverFailure() const { return resolverFailure_; }

  private:
    template <class Id>
    struct Table {
        std::unordered_map<std::string, Id> ids;
        std::unordered_map<Id, std::string> names;
        // Keys asked of the resolver without an answer: "n" and the name, "i" and the id.
        std::unordered_set<std::string> unknown;
        void add(const char* name, Id id);
    };
    template <class Id>
    std::optional<Id> idOf(Table<Id>& table, const char* database, std::string_view name);
    template <class Id>
    std::optional<std::string> nameOf(Table<Id>& table, const char* database, Id id);
    // The name and id of the resolver's first line for `key`; nullopt where it has none.
    std::optional<std::pair<std::string, std::uint32_t>> ask(const char* database,
                                                             const std::string& key);

    Table<uid_t> users_;
    Table<gid_t> groups_;
    std::string resolver_;
    std::string resolverFailure_;
};

}  // namespace tarnwick::sys
