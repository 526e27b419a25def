// The owners that backup records: the user and the group of a captured file or directory that
// root does not own, by the name the host gives them.
#pragma once

#include <sys/stat.h>

#include <optional>

#include "document/document.h"
#include "sys/accounts.h"
#include "sys/environment.h"

namespace tarnwick::backup {

class OwnerNames {
  public:
    // The names come from the environment's passwd and group files, read the first time an
    // owner other than root is met (a host whose listed paths are all root's reads neither),
    // or else from the host's resolver.
    explicit OwnerNames(const sys::Environment& host) : host_(host) {}

    // The user and the group of `status` that are not root (0), each by its name on the host
    // or, where the host has none, by its id. An owner that is root gives nothing, so that an
    // entry of root's is written as it always was.
    std::optional<document::NodeOwner> user(const struct stat& status);
    std::optional<document::NodeOwner> group(const struct stat& status);

  private:
    sys::Accounts& accounts();

    const sys::Environment& host_;
    std::optional<sys::Accounts> accounts_;
};

}  // namespace tarnwick::backup
