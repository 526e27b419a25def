// The one way from a path to what it names, for every mode: a path is resolved a name at a time
// from a directory handle, each directory opened by its handle without following a link, and a
// link or ".." is followed only where the rule of `unsafeStep` allows. What the resolution took
// is held by handle: acting on or reading the entry goes through it, so nothing swapped in after
// the look is followed. Callers use unsafeStep, EntryKind and describe, Place, Overlay, Resolved,
// Resolver and openResolved.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "sys/directory.h"
#include "sys/error.h"
#include "sys/file.h"

namespace tarnwick::sys {

// The rule for following a link or "..": from a directory that root does not own, never step
// into something that another user owns. An ordinary user could otherwise point root's reads
// and writes anywhere: at /etc/shadow through a link in their home, or out of it by "..".
bool unsafeStep(const struct stat& from, const struct stat& to);

enum class EntryKind { Missing, Directory, File, Link, Special };
EntryKind kindOf(mode_t mode);
// The text that names a kind of entry ("regular file", "symbolic link", ...; "" for Missing).
std::string_view describe(EntryKind kind);

// Where an entry lies: the nearest directory that exists, held open, and the names below it down
// to the entry (every name but the last a directory that an overlay makes). `Real` is the
// entry's path with every link resolved: one entry reached by two names has one real path.
struct Place {
    Directory Anchor;
    std::vector<std::string> Below;
    std::string Real;
};

// The real path of the directory that holds the entry at `where`, made from its anchor and
// names (a place may be kept without its `Real`).
std::string directoryOf(const Place& where);

// What a caller puts in place of the host's entries (apply's plan), seen by the resolver over
// the host: at a real path, a directory with nothing of the host's below it, a file, or a link.
struct OverlayEntry {
    EntryKind What = EntryKind::Missing;
    std::string_view Source = {};  // a link's content, the overlay's to keep
};
class Overlay {
  public:
    // The entry put at the real path `real`, or null where the host's stands.
    virtual const OverlayEntry* entryAt(const std::string& real) const = 0;

  protected:
    ~Overlay() = default;
};

struct Resolved {
    Place Where;
    EntryKind What = EntryKind::Missing;
    bool Planned = false;   // the overlay's entry, not read from the host
    struct stat Status {};  // read from the host: what is at the entry itself
    std::string Source;     // a link's content
    // Directories on the way that neither the host nor the overlay has.
    bool MakesParents = false;
    // A link was followed on the way: the entry's real path is not the path as written.
    bool ThroughLink = false;
    // The real paths of the entries the path goes through (its directories and links).
    std::vector<std::string> Through;
    // The real paths of the host's directories that a ".." of the path leaves.
    std::vector<std::string> Left;
    // The step to the entry itself was held to the rule (a link or ".." came before it): whoever
    // opens it checks the rule again on what was opened.
    bool Guarded = false;
    // Why the path cannot be used ("SHOWN: reason"), and the errno that says so where one does
    // (ENOENT for a link that leads nowhere; 0 for the rule's refusal).
    std::string Problem;
    int Code = 0;

    // The rule refused the path: nothing it leads to may be read or changed.
    bool refused() const { return !Problem.empty() && Code == 0; }
};

class Resolver {
  public:
    // At most `openHandles` directory descriptors stay open (beyond those in use): the least
    // recently used are closed and opened again when next used.
    static constexpr std::size_t kOpenHandles = 256;
    explicit Resolver(std::size_t openHandles = kOpenHandles);

    // Opens the root and working directories ("open /: ..." on failure; a working directory
    // that is gone serves only absolute paths).
    Error open();

    // What `path` names: a final link followed where `followLast`, else the entry itself, seen
    // over `overlay` where one is given. `shown` is how problems name the path.
    Resolved resolve(const std::string& path, bool followLast, std::string_view shown,
                     const Overlay* overlay = nullptr);

    // The directories resolved for paths so far are remembered by the names that led there;
    // a caller whose overlay changes forgets them: all, or those that lead through the real path
    // `real` or below it. None is remembered through a name that neither the host nor the
    // overlay has, so an entry put where nothing stood changes none of them.
    void forget();
    void forgetThrough(const std::string& real);

    // How many directory descriptors are open now.
    std::size_t openHandles() const { return cache_->openCount(); }

  private:
    Error openDirectory(const Directory& from, const std::string& name, Directory& out,
                        std::string_view shown);

    struct Prefix {
        Directory At;
        bool Followed = false;
        int Links = 0;
        bool LastChecked = false;  // the last name is held to the rule
        std::vector<std::string> Through;
        std::vector<std::string> Left;
        // The names below `At` of directories the overlay makes, down to the prefix's end.
        std::vector<std::string> Below;
    };
    std::map<std::string, Prefix, std::less<>> prefixes_;
    // Every real path that a known prefix stands at or goes through.
    std::set<std::string> reached_;
    void rememberPrefix(std::string prefix, Prefix known);

    std::shared_ptr<HandleCache> cache_;
    Directory root_;
    Directory workingDirectory_;
    // Directories opened so far, by real path: the entries in one share one handle.
    std::map<std::string, Directory, std::less<>> opened_;
};

// Opens for reading the entry that `found` resolved on the host (a regular file, or a directory
// whose read says "is a directory"), never through a link, and gives its status from the open
// descriptor: content, mode and owner are then all of one file. A problem of the resolution
// fails as "open SHOWN: ..." (a link that leads nowhere as a missing file); a device, FIFO or
// socket is "read SHOWN: not a regular file" without being opened.
Error openResolved(const Resolved& found, std::string_view shown, UniqueFd& out,
                   struct stat& status);

// Reads the file that `found` resolved whole, with its status from the same descriptor:
// openResolved's errors, then "read SHOWN: ...".
Error readResolved(const Resolved& found, const std::string& shown, std::string& out,
                   struct stat& status);

// Opens the file that `found` resolved for reading piece by piece, as openResolved opens it.
Error openInput(const Resolved& found, const std::string& shown, InputFile& out);

}  // namespace tarnwick::sys
