// The owners that backup records, by name.
#include "backup/owners.h"

#include <utility>

#include "sys/log.h"

namespace tarnwick::backup {

const sys::Accounts& OwnerNames::accounts() {
    if (!accounts_) {
        // Without the names the ids still say who owns what: the failure is told, not fatal.
        sys::Accounts loaded;
        if (sys::Error error = sys::Accounts::load(host_.passwd, host_.group, loaded))
            sys::logf("Failed to %s", error);
        accounts_ = std::move(loaded);
    }
    return *accounts_;
}

std::optional<document::NodeUser> OwnerNames::user(const struct stat& status) {
    if (status.st_uid == 0) return std::nullopt;
    if (std::optional<std::string> name = accounts().userName(status.st_uid))
        return document::NodeUser{.ID = std::nullopt, .Name = std::move(*name)};
    return document::NodeUser{.ID = status.st_uid, .Name = {}};
}

std::optional<document::NodeGroup> OwnerNames::group(const struct stat& status) {
    if (status.st_gid == 0) return std::nullopt;
    if (std::optional<std::string> name = accounts().groupName(status.st_gid))
        return document::NodeGroup{.ID = std::nullopt, .Name = std::move(*name)};
    return document::NodeGroup{.ID = status.st_gid, .Name = {}};
}

}  // namespace tarnwick::backup
