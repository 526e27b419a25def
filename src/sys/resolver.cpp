// The resolver: paths a name at a time from a held directory, by the safe rule, over an overlay.
#include "sys/resolver.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "sys/internal.h"
#include "sys/log.h"
#include "sys/path.h"

namespace tarnwick::sys {

namespace {

// How many links one path may pass through, as the system allows.
constexpr int kMaxLinks = 40;

// The names still to resolve, the next one last: a link's names go on top.
using Pending = std::vector<std::string>;

void pushNames(Pending& pending, std::string_view path) {
    std::vector<std::string> names = splitPath(path);
    pending.insert(pending.end(), std::make_move_iterator(names.rbegin()),
                   std::make_move_iterator(names.rend()));
}

std::string joined(const std::string& directory, const std::vector<std::string>& below,
                   const std::string& name) {
    std::string out = directory;
    for (const std::string& part : below) out = joinPath(out, part);
    return joinPath(out, name);
}

}  // namespace

std::string directoryOf(const Place& where) {
    std::string out = where.Anchor.path();
    for (std::size_t i = 0; i + 1 < where.Below.size(); ++i) out = joinPath(out, where.Below[i]);
    return out;
}

bool unsafeStep(const struct stat& from, const struct stat& to) {
    return from.st_uid != 0 && from.st_uid != to.st_uid;
}

EntryKind kindOf(mode_t mode) {
    if (S_ISDIR(mode)) return EntryKind::Directory;
    if (S_ISREG(mode)) return EntryKind::File;
    if (S_ISLNK(mode)) return EntryKind::Link;
    return EntryKind::Special;
}

std::string_view describe(EntryKind kind) {
    switch (kind) {
        case EntryKind::Directory:
            return "directory";
        case EntryKind::File:
            return "regular file";
        case EntryKind::Link:
            return "symbolic link";
        case EntryKind::Special:
            return "special file";
        case EntryKind::Missing:
            break;
    }
    return "";
}

Resolver::Resolver(std::size_t openHandles) : cache_(std::make_shared<HandleCache>(openHandles)) {}

Error Resolver::open() {
    if (Error error = Directory::root(root_)) return error;
    HandleCache::adopt(cache_, root_);
    root_.pin();
    if (Directory::workingDirectory(workingDirectory_)) {
        workingDirectory_ = Directory();
    } else {
        HandleCache::adopt(cache_, workingDirectory_);
        workingDirectory_.pin();
    }
    return {};
}

void Resolver::rememberPrefix(std::string prefix, Prefix known) {
    reached_.insert(known.At.path());
    reached_.insert(known.Through.begin(), known.Through.end());
    prefixes_.emplace(std::move(prefix), std::move(known));
}

void Resolver::forget() {
    prefixes_.clear();
    reached_.clear();
}

void Resolver::forgetThrough(const std::string& real) {
    const std::string below = joinPath(real, "");
    auto goesThere = [&](const std::string& path) {
        return path == real || path.starts_with(below);
    };
    // Most calls name a file that no known prefix reaches: one look in the index answers them,
    // not a scan of every prefix.
    auto reached = reached_.lower_bound(below);
    if (!reached_.contains(real) && (reached == reached_.end() || !reached->starts_with(below))) {
        return;
    }
    std::erase_if(prefixes_, [&](const auto& prefix) {
        const Prefix& known = prefix.second;
        return goesThere(known.At.path()) ||
               std::any_of(known.Through.begin(), known.Through.end(), goesThere);
    });
    reached_.clear();
    for (const auto& [key, known] : prefixes_) {
        reached_.insert(known.At.path());
        reached_.insert(known.Through.begin(), known.Through.end());
    }
}

Error Resolver::openDirectory(const Directory& from, const std::string& name, Directory& out,
                              std::string_view shown) {
    std::string real = from.pathOf(name);
    if (auto it = opened_.find(real); it != opened_.end()) {
        out = it->second;
        return {};
    }
    if (Error error = from.open(name, out, shown)) return error;
    opened_.emplace(std::move(real), out);
    return {};
}

Resolved Resolver::resolve(const std::string& path, bool followLast, std::string_view shown,
                           const Overlay* overlay) {
    Resolved found;
    auto planned = [&](const std::string& real) -> const OverlayEntry* {
        return overlay ? overlay->entryAt(real) : nullptr;
    };
    auto isFresh = [&](const std::string& real) {
        const OverlayEntry* entry = planned(real);
        return entry && entry->What == EntryKind::Directory;
    };
    auto fail = [&](std::string problem, int code) {
        found.Problem = std::move(problem);
        found.Code = code;
        return found;
    };

    // As the system reads them: an empty path names nothing, and one holding a NUL byte would
    // be read only up to it.
    if (path.empty()) return fail(format("%s: no such file or directory", {shown}), ENOENT);
    if (holdsNul(path)) return fail(format("%s: invalid argument", {shown}), EINVAL);
    Pending names;
    pushNames(names, path);
    Directory at = path.starts_with('/') ? root_ : workingDirectory_;
    if (!at.valid()) return fail(format("stat %s: no such file or directory", {shown}), ENOENT);
    // Below `at`: the names of directories that the overlay makes, not on the host yet.
    std::vector<std::string> below;
    // A link or ".." was followed: the steps through the names a link holds are checked (after
    // a ".." of the path's own, every later step). The path's own names after a link's are
    // the caller's, not the link owner's: they are looked up as on any other path.
    bool followed = false;
    int links = 0;
    // While at least this many names are left, the names come from a link followed: a link
    // followed inside another's content keeps the outer one's floor.
    size_t linkFloor = 0;
    // The names before the last, as written (trailing slashes aside): a cache key.
    const std::string_view trimmed = trimTrailingSlashes(path);
    const size_t slash = trimmed.rfind('/');
    const std::string_view prefix = slash == std::string_view::npos || slash == 0
                                        ? std::string_view()
                                        : trimmed.substr(0, slash);
    bool remember =
        !prefix.empty() && names.size() > 1 && names.front() != "." && names.front() != "..";
    if (remember) {
        if (auto it = prefixes_.find(prefix); it != prefixes_.end()) {
            at = it->second.At;
            followed = it->second.Followed;
            links = it->second.Links;
            linkFloor = it->second.LastChecked ? 0 : 1;
            found.ThroughLink = links > 0;
            found.Through = it->second.Through;
            found.Left = it->second.Left;
            below = it->second.Below;
            names.resize(1);
            remember = false;
        }
    }
    bool fresh = !below.empty() || isFresh(at.path());

    while (!names.empty()) {
        if (remember && names.size() == 1) {
            // Everything but the last name is resolved: the next path in this directory
            // starts here.
            remember = false;
            // A prefix that ends in directories the overlay makes is remembered too (the files
            // of a directory that the run makes come one after another), but not one through
            // names that nothing has yet: the overlay may make them next.
            if (below.empty() ? !fresh : !found.MakesParents) {
                rememberPrefix(std::string(prefix),
                               Prefix{at, followed, links, followed && linkFloor == 0,
                                      found.Through, found.Left, below});
            }
        }
        std::string name = std::move(names.back());
        names.pop_back();
        const bool last = names.empty();
        if (name == ".") continue;
        if (name == "..") {
            if (!below.empty()) {
                // Only a directory that the overlay makes can be left by "..": the system finds
                // nothing to leave where neither the host nor the overlay has the name.
                const std::vector<std::string> above(below.begin(), below.end() - 1);
                if (!isFresh(joined(at.path(), above, below.back()))) {
                    return fail(format("%s: no such file or directory", {shown}), ENOENT);
                }
                below.pop_back();
                // Back out of what the overlay makes: at the host's directory its entries count
                // again, and only a name still below that the overlay does not make is made for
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
            Directory up;
            if (Error error = at.open("..", up, shown)) {
                return fail(format("%s: %s", {shown, errnoText(error.code())}), error.code());
            }
            if (unsafeStep(at.status(), up.status())) {
                return fail(
                    format("%s: \"..\" leaves %s, which another user owns", {shown, at.path()}), 0);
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
        if (const OverlayEntry* entry = planned(real)) {
            if (entry->What == EntryKind::Link && (!last || followLast)) {
                if (++links > kMaxLinks) break;
                found.ThroughLink = true;
                linkFloor = links == 1 ? names.size() : std::min(linkFloor, names.size());
                pushNames(names, entry->Source);
                if (entry->Source.starts_with('/')) {
                    at = root_;
                    below.clear();
                    fresh = isFresh("/");
                }
                continue;
            }
            if (last) {
                found.What = entry->What;
                found.Planned = true;
                found.Source = entry->Source;
                return found;
            }
            if (entry->What != EntryKind::Directory) {
                return fail(format("%s: not a directory", {shown}), ENOTDIR);
            }
            below.push_back(name);
            fresh = true;
            continue;
        }
        if (fresh || !below.empty()) {
            // Below what the overlay makes or empties, nothing of the host's is left.
            if (last) return found;
            found.MakesParents = true;
            below.push_back(name);
            continue;
        }

        struct stat status;
        if (Error error = at.statusOf(name, status, real)) {
            if (!error.isNotFound()) {
                return fail(format("%s: %s", {shown, errnoText(error.code())}), error.code());
            }
            if (last) return found;
            if (links > 0 && names.size() >= linkFloor) {
                // A link whose destination does not exist: the path leads nowhere.
                return fail(format("%s: a link on the way leads to %s, which does not exist",
                                   {shown, real}),
                            ENOENT);
            }
            found.MakesParents = true;
            below.push_back(name);
            continue;
        }
        const bool guarded = followed && names.size() >= linkFloor;
        if (guarded && unsafeStep(at.status(), status)) {
            return fail(format("%s: a link leads from %s, which another user owns, to %s",
                               {shown, at.path(), real}),
                        0);
        }
        const EntryKind kind = kindOf(status.st_mode);
        if (kind == EntryKind::Link && (!last || followLast)) {
            if (++links > kMaxLinks) break;
            found.ThroughLink = true;
            std::string source;
            if (Error error = at.readLink(name, source, real)) {
                return fail(format("%s: %s", {shown, errnoText(error.code())}), error.code());
            }
            if (source.starts_with('/') && at.status().st_uid != 0) {
                return fail(format("%s: a link leads from %s, which another user owns, to %s",
                                   {shown, at.path(), source}),
                            0);
            }
            followed = true;
            linkFloor = links == 1 ? names.size() : std::min(linkFloor, names.size());
            pushNames(names, source);
            if (source.starts_with('/')) {
                at = root_;
                fresh = isFresh("/");
            }
            continue;
        }
        if (last) {
            found.What = kind;
            found.Status = status;
            found.Guarded = guarded;
            if (kind == EntryKind::Link) at.readLink(name, found.Source, real).failed();
            return found;
        }
        if (kind != EntryKind::Directory) {
            return fail(format("%s: not a directory", {shown}), ENOTDIR);
        }
        Directory next;
        if (Error error = openDirectory(at, name, next, real)) {
            return fail(format("%s: %s", {shown, errnoText(error.code())}), error.code());
        }
        at = next;
        fresh = isFresh(at.path());
    }
    if (links > kMaxLinks) {
        found = {};
        return fail(format("%s: too many levels of symbolic links", {shown}), ELOOP);
    }
    // The path names a directory itself: "/", or a path ending in "." or "..".
    std::string real = at.path();
    for (const std::string& part : below) real = joinPath(real, part);
    found.Where = {at, below, real};
    found.What = below.empty() ? EntryKind::Directory : EntryKind::Missing;
    found.Status = at.status();
    found.Planned = fresh && below.empty();
    return found;
}

Error openResolved(const Resolved& found, std::string_view shown, UniqueFd& out,
                   struct stat& status) {
    out = UniqueFd();
    if (!found.Problem.empty()) {
        if (found.Code != 0) return Error::fromErrno("open", shown, found.Code);
        return Error::text("open " + found.Problem);
    }
    if (found.What == EntryKind::Missing) return Error::fromErrno("open", shown, ENOENT);
    // The type is looked at before opening: opening a device can act on it (a watchdog starts
    // counting, a tape rewinds), and a listed path must never do that.
    auto readable = [](const struct stat& s) { return S_ISREG(s.st_mode) || S_ISDIR(s.st_mode); };
    if (!readable(found.Status)) return Error::fromDescription("read", shown, "not a regular file");
    // A path that names a directory itself ("/", "x/..") is opened by its handle.
    const Place& where = found.Where;
    const bool itself = where.Below.empty();
    const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = itself ? ::openat(where.Anchor.fd(), ".", flags)
                    : ::openat(where.Anchor.fd(), where.Below.back().c_str(), flags);
    if (fd < 0) return Error::fromErrno("open", shown, errno);
    out = UniqueFd(fd);
    if (::fstat(fd, &status) != 0) return Error::fromErrno("stat", shown, errno);
    if (!readable(status)) {
        out = UniqueFd();
        return Error::fromDescription("read", shown, "not a regular file");
    }
    // What was opened may not be what was looked at: the rule holds for it too.
    if (found.Guarded && !itself && unsafeStep(where.Anchor.status(), status)) {
        out = UniqueFd();
        return Error::text(format("open %s: a link leads from %s, which another user owns, to %s",
                                  {shown, where.Anchor.path(), where.Real}));
    }
    return {};
}

Error readResolved(const Resolved& found, const std::string& shown, std::string& out,
                   struct stat& status) {
    out.clear();
    UniqueFd fd;
    if (Error error = openResolved(found, shown, fd, status)) return error;
    const std::size_t expected =
        S_ISREG(status.st_mode) ? static_cast<std::size_t>(status.st_size) : 0;
    return appendRest(fd.get(), shown, expected, out);
}

Error openInput(const Resolved& found, const std::string& shown, InputFile& out) {
    out = InputFile();
    UniqueFd fd;
    struct stat status;
    if (Error error = openResolved(found, shown, fd, status)) return error;
    out = InputFile(std::move(fd), shown);
    return {};
}

}  // namespace tarnwick::sys
