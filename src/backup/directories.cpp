// Directory capture: the listed directories that exist, as listed, with their owners.
#include <vector>

#include "backup/backup.h"
#include "backup/owners.h"
#include "sys/error.h"
#include "sys/file.h"
#include "sys/log.h"
#include "sys/resolver.h"

namespace tarnwick::backup {

// Only a path that the system reports missing is dropped. Any other status failure (no search
// permission, a component that is not a directory, a link that the resolver's rule refuses)
// keeps it: the directory may well exist, but its owner is not known.
void ReadDirectories(document::ButaneYamlConfig& config, const sys::Environment& host) {
    OwnerNames owners(host);
    sys::Resolver resolver;
    if (sys::Error error = resolver.open()) sys::logf("Failed to %s", error);
    std::vector<document::DirectoryEntry> present;
    for (const document::DirectoryEntry& entry : config.Storage.Directories) {
        const sys::Resolved found = resolver.resolve(entry.Path, true, entry.Path);
        const struct stat& status = found.Status;
        const bool missing =
            found.Problem.empty() ? found.What == sys::EntryKind::Missing : found.Code == ENOENT;
        if (missing) {
            sys::log("Directory does not exist:", entry.Path);
            continue;
        }
        // The owner of what a refused link leads to is not recorded, and why is told.
        if (found.refused()) sys::logf("Failed to stat %s", found.Problem);
        // The entry's mode and overwrite flag are the document's, not the host's: dropping them
        // would turn every nightly document's directories into 0755 ones, recreated without a
        // mark.
        document::DirectoryEntry kept;
        kept.Path = entry.Path;
        kept.Mode = entry.Mode;
        kept.Overwrite = entry.Overwrite;
        if (found.Problem.empty()) {
            kept.User = owners.user(status);
            kept.Group = owners.group(status);
        }
        present.push_back(std::move(kept));
        sys::log("Directory exists:", entry.Path);
    }
    config.Storage.Directories = std::move(present);
}

}  // namespace tarnwick::backup
