// Planning apply: every change decided from the host as the steps before it leave it, and the
// entries that cannot be applied, before anything changes. The acting steps trust what is
// decided here and decide nothing again.
#include <linux/capability.h>
#include <linux/fs.h>
#include <sys/stat.h>

#include <map>
#include <set>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "apply/apply.h"
#include "apply/host_model.h"
#include "sys/accounts.h"
#include "sys/clock.h"
#include "sys/file.h"
#include "sys/host.h"
#include "sys/log.h"
#include "sys/path.h"
#include "sys/selinux.h"
#include "sys/shown.h"
#include "sys/temporaries.h"
#include "sys/tree.h"

namespace tarnwick::apply {

namespace {

// How many entries below a directory to recreate a preview names.
constexpr std::size_t kNamedEntries = 3;
// What a staged file takes on a file system at the least: a block for its data and its name.
constexpr std::uint64_t kBlock = 4096;

// The checks of a path every entry makes; false (with the problem noted) when it fails.
bool checkPath(std::string_view section, size_t index, std::string_view what,
               const std::string& path, std::vector<std::string>& problems) {
    if (path.empty()) {
        problems.push_back(sys::format("%s entry %d: empty %s", {section, index + 1, what}));
        return false;
    }
    if (path.find('\0') != std::string::npos) {
        problems.push_back(
            sys::format("%s entry %d: %s %q holds a NUL byte", {section, index + 1, what, path}));
        return false;
    }
    return true;
}

// Whether the last name of `path` is "." or ".." (or nothing, after a final "/"): such a path
// names a directory by another entry's name, which cannot be made, removed or written as one.
bool endsInDots(std::string_view path) {
    const size_t slash = path.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    return last.empty() || last == "." || last == "..";
}

// The mode of an entry: the default (with its message) for a missing or empty one; a problem
// for a text that does not parse; a note where the text is rarely what was meant (a decimal
// number, an octal special-bit digit that means nothing).
std::optional<mode_t> entryMode(std::string_view kind, const std::string& path,
                                const std::string& text, std::string_view fallback,
                                std::vector<std::string>& notes,
                                std::vector<std::string>& problems) {
    std::optional<std::uint32_t> word = parseMode(text);
    if (text.empty()) {
        notes.push_back(sys::format("Invalid or no mode setted for %s, using default.", {path}));
        return modeBits(*parseMode(fallback));
    }
    if (!word) {
        problems.push_back(sys::format("%s %s: invalid mode %q", {kind, path, text}));
        return std::nullopt;
    }
    if (text[0] != '0') {
        std::string note = sys::format("mode %s of %s is octal %o", {text, path, *word});
        if (std::optional<std::uint32_t> octalWord = parseMode("0" + text)) {
            std::string letters;
            mode_t bits = modeBits(*octalWord);
            for (int shift = 6; shift >= 0; shift -= 3) {
                letters += (bits >> shift) & 4 ? 'r' : '-';
                letters += (bits >> shift) & 2 ? 'w' : '-';
                letters += (bits >> shift) & 1 ? 'x' : '-';
            }
            note += sys::format("; write %q for %s", {"0" + text, letters});
        }
        notes.push_back(std::move(note));
    } else if ((*word & 07000) != 0) {
        notes.push_back(sys::format("mode %s of %s applies as %s: its %s digit sets no bit",
                                    {text, path, octalMode(modeBits(*word)),
                                     octalMode(*word & 07000).substr(0, 1) + "000"}));
    }
    return modeBits(*word);
}

bool refusesChanges(const sys::Directory& dir, const std::string& name) {
    return (dir.inodeFlags(name) & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0;
}

// The directory that the plan makes for an entry with its missing ancestors, as the preview
// names it: the path as written, or the real one where a link leads elsewhere.
std::string parentToCreate(const HostModel::Found& found, const std::string& path) {
    if (!found.ThroughLink) return sys::lexicalParent(path);
    std::string real = found.Where.Anchor.path();
    for (size_t i = 0; i + 1 < found.Where.Below.size(); ++i) {
        real += (real.ends_with('/') ? "" : "/") + found.Where.Below[i];
    }
    return real;
}

// Whether the directory of `found` holds anything, as the plan leaves it when it gets there (or
// is a mount point): then it cannot be removed for a file or a link.
bool holdsEntries(const HostModel::Found& found, const HostModel& model, const std::string& shown) {
    if (model.holdsPlanned(found.Where.Real)) return true;
    if (found.Planned) return false;
    const sys::Directory& dir = found.Where.Anchor;
    const std::string& name = found.Where.Below.back();
    sys::TreeSummary below;
    return dir.isMountPoint(name) || dir.describeTree(name, 0, below, shown).failed() ||
           below.Count > 0;
}

// What stands at a link entry's path, for its problem: "regular file", "link to SOURCE".
std::string standing(const HostModel::Found& found) {
    return found.What == HostModel::Kind::Link ? "link to " + sys::shownPath(found.Source)
                                               : std::string(describe(found.What));
}

std::string idText(unsigned id, const std::optional<std::string>& name) {
    return name ? *name : std::to_string(id);
}

class Planner {
  public:
    Planner(const document::ButaneYamlConfig& config, const sys::Environment& host,
            const PlanOptions& options, Plan& plan)
        : config_(config), host_(host), options_(options), plan_(plan), self_(sys::runningUser()) {}

    void run() {
        if (sys::Error error = model_.open()) {
            plan_.Problems.push_back(error.message());
            return;
        }
        if (sys::Error error = sys::FileContexts::open(host_.fileContexts, contexts_)) {
            plan_.Problems.push_back(error.message());
            return;
        }
        noteListedNames();
        planDirectories();
        planFiles();
        planLinks();
        checkSpace();
    }

  private:
    void problem(std::string text) { plan_.Problems.push_back(std::move(text)); }

    // Whether the running user may give what `present` owns to `wanted`; the problem noted
    // where it may not.
    bool mayGive(const sys::Owner& present, const sys::Owner& wanted, const std::string& shown) {
        if (sys::mayChown(present, wanted)) return true;
        problem(sys::format("chown %s: operation not permitted", {shown}));
        return false;
    }
    // Whether the running user may give a file it writes to `wanted`, and then set its mode
    // (which comes after the owner); the problem noted where it may not.
    bool mayGiveWritten(const sys::Owner& wanted, const std::string& shown) {
        if (!mayGive(self_, wanted, shown)) return false;
        if (sys::mayChangeMode(wanted.User)) return true;
        problem(sys::format("chmod %s: operation not permitted", {shown}));
        return false;
    }
    // The one rule for owners: a replacement gets the owner and group of what it replaces.
    // `keep` is set where that is another owner than the running user's.
    void keepOwner(const struct stat& present, const std::string& shown,
                   std::optional<sys::Owner>& keep, bool file) {
        const sys::Owner owner{present.st_uid, present.st_gid};
        if (owner == self_) return;
        if (file ? mayGiveWritten(owner, shown) : mayGive(self_, owner, shown)) {
            keep = owner;
        }
    }

    // What the planner asks of a directory once, however many entries lie in it.
    struct DirectoryFacts {
        bool Locked = false;  // immutable or append-only: nothing in it is renamed or removed
        int Refused = 0;      // why the running user may not make entries in it (an errno)
    };
    const DirectoryFacts& facts(const sys::Directory& dir) {
        auto [it, added] = facts_.try_emplace(dir.path());
        if (added) it->second = {refusesChanges(dir, "."), dir.refusesWriting()};
        return it->second;
    }
    bool mayMake(const HostModel::Found& found, std::string_view op, const std::string& shown);

    void planDirectories();
    void planFiles();
    // The file that an entry marked for a copy finds once the directories are done: the
    // entry's own, or the one that a link at the entry leads to.
    struct CopySource {
        sys::Directory From;
        std::string Name;
        std::uint64_t Size = 0;
    };
    bool planFile(const document::FileEntry& entry, size_t index, const CopySource* source);
    bool planReplacement(FileStep& step, const HostModel::Found& found,
                         const std::optional<sys::Owner>& named, const std::string& shown);
    bool planUpdate(FileStep& step, const HostModel::Found& found,
                    const std::optional<sys::Owner>& named, const std::string& shown);
    bool planUpdate(DirectoryStep& step, const document::DirectoryEntry& entry,
                    const HostModel::Found& found, const std::optional<sys::Owner>& named,
                    const std::string& shown);
    bool mayUpdate(const HostModel::Found& found, bool modeChanges, const sys::Owner& present,
                   const std::optional<sys::Owner>& owner, const std::string& shown);
    bool agreesWithOtherNames(const FileStep& step, const struct stat& status,
                              const std::optional<sys::Owner>& named, const std::string& shown);
    void planCopy(const document::FileEntry& entry, size_t file, const CopySource* source);
    void planLinks();
    void findLeftovers(const sys::Directory& dir);
    void noteListedNames();
    // What the run puts on the file system of `at`'s entry `name` ("." for `at` itself):
    // bytes and inodes, for checkSpace.
    void use(dev_t device, const sys::Directory& at, const std::string& name, std::uint64_t bytes,
             std::uint64_t inodes);
    // The directories that the plan makes for the entry of `where` (and the entry itself where
    // `itself`): an inode and a block each, counted once.
    void noteMade(const Place& where, bool itself);
    void checkSpace();

    // The owner and group an entry names, as ids (the running user's where it names none);
    // nullopt (with a problem noted) where a name is unknown or both a name and an id are given.
    std::optional<sys::Owner> namedOwner(std::string_view kind, const std::string& shown,
                                         const std::optional<document::NodeOwner>& user,
                                         const std::optional<document::NodeOwner>& group,
                                         const sys::Owner& otherwise, bool& failed);
    sys::Accounts& accounts();
    // "root:chrony", by the host's names where it has them.
    std::string ownerText(const sys::Owner& owner);
    // The label the host's policy names for a new entry; none where SELinux is off.
    std::optional<std::string> policyLabel(const Place& where, mode_t type, mode_t mode) const {
        return contexts_.enabled() ? contexts_.lookup(where.Real, type | mode) : std::nullopt;
    }

    const document::ButaneYamlConfig& config_;
    const sys::Environment& host_;
    sys::FileContexts contexts_;
    std::optional<sys::Accounts> accounts_;
    const PlanOptions& options_;
    Plan& plan_;
    // The running user, asked once: every entry's owner is weighed against it.
    const sys::Owner self_;
    HostModel model_;
    // Copy names chosen so far, by real path: two copies never take one name.
    std::set<std::string> copyNames_;
    // What the run puts on each file system, with an entry on it to ask for its room.
    struct Use {
        std::uint64_t Bytes = 0;
        std::uint64_t Inodes = 0;
        sys::Directory At;
        std::string Name;
    };
    std::map<dev_t, Use> uses_;
    // What the entries want of a file of the host with other names (hard links) that keeps its
    // inode, by device and inode: a later entry at another of its names must want the same.
    struct Inode {
        std::string Content;
        mode_t Mode = 0;
        std::optional<sys::Owner> Owner;
        std::string Shown;
    };
    std::map<std::pair<dev_t, ino_t>, Inode> linked_;
    // The directories made, by real path, counted once however many entries they hold.
    std::set<std::string> made_;
    std::set<std::string> lookedForLeftovers_;
    // The last names of listed paths that have the form of a temporary file's: never taken
    // for a leftover.
    std::set<std::string, std::less<>> listedTemporaryNames_;
    std::map<std::string, DirectoryFacts> facts_;
    // What each directory's entry names, by real path.
    struct Listed {
        mode_t Mode;
        std::optional<uid_t> User;
        std::optional<gid_t> Group;
        bool agrees(const Listed& other) const {
            return Mode == other.Mode && (!User || !other.User || *User == *other.User) &&
                   (!Group || !other.Group || *Group == *other.Group);
        }
    };
    std::map<std::string, Listed> listed_;
    // The real paths that directory entries name, made or found: no file or link may take one,
    // nor a path above one.
    std::set<std::string> directories_;
    // The real paths that earlier entries' paths go through: an entry that replaced one would
    // send them elsewhere on the next run.
    std::set<std::string> traversed_;
    void noteThrough(const HostModel::Found& found) {
        traversed_.insert(found.Through.begin(), found.Through.end());
        left_.insert(found.Left.begin(), found.Left.end());
    }
    // The directories that earlier paths leave by "..": a path through one that the plan
    // removes finds nothing to leave on the next run.
    std::set<std::string> left_;
    bool leftBelow(const std::string& real) const {
        auto it = left_.lower_bound(real + "/");
        return it != left_.end() && it->starts_with(real + "/");
    }
    bool goneThrough(const HostModel::Found& found, std::string_view op, const std::string& shown) {
        if (!traversed_.contains(found.Where.Real)) return false;
        problem(sys::format("%s %s: the path of an earlier entry goes through it", {op, shown}));
        return true;
    }
    // Whether `set` holds a real path strictly below `real`.
    static bool holdsBelow(const std::set<std::string>& set, const std::string& real) {
        const std::string below = real == "/" ? real : real + "/";
        auto it = set.lower_bound(below);
        return it != set.end() && it->starts_with(below);
    }
    bool namedByDirectory(const std::string& real) const {
        if (directories_.contains(real)) return true;
        const std::string below = real == "/" ? real : real + "/";
        auto it = directories_.lower_bound(below);
        return it != directories_.end() && it->starts_with(below);
    }
};

sys::Accounts& Planner::accounts() {
    if (!accounts_) {
        accounts_.emplace();
        // Without the host's tables only the resolver knows names: an entry naming one that
        // neither knows is a problem.
        static_cast<void>(sys::Accounts::load(host_.passwd, host_.group, *accounts_));
        accounts_->useResolver(host_.getent);
    }
    return *accounts_;
}

std::string Planner::ownerText(const sys::Owner& owner) {
    return idText(owner.User, accounts().userName(owner.User)) + ":" +
           idText(owner.Group, accounts().groupName(owner.Group));
}

std::optional<sys::Owner> Planner::namedOwner(std::string_view kind, const std::string& shown,
                                              const std::optional<document::NodeOwner>& user,
                                              const std::optional<document::NodeOwner>& group,
                                              const sys::Owner& otherwise, bool& failed) {
    failed = false;
    if (!user && !group) return std::nullopt;
    sys::Owner owner = otherwise;
    auto resolve = [&](const document::NodeOwner& named, std::string_view what, auto lookUp,
                       auto& id) {
        if (named.ID && !named.Name.empty()) {
            problem(sys::format("%s %s: the %s names both an id and a name", {kind, shown, what}));
            failed = true;
            return;
        }
        if (named.ID) {
            id = *named.ID;
        } else if (auto found = lookUp(named.Name)) {
            id = *found;
        } else {
            const std::string& why = accounts().resolverFailure();
            problem(sys::format("%s %s: no %s %q on this host", {kind, shown, what, named.Name}) +
                    (why.empty() ? "" : " (" + why + ")"));
            failed = true;
            return;
        }
        // chown reads the highest id as "leave as is": the owner would never be given.
        if (id == static_cast<std::remove_reference_t<decltype(id)>>(-1)) {
            problem(sys::format("%s %s: %s id %d means \"leave as is\" to chown, not an owner",
                                {kind, shown, what, static_cast<unsigned long long>(id)}));
            failed = true;
        }
    };
    if (user) {
        resolve(
            *user, "user", [&](std::string_view n) { return accounts().userId(n); }, owner.User);
    }
    if (group) {
        resolve(
            *group, "group", [&](std::string_view n) { return accounts().groupId(n); },
            owner.Group);
    }
    if (failed) return std::nullopt;
    return owner;
}

// Whether the running user may make or replace the entry of `found` in its directory: a
// problem in the words of the operation (`op`) where the directory refuses it (no write
// permission, a read-only file system).
bool Planner::mayMake(const HostModel::Found& found, std::string_view op,
                      const std::string& shown) {
    if (int refused = facts(found.Where.Anchor).Refused) {
        std::string what =
            found.Where.Below.size() > 1
                ? sys::shownPath(found.Where.Anchor.pathOf(found.Where.Below.front()))
                : shown;
        problem(sys::format("%s %s: %s", {op, what, sys::errnoText(refused)}));
        return false;
    }
    return true;
}

void Planner::planDirectories() {
    const auto& entries = config_.Storage.Directories;
    // One step per entry at most, made in place: a step is large, and a vector that grows by
    // doubling holds both copies at once.
    plan_.Directories.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        const document::DirectoryEntry& entry = entries[i];
        if (!checkPath("directory", i, "path", entry.Path, plan_.Problems)) continue;
        DirectoryStep step;
        step.Path = entry.Path;
        const std::string shown = sys::shownPath(entry.Path);
        std::optional<mode_t> mode = entryMode("directory", shown, entry.Mode,
                                               defaultPermissions[0], step.Notes, plan_.Problems);
        if (!mode) continue;
        step.Mode = *mode;
        bool ownerFailed = false;
        const std::optional<sys::Owner> named =
            namedOwner("directory", shown, entry.User, entry.Group, self_, ownerFailed);
        if (ownerFailed) continue;
        if (named && !mayGive(self_, *named, shown)) continue;
        HostModel::Found found = model_.find(entry.Path, true, shown);
        if (!found.Problem.empty()) {
            problem("mkdir " + found.Problem);
            continue;
        }
        // Two entries for one directory that name other modes or owners would each set theirs
        // on every run.
        const Listed listing{step.Mode, entry.User ? std::optional(named->User) : std::nullopt,
                             entry.Group ? std::optional(named->Group) : std::nullopt};
        // One made earlier in the run as the ancestor of another entry's would never get its
        // own mode and owner, which a later run would then give it.
        if (found.Planned && found.What == HostModel::Kind::Directory && !entry.Overwrite &&
            !listed_.contains(found.Where.Real)) {
            problem(
                sys::format("directory %s: listed after an entry below it, which makes it "
                            "first; list it before that entry",
                            {shown}));
            continue;
        }
        auto [listed, first] = listed_.try_emplace(found.Where.Real, listing);
        if (!first && !listed->second.agrees(listing)) {
            problem(sys::format("directory %s: listed again with another mode or owner", {shown}));
            continue;
        }
        noteThrough(found);
        // A final "/" names the directory itself, as the system reads it.
        if (endsInDots(sys::trimTrailingSlashes(entry.Path))) {
            if (found.What == HostModel::Kind::Directory && !entry.Overwrite) {
                plan_.Directories.push_back(std::move(step));
            } else {
                // Such a path names a directory by another entry's name: it cannot be made or
                // removed as one.
                problem(sys::format("%s %s: invalid argument",
                                    {entry.Overwrite ? "RemoveAll" : "mkdir", shown}));
            }
            continue;
        }
        const sys::Owner wanted = named.value_or(self_);
        if (found.Planned && found.What == HostModel::Kind::Directory && found.Listed &&
            (found.Mode != step.Mode || (named && *named != found.Owner) ||
             (!named && entry.Overwrite && found.Owner != wanted))) {
            // Listed before and made by this run with another mode or owner: one entry's word
            // would be void (made anew without an owner named, it is the running user's).
            problem(sys::format("directory %s: listed again with another mode or owner", {shown}));
            continue;
        }
        HostModel::Found itself = model_.find(entry.Path, false, shown);
        directories_.insert(found.Where.Real);
        directories_.insert(itself.Where.Real);
        if (found.What == HostModel::Kind::Missing && itself.What == HostModel::Kind::Missing) {
            if (facts(found.Where.Anchor).Locked) {
                problem(sys::format("mkdir %s: operation not permitted", {shown}));
                continue;
            }
            if (!found.Planned && !mayMake(found, "mkdir", shown)) continue;
            step.What = DirectoryStep::Action::Create;
            step.Where = found.Where;
            if (named) step.Owner = OwnerChange{"", ownerText(*named)};
            if (named && *named != self_) step.GiveTo = named;
            step.Label = policyLabel(found.Where, S_IFDIR, step.Mode & ~sys::fileCreationMask());
            noteMade(step.Where, true);
            model_.makeDirectory(step.Where, step.Mode, wanted);
            plan_.Directories.push_back(std::move(step));
            continue;
        }
        if (found.What == HostModel::Kind::Directory && !entry.Overwrite) {
            if (!found.Planned && !planUpdate(step, entry, found, named, shown)) continue;
            plan_.Directories.push_back(std::move(step));
            continue;
        }
        if (!entry.Overwrite) {
            problem(sys::format(
                "directory %s: a %s stands there; mark it overwrite: true to "
                "replace it",
                {shown, itself.What == HostModel::Kind::Link ? std::string("link to nothing")
                                                             : std::string(describe(found.What))}));
            continue;
        }
        if (leftBelow(itself.Where.Real)) {
            problem(
                sys::format("RemoveAll %s: the path of an earlier entry goes through it", {shown}));
            continue;
        }
        if (model_.holdsPlanned(itself.Where.Real) || holdsBelow(directories_, itself.Where.Real) ||
            holdsBelow(traversed_, itself.Where.Real)) {
            // An earlier entry names a directory in it, or a path through it: the two entries
            // would undo each other on every run.
            problem(sys::format("RemoveAll %s: an earlier entry makes a directory in it", {shown}));
            continue;
        }
        // Made anew: what is at the path itself goes, a link (never its destination) included.
        step.What = DirectoryStep::Action::Recreate;
        step.Where = itself.Where;
        step.Removed = describe(itself.What);
        if (!itself.Planned) {
            const sys::Directory& dir = itself.Where.Anchor;
            const std::string& name = itself.Where.Below.back();
            if (itself.Where.Below.size() != 1 || refusesChanges(dir, name) || facts(dir).Locked) {
                problem(sys::format("RemoveAll %s: operation not permitted", {shown}));
                continue;
            }
            if (!mayMake(itself, "RemoveAll", shown)) continue;
            if (itself.What != HostModel::Kind::Directory && dir.isMountPoint(name)) {
                // A file bound over its entry cannot be removed.
                problem(sys::format("unlinkat %s: device or resource busy", {shown}));
                continue;
            }
            if (itself.What == HostModel::Kind::Directory) {
                sys::TreeSummary below;
                if (sys::Error error = dir.describeTree(name, kNamedEntries, below, shown)) {
                    problem(error.message());
                    continue;
                }
                step.RemovedEntries = below.Count;
                step.FirstRemoved = std::move(below.First);
            }
            keepOwner(itself.Status, shown, step.GiveTo, false);
            if (itself.What == HostModel::Kind::Directory) {
                // The new directory keeps what the old one carried for what is made in it (its
                // default ACL), its own attributes and its label; its access ACL would set
                // other bits than the entry's mode.
                sys::Metadata kept;
                if (sys::Error error = dir.metadataOf(name, kept, shown)) {
                    problem(error.message());
                    continue;
                }
                for (sys::Attribute& attribute : kept.Attributes) {
                    if (attribute.Name != sys::kAccessACL) step.Attributes.push_back(attribute);
                }
                step.Label = kept.Label;
            }
        }
        if (named) {
            // The document's owner, over the old one's where it names only one part.
            const sys::Owner base = step.GiveTo.value_or(self_);
            sys::Owner owner{entry.User ? named->User : base.User,
                             entry.Group ? named->Group : base.Group};
            step.GiveTo = owner;
            if (owner == self_) step.GiveTo.reset();
            const sys::Owner was =
                itself.Planned ? self_ : sys::Owner{itself.Status.st_uid, itself.Status.st_gid};
            if (owner != was) step.Owner = OwnerChange{ownerText(was), ownerText(owner)};
        }
        if (!step.Label) {
            step.Label = policyLabel(itself.Where, S_IFDIR, step.Mode & ~sys::fileCreationMask());
        }
        model_.makeDirectory(step.Where, step.Mode, step.GiveTo.value_or(self_));
        plan_.Directories.push_back(std::move(step));
    }
}

void Planner::planFiles() {
    const auto& entries = config_.Storage.Files;
    plan_.Files.reserve(entries.size());
    // The copies are made after the directories and before any file: what they find is
    // looked at before the files are planned. A link at the entry is followed by the rule of
    // every other path: the copy is of the file it leads to.
    // Few entries ask for a copy: their sources are kept by entry, not a slot for every entry.
    std::unordered_map<size_t, CopySource> copyable;
    for (size_t i = 0; i < entries.size(); ++i) {
        const document::FileEntry& entry = entries[i];
        if (entry.Path.empty() || entry.Path.find('\0') != std::string::npos) continue;
        if (!entry.Overwrite && entry.Path != host_.credentials) continue;
        const std::string shown = sys::shownPath(entry.Path);
        HostModel::Found found = model_.find(entry.Path, false, shown);
        if (!found.Problem.empty() || found.Planned) continue;
        if (found.What == HostModel::Kind::Link) {
            found = model_.find(entry.Path, true, shown);
            if (!found.Problem.empty()) {
                problem("open " + found.Problem);
                continue;
            }
        }
        if (!found.Planned && found.What == HostModel::Kind::File &&
            found.Where.Below.size() == 1) {
            copyable.emplace(i, CopySource{found.Where.Anchor, found.Where.Below.back(),
                                           static_cast<std::uint64_t>(found.Status.st_size)});
        }
    }
    auto sourceOf = [&copyable](size_t i) -> const CopySource* {
        const auto found = copyable.find(i);
        return found == copyable.end() ? nullptr : &found->second;
    };
    std::vector<size_t> stepOf(entries.size(), SIZE_MAX);
    for (size_t i = 0; i < entries.size(); ++i) {
        if (planFile(entries[i], i, sourceOf(i))) stepOf[i] = plan_.Files.size() - 1;
    }
    for (size_t i = 0; i < entries.size(); ++i) {
        const document::FileEntry& entry = entries[i];
        if (stepOf[i] == SIZE_MAX) continue;
        if (!entry.Overwrite && entry.Path != host_.credentials) continue;
        // A file whose content stays needs no copy.
        const FileStep::Action what = plan_.Files[stepOf[i]].What;
        if (what == FileStep::Action::Unchanged || what == FileStep::Action::Update) continue;
        planCopy(entry, stepOf[i], sourceOf(i));
    }
}

bool Planner::planFile(const document::FileEntry& entry, size_t index, const CopySource* source) {
    if (!checkPath("file", index, "path", entry.Path, plan_.Problems)) return false;
    FileStep step;
    step.Path = entry.Path;
    const std::string shown = sys::shownPath(entry.Path);
    std::optional<mode_t> mode =
        entryMode("file", shown, entry.Mode, defaultPermissions[1], step.Notes, plan_.Problems);
    step.Inline = entry.Contents.Inline;
    if (entry.Path == host_.proxy) {
        step.Uncommented =
            std::make_shared<const std::string>(document::uncommentYAMLInlineContent(step.Inline));
    }
    if (endsInDots(entry.Path)) {
        problem(sys::format("open %s: is a directory", {shown}));
        return false;
    }
    HostModel::Found found = model_.find(entry.Path, false, shown);
    if (!found.Problem.empty()) {
        problem("open " + found.Problem);
        return false;
    }
    if (!mode) return false;
    const bool hostFile = !found.Planned && found.What == HostModel::Kind::File;
    const bool plannedFile = found.Planned && found.What == HostModel::Kind::File;
    const sys::Owner present = hostFile      ? sys::Owner{found.Status.st_uid, found.Status.st_gid}
                               : plannedFile ? found.Owner
                                             : self_;
    bool ownerFailed = false;
    const std::optional<sys::Owner> named =
        namedOwner("file", shown, entry.User, entry.Group, present, ownerFailed);
    if (ownerFailed) return false;
    step.Mode = *mode;
    // Acting needs the handle and the names; the real path is the planner's alone, and one per
    // file would be the document's paths held again.
    step.Where.Anchor = found.Where.Anchor;
    step.Where.Below = found.Where.Below;
    if (found.MakesParents) step.ParentToCreate = parentToCreate(found, entry.Path);

    const bool onHost = !found.Planned && found.What != HostModel::Kind::Missing;
    const sys::Directory& dir = found.Where.Anchor;
    const std::string& name = found.Where.Below.back();
    if (found.What != HostModel::Kind::File && found.Where.Below.size() == 1 && !found.Planned &&
        facts(dir).Locked) {
        problem(sys::format("open %s: operation not permitted", {shown}));
        return false;
    }
    switch (found.What) {
        case HostModel::Kind::Missing:
            // A directory entry names the path, though a later one removes it again.
            if (namedByDirectory(found.Where.Real)) {
                problem(sys::format("open %s: is a directory", {shown}));
                return false;
            }
            if (!found.Planned && !mayMake(found, "open", shown)) return false;
            step.What = FileStep::Action::Create;
            break;
        case HostModel::Kind::Directory:
            // A directory that the plan makes is one the document wants: a file there would
            // be undone by the next run.
            if (found.Planned || namedByDirectory(found.Where.Real) ||
                holdsEntries(found, model_, shown)) {
                problem(sys::format("open %s: is a directory", {shown}));
                return false;
            }
            step.What = FileStep::Action::Replace;
            step.RemoveDirectory = true;
            break;
        case HostModel::Kind::Link:
        case HostModel::Kind::Special:
            if (onHost && !mayMake(found, "open", shown)) return false;
            step.What = FileStep::Action::Replace;
            break;
        case HostModel::Kind::File:
            step.What = FileStep::Action::Replace;
            break;
    }
    step.Present = describe(found.What);
    if (onHost && found.What != HostModel::Kind::File && refusesChanges(dir, name)) {
        problem(sys::format("open %s: operation not permitted", {shown}));
        return false;
    }
    if (found.What == HostModel::Kind::File) {
        std::string old;
        if (found.Planned) {
            // Listed before with other contents or another mode: no run could ever leave the
            // file as both entries want it.
            if (found.Content != step.content() || found.Mode != step.Mode) {
                problem(sys::format("file %s: listed again with other contents or another mode",
                                    {shown}));
                return false;
            }
            if (named && *named != present) {
                problem(sys::format("file %s: listed again with another owner", {shown}));
                return false;
            }
            old = found.Content;
            step.PresentMode = found.Mode;
        } else {
            step.PresentMode = found.Status.st_mode & 07777;
            if (sys::Error error = dir.readFile(name, old, shown)) {
                problem(error.message());
                return false;
            }
        }
        if (hostFile && named && *named != present) {
            step.Owner = std::make_shared<const OwnerChange>(
                OwnerChange{ownerText(present), ownerText(*named)});
        }
        if (old == step.content() && step.PresentMode == step.Mode && !step.Owner) {
            step.What = FileStep::Action::Unchanged;
        } else {
            const mode_t others = S_IROTH | S_IWOTH;
            if ((step.Mode & others & ~*step.PresentMode) != 0) {
                step.Notes.push_back(sys::format(
                    "mode %s of %s gives others %s, which the file "
                    "did not",
                    {octalMode(step.Mode), shown,
                     (step.Mode & ~*step.PresentMode & S_IWOTH) ? "write access" : "read access"}));
            }
            if (old == step.content() && hostFile) {
                if (!planUpdate(step, found, named, shown)) return false;
            } else {
                step.Secret = (*step.PresentMode & S_IROTH) == 0;
                if (onHost && !planReplacement(step, found, named, shown)) return false;
            }
        }
        if (options_.ForPreview && step.What != FileStep::Action::Unchanged) {
            step.Old = std::move(old);
        }
    }
    if ((step.Mode & S_IROTH) == 0) step.Secret = true;
    if (step.What != FileStep::Action::Unchanged && !hostFile) {
        // A new file: the owner the document names, and the label the policy names.
        if (named)
            step.Owner = std::make_shared<const OwnerChange>(OwnerChange{"", ownerText(*named)});
        if (named && *named != self_) {
            if (!mayGiveWritten(*named, shown)) return false;
            step.GiveTo = named;
        }
        step.Label = policyLabel(found.Where, S_IFREG, step.Mode);
    }
    if (step.What != FileStep::Action::Unchanged && step.What != FileStep::Action::Update) {
        // What a staged file takes at the least: its blocks, and one for its name.
        auto blocks = [](std::uint64_t size) { return (size + 2 * kBlock - 1) / kBlock * kBlock; };
        const sys::Directory& at = found.Where.Anchor;
        noteMade(found.Where, false);
        if (step.InPlace.empty()) {
            use(at.status().st_dev, at, ".", blocks(step.content().size()), 1);
        } else {
            // Written in place, on the file's own file system (another one where a file is
            // mounted at the entry): the whole new content, less the blocks the file holds.
            const std::uint64_t whole = (step.content().size() + kBlock - 1) / kBlock * kBlock;
            const std::uint64_t held = static_cast<std::uint64_t>(found.Status.st_blocks) * 512;
            use(found.Status.st_dev, at, name, whole > held ? whole - held : 0, 0);
        }
        if (source && (entry.Overwrite || entry.Path == host_.credentials)) {
            use(at.status().st_dev, at, ".", blocks(source->Size), 1);
        }
        if (found.Where.Below.size() == 1) findLeftovers(at);
    }
    if (step.What != FileStep::Action::Unchanged && goneThrough(found, "open", shown)) {
        return false;
    }
    if (hostFile && !agreesWithOtherNames(step, found.Status, named, shown)) return false;
    noteThrough(found);
    model_.putFile(found.Where, step.content(), step.Mode, named.value_or(present));
    plan_.Files.push_back(std::move(step));
    return true;
}

// Two names of one inode that both keep it (unchanged, updated or written in place) share its
// contents, mode and owner: where their entries want others, each run would give the inode the
// one and leave the other differing. False (with the problem noted) where they do.
bool Planner::agreesWithOtherNames(const FileStep& step, const struct stat& status,
                                   const std::optional<sys::Owner>& named,
                                   const std::string& shown) {
    const bool keepsInode = step.What == FileStep::Action::Unchanged ||
                            step.What == FileStep::Action::Update || !step.InPlace.empty();
    if (status.st_nlink < 2 || !keepsInode) return true;
    auto [it, first] = linked_.try_emplace({status.st_dev, status.st_ino});
    Inode& inode = it->second;
    if (first) {
        inode = Inode{std::string(step.content()), step.Mode, named, shown};
        return true;
    }
    if (inode.Content != step.content() || inode.Mode != step.Mode ||
        (named && inode.Owner && *named != *inode.Owner)) {
        problem(
            sys::format("file %s: the same file as %s (a hard link), listed with other "
                        "contents, another mode or another owner",
                        {shown, inode.Shown}));
        return false;
    }
    if (named) inode.Owner = named;
    return true;
}

// How a regular file of the host is replaced: by a rename, keeping its owner, or in place where
// no rename can be done; false (with the problem noted) where neither can.
bool Planner::planReplacement(FileStep& step, const HostModel::Found& found,
                              const std::optional<sys::Owner>& named, const std::string& shown) {
    const sys::Directory& dir = found.Where.Anchor;
    const std::string& name = found.Where.Below.back();
    if (refusesChanges(dir, name)) {
        problem(sys::format("open %s: operation not permitted", {shown}));
        return false;
    }
    if (found.Status.st_nlink > 1) {
        size_t names = found.Status.st_nlink - 1;
        step.Notes.push_back(sys::format(
            "%s has %d other %s, which %s the old content",
            {shown, names, names == 1 ? "name" : "names", names == 1 ? "keeps" : "keep"}));
    }
    if (dir.isMountPoint(name)) {
        step.InPlace = "it is a mount point";
    } else if (facts(dir).Locked) {
        step.InPlace = "its directory refuses a rename";
    } else if (facts(dir).Refused == EACCES) {
        step.InPlace = "its directory refuses new files";
    }
    // What the file carries besides its bytes goes to the new content; its capabilities are
    // the old content's privilege and do not.
    sys::Metadata kept;
    if (sys::Error error = dir.metadataOf(name, kept, shown)) {
        problem(error.message());
        return false;
    }
    if (kept.HasCapability) {
        step.Notes.push_back(sys::format(
            "%s loses its file capabilities, which went with its old content", {shown}));
    }
    if (step.InPlace.empty()) {
        if (!mayMake(found, "open", shown)) return false;
        struct stat owner = found.Status;
        if (named) {
            owner.st_uid = named->User;
            owner.st_gid = named->Group;
        }
        keepOwner(owner, shown, step.GiveTo, true);
        step.Attributes = std::move(kept.Attributes);
        step.Label = kept.Label;
        return true;
    }
    if (named && step.Owner) {
        problem(sys::format("chown %s: a file written in place keeps its owner", {shown}));
        return false;
    }
    // Written in place, the file keeps its owner; only the owner (or root) sets its mode.
    if (int refused = dir.refusesWriting(name)) {
        problem(sys::format("open %s: %s", {shown, sys::errnoText(refused)}));
        return false;
    }
    if (step.PresentMode != step.Mode && !sys::mayChangeMode(found.Status.st_uid)) {
        problem(sys::format("chmod %s: operation not permitted", {shown}));
        return false;
    }
    return true;
}

// A file whose content matches, given its mode and owner on its own inode: its other names,
// attributes, label and capabilities stay with it. False (with the problem noted) where the
// process may not, or the file refuses it.
bool Planner::planUpdate(FileStep& step, const HostModel::Found& found,
                         const std::optional<sys::Owner>& named, const std::string& shown) {
    const sys::Owner present{found.Status.st_uid, found.Status.st_gid};
    const std::optional<sys::Owner> owner =
        named && *named != present ? named : std::optional<sys::Owner>();
    // A change of owner clears the set-ID bits, which the mode then sets again.
    const bool setsMode =
        step.PresentMode != step.Mode || (owner && (step.Mode & (S_ISUID | S_ISGID)) != 0);
    if (!mayUpdate(found, setsMode, present, owner, shown)) return false;
    step.What = FileStep::Action::Update;
    step.Identity = sys::FileIdentity::of(found.Status);
    if (!owner) return true;
    // A change of owner drops the file's capabilities (and set-ID bits, which the mode given
    // after it restores): they are set again, which takes CAP_SETFCAP.
    sys::Metadata carried;
    if (sys::Error error =
            found.Where.Anchor.metadataOf(found.Where.Below.back(), carried, shown)) {
        problem(error.message());
        return false;
    }
    if (carried.HasCapability && !sys::hasCapability(CAP_SETFCAP)) {
        problem(
            sys::format("chown %s: its file capabilities would be lost, which this process "
                        "may not set again",
                        {shown}));
        return false;
    }
    step.GiveTo = owner;
    step.KeepCapability = carried.HasCapability;
    return true;
}

// An existing directory given what its entry names, in place: its owner, and its mode where the
// entry names one that the directory has neither as given nor as making it under the
// file-creation mask would have left it (apply would leave it so). The set-group-ID bit a
// directory inherits from its parent stays unless the entry sets it. False (with the problem
// noted) where the process may not.
bool Planner::planUpdate(DirectoryStep& step, const document::DirectoryEntry& entry,
                         const HostModel::Found& found, const std::optional<sys::Owner>& named,
                         const std::string& shown) {
    const mode_t present = found.Status.st_mode & 07777;
    const mode_t inherited = present & S_ISGID;
    const mode_t wanted = step.Mode | inherited;
    const mode_t made = (step.Mode & ~sys::fileCreationMask() & 01777) | inherited;
    const bool modeChanges = !entry.Mode.empty() && present != wanted && present != made;
    const sys::Owner presentOwner{found.Status.st_uid, found.Status.st_gid};
    // The document's owner, over the present one where it names only one part.
    std::optional<sys::Owner> owner;
    if (named) {
        const sys::Owner given{entry.User ? named->User : presentOwner.User,
                               entry.Group ? named->Group : presentOwner.Group};
        if (given != presentOwner) owner = given;
    }
    if (!modeChanges && !owner) return true;
    if (!mayUpdate(found, modeChanges, presentOwner, owner, shown)) return false;
    step.What = DirectoryStep::Action::Update;
    step.Where = found.Where;
    step.Identity = sys::FileIdentity::of(found.Status);
    if (modeChanges) {
        step.PresentMode = present;
        step.Mode = wanted;
    }
    if (owner) {
        step.GiveTo = owner;
        step.Owner = OwnerChange{ownerText(presentOwner), ownerText(*owner)};
    }
    return true;
}

// Whether the entry of `found` may be given a new mode (`modeChanges`) and owner (`owner`) in
// place, by this process, on its file system; the problem noted where not.
bool Planner::mayUpdate(const HostModel::Found& found, bool modeChanges, const sys::Owner& present,
                        const std::optional<sys::Owner>& owner, const std::string& shown) {
    const std::string_view op = owner ? "chown" : "chmod";
    const sys::Directory& dir = found.Where.Anchor;
    const std::string& name = found.Where.Below.back();
    if (refusesChanges(dir, name)) {
        problem(sys::format("%s %s: operation not permitted", {op, shown}));
        return false;
    }
    if (dir.refusesWriting(name) == EROFS) {
        problem(sys::format("%s %s: %s", {op, shown, sys::errnoText(EROFS)}));
        return false;
    }
    if (owner && !mayGive(present, *owner, shown)) return false;
    // The mode is set after the owner: by the new owner's rule.
    if (modeChanges && !sys::mayChangeMode(owner ? owner->User : present.User)) {
        problem(sys::format("chmod %s: operation not permitted", {shown}));
        return false;
    }
    return true;
}

void Planner::planCopy(const document::FileEntry& entry, size_t file, const CopySource* source) {
    const FileStep& step = plan_.Files[file];
    if (!source) {
        CopyStep missing;
        missing.Path = entry.Path;
        missing.File = file;
        missing.Times = entry.Overwrite && entry.Path == host_.credentials ? 2 : 1;
        plan_.Copies.push_back(std::move(missing));
        return;
    }
    const sys::Directory& dir = step.Where.Anchor;
    const std::string& name = step.Where.Below.back();
    const std::string stamp = "-" + sys::formatTime(host_.now(), "%y%m%d%H%M");
    CopyStep copy;
    copy.Exists = true;
    copy.Path = entry.Path;
    copy.From = source->From;
    copy.FromName = source->Name;
    copy.File = file;
    copy.Times = entry.Overwrite && entry.Path == host_.credentials ? 2 : 1;
    for (int n = 0;; ++n) {
        std::string candidate = copyName(name + stamp, n);
        struct stat taken;
        bool free = dir.statusOf(candidate, taken, candidate).isNotFound() &&
                    !copyNames_.contains(dir.pathOf(candidate));
        if (free || n == kMaxCopySuffix) {
            copy.CopyName = candidate;
            copy.Name = copyName(entry.Path + stamp, n);
            break;
        }
    }
    // A directory that takes no new name for good (immutable or append-only) cannot hold the
    // copy: the file would be replaced without it.
    if (facts(dir).Locked) {
        problem(sys::format("open %s: operation not permitted", {sys::shownPath(copy.Name)}));
        return;
    }
    copyNames_.insert(dir.pathOf(copy.CopyName));
    plan_.Copies.push_back(std::move(copy));
}

void Planner::planLinks() {
    const auto& entries = config_.Storage.Symlinks;
    plan_.Links.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        const document::SymlinkEntry& entry = entries[i];
        bool valid = checkPath("symlink", i, "target", entry.Target, plan_.Problems);
        if (!checkPath("symlink", i, "source", entry.Source, plan_.Problems) || !valid) continue;
        LinkStep step;
        step.Source = entry.Source;
        step.Target = entry.Target;
        const std::string shown = sys::shownPath(entry.Target);
        if (endsInDots(entry.Target)) {
            problem(
                sys::format("symlink %s %s: file exists", {sys::shownPath(entry.Source), shown}));
            continue;
        }
        HostModel::Found found = model_.find(entry.Target, false, shown);
        if (!found.Problem.empty()) {
            problem("symlink " + sys::shownPath(entry.Source) + " " + found.Problem);
            continue;
        }
        step.Where = found.Where;
        const bool onHost = !found.Planned && found.What != HostModel::Kind::Missing;
        const sys::Directory& dir = found.Where.Anchor;
        const std::string& name = found.Where.Below.back();
        if (found.Where.Below.size() == 1 && !found.Planned && facts(dir).Locked) {
            problem(sys::format("symlink %s %s: operation not permitted",
                                {sys::shownPath(entry.Source), shown}));
            continue;
        }
        const bool changes = found.What == HostModel::Kind::Missing ||
                             (entry.Overwrite && !(found.What == HostModel::Kind::Link &&
                                                   found.Source == entry.Source));
        if (changes && !found.Planned &&
            !mayMake(found, "symlink " + sys::shownPath(entry.Source), shown)) {
            continue;
        }
        const bool same = found.What == HostModel::Kind::Link && found.Source == entry.Source;
        if (namedByDirectory(found.Where.Real)) {
            // A directory entry names the path (or one below it): the two entries would undo each
            // other on every run.
            problem(sys::format("symlink %s %s: the document also makes it a directory",
                                {sys::shownPath(entry.Source), shown}));
            continue;
        }
        if (found.What == HostModel::Kind::Missing) {
            step.What = LinkStep::Action::Create;
            if (found.MakesParents) step.ParentToCreate = parentToCreate(found, entry.Target);
        } else if (same) {
            step.What = LinkStep::Action::Skip;
        } else if (found.Planned) {
            // What an earlier entry makes or keeps there: the two entries would undo each other
            // on every run.
            problem(sys::format("symlink %s %s: the document also makes it a %s",
                                {sys::shownPath(entry.Source), shown, standing(found)}));
            continue;
        } else if (!entry.Overwrite) {
            problem(sys::format(
                "symlink %s %s: a %s stands there; mark it overwrite: true to replace it",
                {sys::shownPath(entry.Source), shown, standing(found)}));
            continue;
        } else {
            if (found.What == HostModel::Kind::Directory && holdsEntries(found, model_, shown)) {
                problem(sys::format("remove %s: directory not empty", {shown}));
                continue;
            }
            if (onHost && refusesChanges(dir, name)) {
                problem(sys::format("remove %s: operation not permitted", {shown}));
                continue;
            }
            if (onHost && found.What != HostModel::Kind::Directory && dir.isMountPoint(name)) {
                problem(sys::format("remove %s: device or resource busy", {shown}));
                continue;
            }
            step.What = LinkStep::Action::Replace;
            step.Present = describe(found.What);
        }
        if (step.What != LinkStep::Action::Skip &&
            goneThrough(found, "symlink " + sys::shownPath(entry.Source), shown)) {
            continue;
        }
        noteThrough(found);
        if (step.What != LinkStep::Action::Skip) {
            noteMade(found.Where, false);
            // A link takes an inode, and a block where its content does not fit in it.
            const sys::Directory& at = found.Where.Anchor;
            if (step.What == LinkStep::Action::Create) {
                use(at.status().st_dev, at, ".", entry.Source.size() < 60 ? 0 : kBlock, 1);
            }
        }
        // A link left as it stands is the document's too: a later entry for the path with
        // another source would undo it on every run.
        model_.putLink(found.Where, entry.Source);
        plan_.Links.push_back(std::move(step));
    }
}

void Planner::use(dev_t device, const sys::Directory& at, const std::string& name,
                  std::uint64_t bytes, std::uint64_t inodes) {
    auto [it, added] = uses_.try_emplace(device);
    if (added) {
        it->second.At = at;
        it->second.Name = name;
    }
    it->second.Bytes += bytes;
    it->second.Inodes += inodes;
}

void Planner::noteMade(const Place& where, bool itself) {
    const sys::Directory& at = where.Anchor;
    std::string real = at.path();
    const size_t count = where.Below.size() - (itself ? 0 : 1);
    for (size_t i = 0; i < count; ++i) {
        real += (real.ends_with('/') ? "" : "/") + where.Below[i];
        if (made_.insert(real).second) use(at.status().st_dev, at, ".", kBlock, 1);
    }
}

void Planner::noteListedNames() {
    auto note = [&](std::string_view path) {
        while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
        const size_t slash = path.rfind('/');
        std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
        if (sys::hasTemporaryForm(last)) listedTemporaryNames_.emplace(last);
    };
    for (const auto& entry : config_.Storage.Directories) note(entry.Path);
    for (const auto& entry : config_.Storage.Files) note(entry.Path);
    for (const auto& entry : config_.Storage.Symlinks) note(entry.Target);
}

void Planner::findLeftovers(const sys::Directory& dir) {
    if (!lookedForLeftovers_.insert(dir.path()).second) return;
    std::vector<std::string> names;
    if (sys::findLeftTemporaries(dir, names).failed()) return;
    for (std::string& name : names) {
        // A name that the document lists is an entry, whatever its form (here or in another
        // directory: such a name is rare enough to be left alone wherever it stands).
        if (listedTemporaryNames_.contains(name)) continue;
        plan_.Leftovers.push_back({sys::shownPath(dir.pathOf(name)), dir, std::move(name)});
    }
}

void Planner::checkSpace() {
    const bool root = self_.User == 0;
    for (const auto& [device, use] : uses_) {
        sys::Directory::Room room;
        if (use.At.room(room, use.Name).failed()) continue;
        const std::string shown =
            sys::shownPath(use.Name == "." ? use.At.path() : use.At.pathOf(use.Name));
        const std::uint64_t bytes = root ? room.FreeBytes : room.AvailableBytes;
        if (use.Bytes > bytes) {
            problem(sys::format("write %s: no space left on device (%d bytes to write, %d free)",
                                {shown, static_cast<unsigned long long>(use.Bytes),
                                 static_cast<unsigned long long>(bytes)}));
        }
        const std::uint64_t inodes = root ? room.FreeInodes : room.AvailableInodes;
        if (room.CountsInodes && use.Inodes > inodes) {
            problem(sys::format(
                "write %s: no space left on device (%d entries to make, %d inodes free)",
                {shown, static_cast<unsigned long long>(use.Inodes),
                 static_cast<unsigned long long>(inodes)}));
        }
    }
}

}  // namespace

Plan planApply(const document::ButaneYamlConfig& config, const sys::Environment& host,
               const PlanOptions& options) {
    // A margin for what the system may hold open on the run's behalf; the run itself needs
    // only a few descriptors, whatever the document's size.
    sys::raiseOpenFileLimit();
    Plan plan;
    Planner(config, host, options, plan).run();
    return plan;
}

}  // namespace tarnwick::apply
