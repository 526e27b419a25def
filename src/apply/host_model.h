// The host as apply will leave it, private to apply: the one authority that the plan asks what
// is at a path, and what an earlier entry makes there. A path is resolved from "/" (or the
// working directory) a name at a time through directory handles; a link inside a path is
// followed only where that is safe, and what an earlier entry of the plan made, recreated or
// replaced is seen in place of the host's.
#pragma once

#include <sys/stat.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "apply/apply.h"
#include "sys/directory.h"
#include "sys/host.h"

namespace tarnwick::apply {

class HostModel {
  public:
    enum class Kind { Missing, Directory, File, Link, Special };

    struct Found {
        Place Where;
        Kind What = Kind::Missing;
        bool Planned = false;           // made by an earlier entry, not read from the host
        struct stat Status {};          // read from the host: what is at the entry itself
        std::string_view Content = {};  // a planned file's
        mode_t Mode = 0;                // a planned file's or listed directory's
        sys::Owner Owner = {};          // a planned file's or listed directory's
        // A planned directory that an entry of its own makes, not one made for an entry below.
        bool Listed = false;
        std::string Source;  // a link's content
        // Directories on the way that neither the host nor the plan has: they are made for the
        // entry.
        bool MakesParents = false;
        // A link was followed on the way: the entry's real path is not the path as written.
        bool ThroughLink = false;
        // The real paths of the entries the path goes through (its directories and links).
        std::vector<std::string> Through;
        // The real paths of the host's directories that a ".." of the path leaves.
        std::vector<std::string> Left;
        // Why the path cannot be used; the entry is then a problem.
        std::string Problem;
    };

    // Opens the root and working directories ("open /: ..." and "getcwd : ..." on failure).
    sys::Error open();

    // What `path` names: a final link followed where `followLast`, else the entry itself.
    // `shown` is how problems name the path.
    Found find(const std::string& path, bool followLast, std::string_view shown);

    // What the plan does: a directory made (over nothing) or made anew (over whatever was
    // there, with everything below it gone); a file or a link put at an entry.
    void makeDirectory(const Place& where, mode_t mode, const sys::Owner& owner);
    void putFile(const Place& where, std::string_view content, mode_t mode,
                 const sys::Owner& owner);
    void putLink(const Place& where, const std::string& source);

    // The real path of each directory that the plan made or made anew, with everything below
    // it the plan's.
    bool isFresh(const std::string& real) const;
    // Whether the plan puts anything below the directory at the real path `real`.
    bool holdsPlanned(const std::string& real) const;

  private:
    struct Node {
        Kind What;
        std::string_view Content = {};
        mode_t Mode = 0;
        std::string Source = {};
        sys::Owner Owner = {};
        bool Listed = false;
    };
    // The directories on the way to `where` that neither the host nor the plan has yet.
    void makeParents(const Place& where);
    sys::Error openDirectory(const sys::Directory& from, const std::string& name,
                             sys::Directory& out, std::string_view shown);

    // Where the names of a path before its last lead, for the paths resolved so far: the files
    // of one directory walk there once. Forgotten whenever the plan adds a directory or a link.
    struct Prefix {
        sys::Directory At;
        bool Followed = false;
        int Links = 0;
        bool LastChecked = false;  // the last name is looked at by the rule for links
        std::vector<std::string> Through;
        std::vector<std::string> Left;
    };
    std::map<std::string, Prefix, std::less<>> prefixes_;

    sys::Directory root_;
    sys::Directory workingDirectory_;
    std::map<std::string, Node> planned_;
    // Directories opened at planning, by real path: the entries in one share one handle.
    std::map<std::string, sys::Directory> opened_;
};

// The text that names a kind of entry in the preview ("regular file", "symbolic link", ...).
std::string describe(HostModel::Kind kind);

}  // namespace tarnwick::apply
