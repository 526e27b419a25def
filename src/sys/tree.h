// Directory trees, removal, owners and symbolic links. Callers use makeDirectories, removeTree,
// describeTree, removePath, changeOwner and makeSymlink.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

#include "sys/error.h"

namespace tarnwick::sys {

// Creates `path` and every missing ancestor, each with `mode` less the file-creation mask.
// A path that is (or meanwhile becomes) a directory is no failure; a path that exists as
// something else is "mkdir PATH: not a directory". Errors name the directory that could not
// be made ("mkdir DIR: ...").
Error makeDirectories(const std::string& path, mode_t mode);

// Removes `path` and everything below it, never following a symbolic link (a link at `path`
// is removed itself, its destination stays). A missing path is no failure. Errors name the
// failing step and the entry concerned: "RemoveAll PATH: invalid argument" when the last
// element of `path` is "." or "..", "unlinkat ENTRY: device or resource busy" when the tree
// holds another file system at ENTRY (a mount point, `path` itself included), "unlinkat
// ENTRY: ..." when an entry cannot be removed,
// "openfdat ENTRY: ..." when a directory below cannot be opened, "open PARENT: ..." when the
// directory holding `path` cannot be opened. The first two are found before anything is
// removed.
Error removeTree(const std::string& path);

// What removeTree would remove below the directory `path` (never following a link): how many
// entries in all, and the first `keep` of them in name order, depth first, as paths relative
// to `path` ("a", "a/b", "c"). Errors as removeTree's walk would meet them ("openfdat ENTRY:
// ...").
struct TreeSummary {
    std::size_t Count = 0;
    std::vector<std::string> First;
};
Error describeTree(const std::string& path, std::size_t keep, TreeSummary& out);

// Gives what is at `path` (not following a link) to `owner` and `group` ("chown PATH: ...").
Error changeOwner(const std::string& path, uid_t owner, gid_t group);

// Removes one entry: a file, a symbolic link (never its destination) or an empty directory.
// "remove PATH: ..." with the reason that fits the entry ("directory not empty" for a
// directory with entries).
Error removePath(const std::string& path);

// Creates at `target` a symbolic link whose content is `source`
// ("symlink SOURCE TARGET: ...").
Error makeSymlink(const std::string& source, const std::string& target);

}  // namespace tarnwick::sys
