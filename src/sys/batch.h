// Many files replaced and copies made, durable together at the cost of two syncs per file
// system rather than two per file, in the order the caller chooses. Callers use Staging and
// Batch; what each file becomes (its owner, whether it is written in place) the caller has
// decided: the batch only carries it out, through the directory handles it is given.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sys/directory.h"
#include "sys/error.h"
#include "sys/host.h"
#include "sys/metadata.h"

namespace tarnwick::sys {

class AtomicFile;

// One file to put at an entry of a directory.
struct Staging {
    Directory Dir{};
    std::string Name{};
    std::string Shown{};      // how error texts name the entry
    std::string_view Data{};  // must outlive the batch
    // What the new file carries besides its bytes: its mode (exactly, set-ID bits included),
    // and the owner, attributes and label the caller gives it (none: the running user's, none,
    // the file system's).
    MetadataChange Properties{};
    // The regular file at the entry is written over at commit instead of replaced: where a
    // rename cannot be done (a mount point, a directory that refuses it).
    bool InPlace = false;
    // An empty directory stands at the entry and goes just before the rename.
    bool RemoveDirectory = false;
};

// Each file is first staged: written whole to a temporary file beside its entry, not yet
// flushed. A staged file keeps no descriptor open: its directory's handle is left to the cache
// of handles that opened it (see Directory), so that a batch of any size needs only the
// cache's bounded number, and keeps no more than its temporary's name and its directory: what
// the entry becomes is given again at its commit, from what the caller already holds (a host's
// files are many). flush() then puts every staged file on stable
// storage at once; commit() and commitCopy() put them in place one by one (renames, which only take
// effect when the data under them is on disk); finish() makes the renames durable. A crash at any
// moment leaves each entry with its old or its new content. Whatever is not committed when the
// batch goes, or when a fatal error or an interruption ends the process, is removed.
class Batch {
  public:
    Batch();
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

    // Stages a file ("open SHOWN: ...", "write SHOWN: ...", "chown", "chmod", "setxattr").
    // A file to write in place is only noted; its content is written at commit.
    Error stage(const Staging& staging, size_t& slot);
    // Stages a copy of the regular file `source` of `sourceDir` (never through a link), to be
    // put at the free name `copy` of `to`: its content and what keptByCopy keeps of it ("open
    // SOURCE: ...", "read SOURCE: ...", "read SOURCE: not a regular file", and applyMetadata's
    // errors naming the copy).
    Error stageCopy(const Directory& sourceDir, const std::string& source, const Directory& to,
                    const std::string& copy, const std::string& shownSource,
                    const std::string& shownCopy, size_t& slot);

    // Puts every staged file on stable storage: one sync per file system ("sync SHOWN: ...").
    Error flush();
    // Puts the file of `slot` at its entry, `staging` being the one it was staged with
    // ("rename SHOWN: ...", or the errors of writing in place, which leave the old content
    // whole: see writeInPlace).
    Error commit(size_t slot, const Staging& staging);
    // Puts the copy of `slot` at its name `copy`, which must not exist in any form ("open
    // SHOWNCOPY: file exists", code() EEXIST).
    Error commitCopy(size_t slot, const std::string& copy, const std::string& shownCopy);
    // Removes the copy of `slot` that commitCopy put in place, when its file is left as it was
    // after all ("remove SHOWNCOPY: ...").
    Error withdrawCopy(size_t slot, const std::string& copy, const std::string& shownCopy);
    // Makes the commits durable: one more sync per file system.
    Error finish();

  private:
    struct Staged;
    Error keep(AtomicFile file, const Directory& dir, dev_t device, size_t& slot);

    // The staged temporaries, a slot each (an empty one for a file written in place).
    std::unique_ptr<Staged> staged_;
    // One directory on each file system that holds a staged file.
    std::vector<std::pair<dev_t, Directory>> fileSystems_;
};

}  // namespace tarnwick::sys
