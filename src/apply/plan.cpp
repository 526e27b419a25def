// Planning apply: every change decided from the host as the steps before it leave it, and the
// entries that cannot be applied, before anything changes.
#include <sys/stat.h>

#include <unordered_map>
#include <utility>

#include "apply/apply.h"
#include "sys/clock.h"
#include "sys/file.h"
#include "sys/host.h"
#include "sys/log.h"
#include "sys/tree.h"

namespace tarnwick::apply {

namespace {

// How many entries below a directory to recreate a preview names.
constexpr std::size_t kNamedEntries = 3;

// The host as apply leaves it after the steps planned so far: what the plan makes or removes,
// over what the host holds now. Paths meet after lexical cleaning, a relative one taken from
// the working directory; a symbolic link inside a path is not resolved, so a change made
// through one name is not seen through another.
class HostView {
  public:
    enum class Kind { Missing, Directory, File, Link, Special, Unknown };

    struct Status {
        Kind kind = Kind::Missing;
        int error = 0;                  // Unknown: why the status could not be read
        bool planned = false;           // made by an earlier step, not read from the host
        struct stat host = {};          // read from the host
        std::string_view content = {};  // File, planned
        mode_t mode = 0;                // File, planned
    };

    HostView() {
        std::string cwd;
        if (!sys::workingDirectory(cwd)) cwd_ = std::move(cwd);
    }

    // What is at `path` itself, a link not followed.
    Status linkStatus(const std::string& path) const { return status(path, false, 0, false); }
    // What `path` names, links followed.
    Status status(const std::string& path) const { return status(path, true, 0, false); }

    // What the parent directory of a file is, links followed; the host asked once per
    // directory.
    Status parentStatus(const std::string& path) const { return status(path, true, 0, true); }

    // A directory made with its missing ancestors.
    void makeDirectories(const std::string& path) {
        std::string at = key(path);
        while (status(at).kind == Kind::Missing) {
            overlay_[at] = Node{Kind::Directory};
            if (at == "/") break;
            at = parentKey(at);
        }
    }
    // A path removed with everything below it.
    void removeTree(const std::string& path) {
        std::string at = key(path);
        std::string below = at == "/" ? at : at + "/";
        std::erase_if(overlay_, [&](const auto& node) { return node.first.starts_with(below); });
        overlay_[at] = Node{Kind::Missing};
    }
    void putFile(const std::string& path, std::string_view content, mode_t mode) {
        overlay_[key(path)] = Node{Kind::File, content, mode};
    }
    void putLink(const std::string& target, const std::string& source) {
        overlay_[key(target)] = Node{Kind::Link, {}, 0, source};
    }

  private:
    struct Node {
        Kind kind;  // Missing: gone with everything below; Directory: made new and empty
        std::string_view content = {};
        mode_t mode = 0;
        std::string source = {};  // Link
    };

    std::string key(std::string_view path) const {
        return cleanPath(path.starts_with('/') ? std::string(path)
                                               : cwd_ + "/" + std::string(path));
    }

    static std::string parentKey(const std::string& key) {
        size_t slash = key.rfind('/');
        return slash == 0 ? "/" : key.substr(0, slash);
    }

    static Kind kindOf(mode_t mode) {
        if (S_ISDIR(mode)) return Kind::Directory;
        if (S_ISREG(mode)) return Kind::File;
        if (S_ISLNK(mode)) return Kind::Link;
        return Kind::Special;
    }

    Status status(const std::string& path, bool follow, int depth, bool cache) const {
        Status out;
        std::string at = key(path);
        if (auto it = overlay_.find(at); it != overlay_.end()) {
            const Node& node = it->second;
            if (node.kind == Kind::Link && follow) {
                if (depth >= 8) return {.kind = Kind::Unknown, .error = ELOOP};
                std::string source =
                    node.source.starts_with('/') ? node.source : parentKey(at) + "/" + node.source;
                return status(source, true, depth + 1, false);
            }
            out.kind = node.kind;
            out.planned = true;
            out.content = node.content;
            out.mode = node.mode;
            return out;
        }
        // Below a path that an earlier step removed, made anew or gave to a file.
        for (std::string up = at; up != "/" && !overlay_.empty();) {
            up = parentKey(up);
            auto it = overlay_.find(up);
            if (it == overlay_.end()) continue;
            if (it->second.kind == Kind::File) return {.kind = Kind::Unknown, .error = ENOTDIR};
            if (it->second.kind == Kind::Link) break;
            return {.kind = Kind::Missing, .planned = true};
        }
        if (cache) {
            if (auto it = hostDirectories_.find(at); it != hostDirectories_.end()) {
                return it->second;
            }
        }
        sys::Error error = follow ? sys::statPath(path, out.host) : sys::linkStatus(path, out.host);
        if (error) {
            out.kind = error.isNotFound() ? Kind::Missing : Kind::Unknown;
            out.error = error.code();
        } else {
            out.kind = kindOf(out.host.st_mode);
        }
        if (cache) hostDirectories_.emplace(at, out);
        return out;
    }

    std::string cwd_ = "/";
    std::unordered_map<std::string, Node> overlay_;
    // What the host said of directories looked up before: the files of one directory ask
    // for it once. Only consulted where no planned change lies above.
    mutable std::unordered_map<std::string, Status> hostDirectories_;
};

std::string describeKind(HostView::Kind kind) {
    switch (kind) {
        case HostView::Kind::Directory:
            return "directory";
        case HostView::Kind::File:
            return "regular file";
        case HostView::Kind::Link:
            return "symbolic link";
        case HostView::Kind::Special:
            return "special file";
        case HostView::Kind::Unknown:
            return "unreadable entry";
        default:
            return "";
    }
}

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

// The mode of an entry: the default (with its message) for a missing one, and for 0 where
// `zeroIsDefault`; a problem for a text that does not parse; a note for a decimal number,
// which is rarely what was meant.
std::optional<mode_t> entryMode(std::string_view kind, const std::string& path,
                                const std::string& text, std::string_view fallback,
                                bool zeroIsDefault, std::vector<std::string>& notes,
                                std::vector<std::string>& problems) {
    std::optional<std::uint32_t> word = parseMode(text);
    if (text.empty() || (zeroIsDefault && word == 0u)) {
        notes.push_back(sys::format("Invalid or no mode setted for %s, using default.", {path}));
        return modeBits(*parseMode(fallback));
    }
    if (!word) {
        problems.push_back(sys::format("%s %s: invalid mode %q", {kind, path, text}));
        return std::nullopt;
    }
    if (text[0] != '0') {
        std::string note = sys::format("mode %s of %s is octal %o", {text, path, *word});
        if (std::optional<std::uint32_t> octal = parseMode("0" + text)) {
            std::string letters;
            mode_t bits = modeBits(*octal);
            for (int shift = 6; shift >= 0; shift -= 3) {
                letters += (bits >> shift) & 4 ? 'r' : '-';
                letters += (bits >> shift) & 2 ? 'w' : '-';
                letters += (bits >> shift) & 1 ? 'x' : '-';
            }
            note += sys::format("; write %q for %s", {"0" + text, letters});
        }
        notes.push_back(std::move(note));
    }
    return modeBits(*word);
}

// Whether the running user can give a replacement the owner of what it replaces; a problem
// noted when not.
void checkOwner(const HostView::Status& present, const std::string& path,
                std::optional<sys::Owner>& keep, std::vector<std::string>& problems) {
    if (present.planned || present.kind == HostView::Kind::Missing ||
        present.kind == HostView::Kind::Unknown) {
        return;
    }
    sys::Owner owner{present.host.st_uid, present.host.st_gid};
    if (owner == sys::runningUser()) return;
    if (!sys::mayGiveTo(owner)) {
        problems.push_back(sys::format("chown %s: operation not permitted", {path}));
        return;
    }
    keep = owner;
}

void planDirectories(const document::ButaneYamlConfig& config, const PlanOptions& options,
                     HostView& view, Plan& plan) {
    const auto& entries = config.Storage.Directories;
    for (size_t i = 0; i < entries.size(); ++i) {
        const document::DirectoryEntry& entry = entries[i];
        if (!checkPath("directory", i, "path", entry.Path, plan.Problems)) continue;
        DirectoryStep step;
        step.Path = entry.Path;
        std::optional<mode_t> mode =
            entryMode("directory", entry.Path, entry.Mode, defaultPermissions[0], false, step.Notes,
                      plan.Problems);
        if (!mode) continue;
        step.Mode = *mode;
        HostView::Status status = view.status(entry.Path);
        if (status.kind == HostView::Kind::Missing) {
            step.What = DirectoryStep::Action::Create;
            view.makeDirectories(entry.Path);
        } else if (entry.Overwrite) {
            step.What = DirectoryStep::Action::Recreate;
            HostView::Status present = view.linkStatus(entry.Path);
            step.Removed = describeKind(present.kind);
            checkOwner(present, entry.Path, step.KeepOwner, plan.Problems);
            if (options.ForPreview && present.kind == HostView::Kind::Directory &&
                !present.planned) {
                sys::TreeSummary below;
                if (!sys::describeTree(entry.Path, kNamedEntries, below)) {
                    step.RemovedEntries = below.Count;
                    step.FirstRemoved = std::move(below.First);
                }
            }
            view.removeTree(entry.Path);
            view.makeDirectories(entry.Path);
        } else {
            step.What = DirectoryStep::Action::Skip;
        }
        plan.Directories.push_back(std::move(step));
    }
}

// Plans one file entry; false when it has a problem.
bool planFile(const document::FileEntry& entry, size_t index, const sys::Environment& host,
              const PlanOptions& options, HostView& view, Plan& plan) {
    if (!checkPath("file", index, "path", entry.Path, plan.Problems)) return false;
    FileStep step;
    step.Path = entry.Path;
    std::optional<mode_t> mode = entryMode("file", entry.Path, entry.Mode, defaultPermissions[1],
                                           true, step.Notes, plan.Problems);
    step.Inline = entry.Contents.Inline;
    if (entry.Path == host.proxy) {
        step.Uncommented =
            std::make_shared<const std::string>(uncommentYAMLInlineContent(step.Inline));
    }

    const std::string parent = lexicalParent(entry.Path);
    HostView::Status parentStatus = view.parentStatus(parent);
    if (parentStatus.kind == HostView::Kind::Missing) {
        step.ParentToCreate = parent;
        view.makeDirectories(parent);
    } else if (parentStatus.kind != HostView::Kind::Directory &&
               (parentStatus.kind != HostView::Kind::Unknown || parentStatus.error == ENOTDIR)) {
        plan.Problems.push_back(sys::format("open %s: not a directory", {entry.Path}));
        return false;
    }
    if (!mode) return false;
    step.Mode = *mode;

    HostView::Status present = view.linkStatus(entry.Path);
    step.Present = describeKind(present.kind);
    if (present.kind == HostView::Kind::Missing || present.kind == HostView::Kind::Unknown) {
        step.What = FileStep::Action::Create;
    } else {
        step.What = FileStep::Action::Replace;
    }
    if (present.kind == HostView::Kind::File) {
        std::string old;
        sys::Error readError;
        if (present.planned) {
            old = present.content;
            step.PresentMode = present.mode;
        } else {
            readError = sys::readFile(entry.Path, old);
            step.PresentMode = present.host.st_mode & 07777;
        }
        if (!readError && old == step.content() && step.PresentMode == step.Mode) {
            step.What = FileStep::Action::Unchanged;
        } else {
            std::optional<sys::Owner> keep;
            checkOwner(present, entry.Path, keep, plan.Problems);
        }
        if (options.ForPreview && step.What != FileStep::Action::Unchanged) {
            step.Old = std::move(old);
            if (readError) step.ReadError = readError.message();
        }
    }
    view.putFile(entry.Path, step.content(), step.Mode);
    plan.Files.push_back(std::move(step));
    return true;
}

void planFiles(const document::ButaneYamlConfig& config, const sys::Environment& host,
               const PlanOptions& options, HostView& view, Plan& plan) {
    const auto& entries = config.Storage.Files;
    // The copies are made after the directories and before any file: what they find is
    // looked at before the files are planned.
    std::vector<bool> copyable(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        const document::FileEntry& entry = entries[i];
        if (entry.Path.empty() || entry.Path.find('\0') != std::string::npos) continue;
        if (!entry.Overwrite && entry.Path != host.credentials) continue;
        copyable[i] = view.status(entry.Path).kind == HostView::Kind::File;
    }
    std::vector<size_t> stepOf(entries.size(), SIZE_MAX);
    for (size_t i = 0; i < entries.size(); ++i) {
        if (planFile(entries[i], i, host, options, view, plan)) stepOf[i] = plan.Files.size() - 1;
    }
    for (size_t i = 0; i < entries.size(); ++i) {
        const document::FileEntry& entry = entries[i];
        if (stepOf[i] == SIZE_MAX) continue;
        const bool credentials = entry.Path == host.credentials;
        if (!entry.Overwrite && !credentials) continue;
        // A file left as it is needs no copy.
        if (plan.Files[stepOf[i]].What == FileStep::Action::Unchanged) continue;
        CopyStep copy;
        copy.Path = entry.Path;
        copy.Exists = copyable[i];
        copy.Times = entry.Overwrite && credentials ? 2 : 1;
        copy.Stem = entry.Path + "-" + sys::formatTime(host.now(), "%y%m%d%H%M");
        for (int n = 0; copy.Name.empty(); ++n) {
            std::string name = copyName(copy.Stem, n);
            struct stat taken;
            if (sys::linkStatus(name, taken).isNotFound() || n == kMaxCopySuffix) copy.Name = name;
        }
        plan.Copies.push_back(std::move(copy));
    }
}

void planLinks(const document::ButaneYamlConfig& config, HostView& view, Plan& plan) {
    const auto& entries = config.Storage.Symlinks;
    for (size_t i = 0; i < entries.size(); ++i) {
        const document::SymlinkEntry& entry = entries[i];
        bool valid = checkPath("symlink", i, "target", entry.Target, plan.Problems);
        if (!checkPath("symlink", i, "source", entry.Source, plan.Problems) || !valid) continue;
        LinkStep step;
        step.Source = entry.Source;
        step.Target = entry.Target;
        if (view.status(entry.Target).kind == HostView::Kind::Missing) {
            step.What = LinkStep::Action::Create;
            view.putLink(entry.Target, entry.Source);
        } else if (entry.Overwrite) {
            step.What = LinkStep::Action::Replace;
            step.Present = describeKind(view.linkStatus(entry.Target).kind);
            view.putLink(entry.Target, entry.Source);
        } else {
            step.What = LinkStep::Action::Skip;
        }
        plan.Links.push_back(std::move(step));
    }
}

}  // namespace

std::size_t Plan::changes() const {
    std::size_t count = 0;
    for (const CopyStep& step : Copies) {
        if (step.Exists) ++count;
    }
    for (const DirectoryStep& step : Directories) {
        if (step.What != DirectoryStep::Action::Skip) ++count;
    }
    for (const FileStep& step : Files) {
        if (step.What != FileStep::Action::Unchanged) ++count;
        if (!step.ParentToCreate.empty()) ++count;
    }
    for (const LinkStep& step : Links) {
        if (step.What != LinkStep::Action::Skip) ++count;
    }
    return count;
}

Plan planApply(const document::ButaneYamlConfig& config, const sys::Environment& host,
               const PlanOptions& options) {
    Plan plan;
    HostView view;
    planDirectories(config, options, view, plan);
    planFiles(config, host, options, view, plan);
    planLinks(config, view, plan);
    return plan;
}

}  // namespace tarnwick::apply
