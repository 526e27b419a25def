// The owners that backup records, by name.
#include "backup/owners.h"

#include <utility>

#include "sys/log.h"

namespace tarnwick::backup {

sys::Accounts& OwnerNames::accounts() {
    if (!accounts_) {
        // Without the names the ids still say who owns what: the failure is told, not fatal.
        sys::Accounts loaded;
        if (sys::Error error = sys::Accounts::load(host_.passwd, host_.group, loaded))
            sys::logf("Failed to %s", error);
        loaded.useResolver(host_.getent);
        accounts_ = std::move(loaded);
    }
    return *accounts_;
}

namespace {

// An owner by its name, or by its id where the host has no name for it.
document::NodeOwner named(unsigned id, std::optional<std::string> name) {
    if (name) return document::NodeOwner{.ID = std::nullopt, .Name = std::move(*name)};
    return document::NodeOwner{.ID = id, .Name = {}};
}

}  // namespace

// Root is not written, and its entries need no accounts read.
std::optional<document::NodeOwner> OwnerNames::user(const struct stat& status) {
    if (status.st_uid == 0) return std::nullopt;
    return named(status.st_uid, accounts().userName(status.st_uid));
}

std::optional<document::NodeOwner> OwnerNames::group(const struct stat& status) {
    if (status.st_gid == 0) return std::nullopt;
    return named(status.st_gid, accounts().groupName(status.st_gid));
}

}  // namespace tarnwick::backup
