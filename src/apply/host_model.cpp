// The host as apply will leave it: paths resolved by handle over the plan's own changes.
#include "apply/host_model.h"

#include <algorithm>
#include <deque>

#include "sys/log.h"

namespace tarnwick::apply {

namespace {

// How many links one path may pass through, as the system allows.
constexpr int kMaxLinks = 40;

std::deque<std::string> namesOf(std::string_view path) {
    std::deque<std::string> names;
    while (!path.empty()) {
        size_t slash = path.find('/');
        std::string_view name = path.substr(0, slash);
        if (!name.empty()) names.emplace_back(name);
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return names;
}

std::string joined(const std::string& directory, const std::vector<std::string>& below,
                   const std::string& name) {
    std::string out = directory;
    for (const std::string& part : below) out += (out.ends_with('/') ? "" : "/") + part;
    return out + (out.ends_with('/') ? "" : "/") + name;
}

HostModel::Kind kindOf(mode_t mode) {
    if (S_ISDIR(mode)) return HostModel::Kind::Directory;
    if (S_ISREG(mode)) return HostModel::Kind::File;
    if (S_ISLNK(mode)) return HostModel::Kind::Link;
    return HostModel::Kind::Special;
}

// The rule for following a link or "..": from a directory that root does not own, never step
// into something that another user owns. An ordinary user could otherwise point root's writes
// anywhere.
bool unsafeStep(const struct stat& from, const struct stat& to) {
    return from.st_uid != 0 && from.st_uid != to.st_uid;
}

}  // namespace

std::string describe(HostModel::Kind kind) {
    switch (kind) {
        case HostModel::Kind::Directory:
            return "directory";
        case HostModel::Kind::File:
            return "regular file";
        case HostModel::Kind::Link:
            return "symbolic link";
        case HostModel::Kind::Special:
            return "special file";
        case HostModel::Kind::Missing:
            break;
    }
    return "";
}

sys::Error HostModel::open() {
    if (sys::Error error = sys::Directory::root(root_)) return error;
    if (sys::Error error = sys::Directory::workingDirectory(workingDirectory_)) {
        // A working directory that is gone serves only absolute paths.
        workingDirectory_ = sys::Directory();
    }
    return {};
}

sys::Error HostModel::openDirectory(const sys::Directory& from, const std::string& name,
                                    sys::Directory& out, std::string_view shown) {
    std::string real = from.pathOf(name);
    if (auto it = opened_.find(real); it != opened_.end()) {
        out = it->second;
        return {};
    }
    if (sys::Error error = from.open(name, out, shown)) return error;
    opened_.emplace(real, out);
    return {};
}

HostModel::Found HostModel::find(const std::string& path, bool followLast, std::string_view shown) {
    Found found;
    std::deque<std::string> names = namesOf(path);
    sys::Directory at = path.starts_with('/') ? root_ : workingDirectory_;
    if (!at.valid()) {
        found.Problem = sys::format("stat %s: no such file or directory", {shown});
        return found;
    }
    // Below `at`: the names of directories that the plan makes, not on the host yet.
    std::vector<std::string> below;
    // A link or ".." was followed: the steps through the names a link holds are checked (after
    // a ".." of the path's own, every later step). The path's own names after a link's are
    // the document's, not the link owner's: they are looked up as on any other path.
    bool followed = false;
    int links = 0;
    // While at least this many names are left, the names come from a link followed: a link
    // followed inside another's content keeps the outer one's floor.
    size_t linkFloor = 0;
    // The names before the last, as written (trailing slashes aside): a cache key.
    std::string_view trimmed = path;
    while (trimmed.size() > 1 && trimmed.ends_with('/')) trimmed.remove_suffix(1);
    const size_t slash = trimmed.rfind('/');
    const std::string_view prefix = slash == std::string_view::npos || slash == 0
                                        ? std::string_view()
                                        : trimmed.substr(0, slash);
    bool remember =
        !prefix.empty() && names.size() > 1 && names.back() != "." && names.back() != "..";
    if (remember) {
        if (auto it = prefixes_.find(prefix); it != prefixes_.end()) {
            at = it->second.At;
            followed = it->second.Followed;
            links = it->second.Links;
            linkFloor = it->second.LastChecked ? 0 : 1;
            found.ThroughLink = links > 0;
            found.Through = it->second.Through;
            found.Left = it->second.Left;
            names.erase(names.begin(), names.end() - 1);
            remember = false;
        }
    }
    bool fresh = isFresh(at.path());

    while (!names.empty()) {
        if (remember && names.size() == 1) {
            // Everything but the last name is resolved: the next path in this directory
            // starts here.
            remember = false;
            if (below.empty() && !fresh) {
                prefixes_.emplace(std::string(prefix),
                                  Prefix{at, followed, links, followed && linkFloor == 0,
                                         found.Through, found.Left});
            }
        }
        std::string name = std::move(names.front());
        names.pop_front();
        const bool last = names.empty();
        if (name == ".") continue;
        if (name == "..") {
            if (!below.empty()) {
                // Only a directory that the plan makes can be left by "..": the system finds
                // nothing to leave where neither the host nor the plan has the name.
                const std::vector<std::string> above(below.begin(), below.end() - 1);
                if (!isFresh(joined(at.path(), above, below.back()))) {
                    found.Problem = sys::format("%s: no such file or directory", {shown});
                    return found;
                }
                below.pop_back();
                // Back out of what the plan makes: at the host's directory its entries count
                // again, and only a name still below that the plan does not make is made for
                // the entry.
                if (below.empty()) {
                    fresh = isFresh(at.path());
                    found.MakesParents = false;
                } else {
                    const std::vector<std::string> up(below.begin(), below.end() - 1);
                    found.MakesParents = !isFresh(joined(at.path(), up, below.back()));
                }
                continue;
            }
            if (at.path() == "/") continue;
            sys::Directory up;
            if (sys::Error error = at.open("..", up, shown)) {
                found.Problem = sys::format("%s: %s", {shown, sys::errnoText(error.code())});
                return found;
            }
            if (unsafeStep(at.status(), up.status())) {
                found.Problem = sys::format("%s: \"..\" leaves %s, which another user owns",
                                            {shown, at.path()});
                return found;
            }
            found.Left.push_back(at.path());
            at = up;
            fresh = isFresh(at.path());
            followed = true;
            continue;
        }

        const std::string real = joined(at.path(), below, name);
        found.Where = {at, below, real};
        found.Where.Below.push_back(name);
        if (!last || followLast) found.Through.push_back(real);
        auto node = planned_.find(real);
        if (node != planned_.end()) {
            const Node& planned = node->second;
            if (planned.What == Kind::Link && (!last || followLast)) {
                if (++links > kMaxLinks) break;
                found.ThroughLink = true;
                std::deque<std::string> more = namesOf(planned.Source);
                linkFloor = links == 1 ? names.size() : std::min(linkFloor, names.size());
                names.insert(names.begin(), more.begin(), more.end());
                if (planned.Source.starts_with('/')) {
                    at = root_;
                    below.clear();
                    fresh = isFresh("/");
                }
                continue;
            }
            if (last) {
                found.What = planned.What;
                found.Planned = true;
                found.Content = planned.Content;
                found.Mode = planned.Mode;
                found.Owner = planned.Owner;
                found.Listed = planned.Listed;
                found.Source = planned.Source;
                return found;
            }
            if (planned.What != Kind::Directory) {
                found.Problem = sys::format("%s: not a directory", {shown});
                return found;
            }
            below.push_back(name);
            fresh = true;
            continue;
        }
        if (fresh || !below.empty()) {
            // Below what the plan makes or empties, nothing of the host's is left.
            if (last) return found;
            found.MakesParents = true;
            below.push_back(name);
            continue;
        }

        struct stat status;
        if (sys::Error error = at.statusOf(name, status, real)) {
            if (!error.isNotFound()) {
                found.Problem = sys::format("%s: %s", {shown, sys::errnoText(error.code())});
                return found;
            }
            if (last) return found;
            if (links > 0 && names.size() >= linkFloor) {
                // A link whose destination does not exist: the path leads nowhere.
                found.Problem = sys::format(
                    "%s: a link on the way leads to %s, which does not exist", {shown, real});
                return found;
            }
            found.MakesParents = true;
            below.push_back(name);
            continue;
        }
        if (followed && names.size() >= linkFloor && unsafeStep(at.status(), status)) {
            found.Problem = sys::format("%s: a link leads from %s, which another user owns, to %s",
                                        {shown, at.path(), real});
            return found;
        }
        const Kind kind = kindOf(status.st_mode);
        if (kind == Kind::Link && (!last || followLast)) {
            if (++links > kMaxLinks) break;
            found.ThroughLink = true;
            std::string source;
            if (sys::Error error = at.readLink(name, source, real)) {
                found.Problem = sys::format("%s: %s", {shown, sys::errnoText(error.code())});
                return found;
            }
            if (source.starts_with('/') && at.status().st_uid != 0) {
                found.Problem =
                    sys::format("%s: a link leads from %s, which another user owns, to %s",
                                {shown, at.path(), source});
                return found;
            }
            followed = true;
            std::deque<std::string> more = namesOf(source);
            linkFloor = links == 1 ? names.size() : std::min(linkFloor, names.size());
            names.insert(names.begin(), more.begin(), more.end());
            if (source.starts_with('/')) {
                at = root_;
                fresh = isFresh("/");
            }
            continue;
        }
        if (last) {
            found.What = kind;
            found.Status = status;
            if (kind == Kind::Link) at.readLink(name, found.Source, real).failed();
            return found;
        }
        if (kind != Kind::Directory) {
            found.Problem = sys::format("%s: not a directory", {shown});
            return found;
        }
        sys::Directory next;
        if (sys::Error error = openDirectory(at, name, next, real)) {
            found.Problem = sys::format("%s: %s", {shown, sys::errnoText(error.code())});
            return found;
        }
        at = next;
        fresh = isFresh(at.path());
    }
    if (links > kMaxLinks) {
        found = {};
        found.Problem = sys::format("%s: too many levels of symbolic links", {shown});
        return found;
    }
    // The path names a directory itself: "/", or a path ending in "." or "..".
    std::string real = at.path();
    for (const std::string& part : below) real += (real.ends_with('/') ? "" : "/") + part;
    found.Where = {at, below, real};
    found.What = below.empty() ? Kind::Directory : Kind::Missing;
    found.Status = at.status();
    found.Planned = fresh && below.empty();
    return found;
}

void HostModel::makeParents(const Place& where) {
    std::string up = where.Anchor.path();
    for (size_t i = 0; i + 1 < where.Below.size(); ++i) {
        up = joined(up, {}, where.Below[i]);
        planned_.try_emplace(up, Node{Kind::Directory});
    }
}

void HostModel::makeDirectory(const Place& where, mode_t mode, const sys::Owner& owner) {
    prefixes_.clear();
    // Everything below goes with what was there, and the directories above it are made too.
    std::string below = where.Real == "/" ? "/" : where.Real + "/";
    for (auto it = planned_.lower_bound(below);
         it != planned_.end() && it->first.starts_with(below);) {
        it = planned_.erase(it);
    }
    makeParents(where);
    planned_[where.Real] = Node{Kind::Directory, {}, mode, {}, owner, true};
}

void HostModel::putFile(const Place& where, std::string_view content, mode_t mode,
                        const sys::Owner& owner) {
    if (where.Below.size() > 1) {
        prefixes_.clear();
    } else {
        // A directory or link that a file replaces leads nowhere any more.
        const std::string below = where.Real + "/";
        auto goesThere = [&](const std::string& real) {
            return real == where.Real || real.starts_with(below);
        };
        std::erase_if(prefixes_, [&](const auto& prefix) {
            const Prefix& known = prefix.second;
            return goesThere(known.At.path()) ||
                   std::any_of(known.Through.begin(), known.Through.end(), goesThere);
        });
    }
    makeParents(where);
    planned_[where.Real] = Node{Kind::File, content, mode, {}, owner};
}

void HostModel::putLink(const Place& where, const std::string& source) {
    prefixes_.clear();
    makeParents(where);
    planned_[where.Real] = Node{Kind::Link, {}, 0, source};
}

bool HostModel::isFresh(const std::string& real) const {
    auto it = planned_.find(real);
    return it != planned_.end() && it->second.What == Kind::Directory;
}

bool HostModel::holdsPlanned(const std::string& real) const {
    const std::string below = real == "/" ? "/" : real + "/";
    auto it = planned_.lower_bound(below);
    return it != planned_.end() && it->first.starts_with(below);
}

}  // namespace tarnwick::apply
