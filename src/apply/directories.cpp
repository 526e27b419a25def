// Directory restore.
#include "apply/apply.h"

#include "sys/file.h"
#include "sys/log.h"
#include "sys/tree.h"

namespace tarnwick::apply {

void RestoreDirs(const document::ButaneYamlConfig& config) {
    for (const document::DirectoryEntry& entry : config.Storage.Directories) {
        std::optional<std::uint32_t> word = parseMode(entry.Mode);
        if (!word) {
            sys::logf("Invalid or no mode setted for %s, using default.", entry.Path);
            word = parseMode(defaultPermissions[0]);
        }
        mode_t bits = modeBits(*word);

        struct stat st;
        sys::Error status = sys::statPath(entry.Path, st);
        if (status.isNotFound()) {
            sys::log("Directory does not exist, creating:", entry.Path);
            if (sys::Error error = sys::makeDirectories(entry.Path, bits)) sys::fatal(error);
        } else if (entry.Overwrite) {
            sys::log("Directory exists, overwriting:", entry.Path);
            if (sys::Error error = sys::removeTree(entry.Path)) sys::fatal(error);
            if (sys::Error error = sys::makeDirectories(entry.Path, bits)) sys::fatal(error);
        } else {
            sys::log("Directory exists, skipping:", entry.Path);
        }
    }
}

}  // namespace tarnwick::apply
