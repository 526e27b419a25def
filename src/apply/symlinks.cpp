// Symlink restore.
#include "apply/apply.h"

#include "sys/file.h"
#include "sys/log.h"
#include "sys/tree.h"

namespace tarnwick::apply {

void RestoreSymlinks(const document::ButaneYamlConfig& config) {
    for (const document::SymlinkEntry& entry : config.Storage.Symlinks) {
        struct stat st;
        sys::Error status = sys::statPath(entry.Target, st);
        if (status.isNotFound()) {
            sys::log("Symlink does not exist, creating:", entry.Source, "->", entry.Target);
        } else if (entry.Overwrite) {
            sys::log("Symlink exists, overwriting:", entry.Source, "->", entry.Target);
            if (sys::Error error = sys::removePath(entry.Target)) sys::fatal(error);
        } else {
            sys::log("Symlink exists, skipping:", entry.Source, "->", entry.Target);
            continue;
        }
        if (sys::Error error = sys::makeSymlink(entry.Source, entry.Target)) sys::fatal(error);
    }
}

}  // namespace tarnwick::apply
