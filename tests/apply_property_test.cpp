// Apply's contract, checked over thousands of generated documents and host states: links inside
// paths and at entries, overwrite flags, repeated paths (with other owners), directories and
// files on each other's paths (a directory after its descendants), the proxy file, file systems
// short of bytes or of inodes, files mounted over entries (written in place), leftover
// temporaries and listed names of their form, owners by name and id (chown's "leave as is"
// among them), files marked overwrite: true at links, immutable entries, and a low limit of open
// descriptors. For each case the preview
// (-apply -dry-run -json), apply and a second preview run on one scratch tree, and these must
// hold:
//   plan-is-json               the preview writes the JSON plan, format 1, whose problems and
//                              changes agree with its status
//   preview-changes-nothing    the preview leaves every path as it was
//   preview-status-is-apply's  3 when apply changes something, 0 when it changes nothing, 1
//                              when apply refuses
//   apply-status               apply ends with 0 or 1, by itself
//   refusal-changes-nothing    an apply that ends with 1 has changed nothing
//   changes-are-the-preview's  the paths apply changed are exactly those the preview named
//   settles                    after a successful apply a second preview finds no changes but
//                              the directory and link entries marked overwrite: true
//   log-is-true                no "exists" or "unchanged" line about something that is not
//   host-matches-document      after a successful apply each entry that no other entry shares
//                              or lies under is on the host as the document says
//   words-are-kept             after a successful apply each directory apply made has its
//                              entry's mode and owner, and each file no other entry shares the
//                              owner its entry names
//
// TARNWICK_PROPERTY_SEED, TARNWICK_PROPERTY_CASES and TARNWICK_PROPERTY_FIRST choose the cases;
// a failure prints the line that reruns its case alone. The first failing cases are shown in
// full (TARNWICK_PROPERTY_SHOWN of them, 5 by default), or the first that break the property
// named by TARNWICK_PROPERTY_SHOW.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>

#include <nlohmann/json.hpp>

#include "adversary.h"
#include "document/document.h"
#include "harness.h"
#include "support/support.h"

namespace tarnwick::testing {
namespace {

using namespace adversary;
namespace fs = std::filesystem;

constexpr const char* kProxy = "/etc/sysconfig/proxy";

#if defined(__SANITIZE_ADDRESS__)
// A sanitized run takes some 50 ms to start: a few hundred cases fit the budget.
constexpr size_t kDefaultCases = 400;
#else
constexpr size_t kDefaultCases = 2500;
#endif
// Past this no new case starts (a slow machine runs fewer, and says so); the count chosen with
// TARNWICK_PROPERTY_CASES always runs whole.
constexpr std::chrono::seconds kBudget(55);
// The soft and hard limit of open descriptors that some cases run the tool under.
constexpr rlim_t kFewDescriptors = 24;

// splitmix64: the same cases from the same seed on every machine.
class Rng {
  public:
    explicit Rng(uint64_t seed) : state_(seed) {}
    uint64_t next() {
        uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    size_t below(size_t n) { return static_cast<size_t>(next() % n); }
    bool chance(size_t in) { return below(in) == 0; }  // one in `in`
    template <typename T>
    const T& pick(const std::vector<T>& from) {
        return from[below(from.size())];
    }

  private:
    uint64_t state_;
};

uint64_t envNumber(const char* name, uint64_t fallback) {
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 10) : fallback;
}

struct DirEntry {
    std::string path, mode;
    bool overwrite;
    std::string owner = {};  // "user: {id: 1}", "group: {name: root}", or none
};
struct FileEntry {
    std::string path, mode, content;
    bool overwrite;
    std::string owner = {};
};
struct LinkEntry {
    std::string target, source;
    bool overwrite;
};

std::string yamlQuoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\n') {
            out += "\\n";
        } else {
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
    }
    return out + "\"";
}

struct Case {
    std::vector<std::string> setup;  // what the host was given, in order
    bool fewDescriptors = false;     // the tool runs under a low RLIMIT_NOFILE
    std::vector<DirEntry> dirs;
    std::vector<FileEntry> files;
    std::vector<LinkEntry> links;

    std::string yaml() const {
        std::string text = "variant: fcos\nversion: 1.4.0\nstorage:\n";
        if (!dirs.empty()) text += "  directories:\n";
        for (const DirEntry& d : dirs) {
            text += "    - path: " + yamlQuoted(d.path) + "\n      mode: " + yamlQuoted(d.mode) +
                    "\n      overwrite: " + (d.overwrite ? "true" : "false") + "\n";
            if (!d.owner.empty()) text += "      " + d.owner + "\n";
        }
        if (!files.empty()) text += "  files:\n";
        for (const FileEntry& f : files) {
            text += "    - path: " + yamlQuoted(f.path) + "\n      mode: " + yamlQuoted(f.mode) +
                    "\n      overwrite: " + (f.overwrite ? "true" : "false") +
                    "\n      contents:\n        inline: " + yamlQuoted(f.content) + "\n";
            if (!f.owner.empty()) text += "      " + f.owner + "\n";
        }
        if (!links.empty()) text += "  symlinks:\n";
        for (const LinkEntry& l : links) {
            text += "    - target: " + yamlQuoted(l.target) +
                    "\n      source: " + yamlQuoted(l.source) +
                    "\n      overwrite: " + (l.overwrite ? "true" : "false") + "\n";
        }
        return text;
    }

    // Every path an entry names, each with the index of its entry.
    std::vector<std::pair<std::string, size_t>> entryPaths() const {
        std::vector<std::pair<std::string, size_t>> out;
        size_t i = 0;
        for (const DirEntry& d : dirs) out.emplace_back(d.path, i++);
        for (const FileEntry& f : files) out.emplace_back(f.path, i++);
        for (const LinkEntry& l : links) out.emplace_back(l.target, i++);
        return out;
    }
};

// The path with "." and ".." taken out lexically and "/" runs merged (absolute paths only).
std::string lexical(std::string_view path) {
    std::vector<std::string_view> parts;
    while (!path.empty()) {
        size_t end = path.find('/');
        std::string_view part = path.substr(0, end);
        path.remove_prefix(end == std::string_view::npos ? path.size() : end + 1);
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else {
            parts.push_back(part);
        }
    }
    std::string out;
    for (std::string_view part : parts) out.append("/").append(part);
    return out.empty() ? "/" : out;
}

// The path with the links of its directories resolved as the host stands now; the last
// element stays as it is (a link there is the entry itself).
std::string canonical(const std::string& path) {
    std::string clean = lexical(path);
    if (clean == "/") return clean;
    std::string parent = clean.substr(0, clean.rfind('/'));
    std::string rest = clean.substr(clean.rfind('/'));
    while (!parent.empty()) {
        if (char* real = ::realpath(parent.c_str(), nullptr)) {
            std::string resolved = real;
            std::free(real);
            return (resolved == "/" ? "" : resolved) + rest;
        }
        rest = parent.substr(parent.rfind('/')) + rest;
        parent = parent.substr(0, parent.rfind('/'));
    }
    return rest;
}

bool below(const std::string& path, const std::string& dir) {
    return path.size() > dir.size() && path.starts_with(dir) &&
           (dir == "/" || path[dir.size()] == '/');
}

// What the JSON plan names, one action per change: the paths it acts on.
struct Action {
    std::string kind;
    std::vector<std::string> paths;  // the entry's path, then a copy's new name
    // The path the change acts on: a copy's new name, or the entry's path.
    const std::string& subject() const { return paths.back(); }
    // A directory whose contents go: one made anew, or one a file or link replaces.
    bool empties() const { return kind == "recreate_directory" || present == "directory"; }
    bool creates() const { return kind == "create_directory"; }
    std::string present;
};

// The plan's changes, or an error where the text is not the plan's JSON form or disagrees with
// the preview's status.
std::vector<Action> parsePlan(const std::string& out, int status, std::string& error) {
    std::vector<Action> actions;
    const nlohmann::json plan = nlohmann::json::parse(out, nullptr, false);
    if (plan.is_discarded() || !plan.is_object() || plan.value("format", 0) != 1 ||
        !plan.contains("changes") || !plan.contains("problems")) {
        error = "the preview wrote no JSON plan of format 1";
        return actions;
    }
    for (const nlohmann::json& change : plan["changes"]) {
        Action action{change.at("kind"), {change.at("path")}, change.value("present", "")};
        if (change.contains("to")) action.paths.push_back(change["to"]);
        actions.push_back(std::move(action));
    }
    const int says = !plan["problems"].empty() ? 1 : actions.empty() ? 0 : 3;
    if (says != status) {
        error = "the JSON plan says status " + std::to_string(says) + ", the preview ended with " +
                std::to_string(status);
    }
    return actions;
}

// The actions' paths resolved as the host stands when this is made.
struct Named {
    std::set<std::string> all;
    std::vector<std::string> subjects;  // one per action
    std::set<std::string> emptied;
    std::set<std::string> created;

    explicit Named(const std::vector<Action>& actions) {
        for (const Action& action : actions) {
            for (const std::string& path : action.paths) all.insert(canonical(path));
            std::string subject = canonical(action.subject());
            // An existing directory is given its mode and owner where a final link leads.
            if (action.kind == "update_directory") {
                if (char* real = ::realpath(action.subject().c_str(), nullptr)) {
                    subject = real;
                    std::free(real);
                    all.insert(subject);
                }
            }
            subjects.push_back(subject);
            if (action.empties()) emptied.insert(subject);
            if (action.creates()) created.insert(subject);
        }
    }

    // Whether a change at `path` is one that these actions name.
    bool covers(const std::string& path) const {
        if (all.contains(path)) return true;
        for (const std::string& dir : emptied) {
            if (below(path, dir)) return true;
        }
        for (const std::string& dir : created) {
            if (below(dir, path)) return true;
        }
        return false;
    }
};

struct Failure {
    std::string property;
    std::string detail;
};

// One scratch tree for all cases, in the test's private mount namespace:
//   R/t      where the documents' paths lie
//   R/o      outside: what links point to (o/d a directory with o/d/x, o/f a file)
//   R/full   a small tmpfs, filled to the last byte in some cases
//   R/few    a tmpfs of few inodes (nr_inodes), whose bytes never run out
//   R/m      a tmpfs whose files are bound over files of R/t in some cases: mount points,
//            written in place on a file system of their own
//   /etc/sysconfig, a tmpfs of its own, for the proxy file
class Scene {
  public:
    explicit Scene(const std::string& root) : root_(root) {
        for (const char* p : {"t/a", "t/b", "t/c", "t/a/x", "t/a/y", "t/b/x", "t/b/y", "t/c/x",
                              "t/a/x/f", "t/b/x/f"}) {
            universe_.push_back(root_ + "/" + p);
        }
        for (const char* p : {"full/a", "full/a/x"}) full_.push_back(root_ + "/" + p);
        for (const char* p : {"few/a", "few/b", "few/a/x", "few/a/y"}) {
            few_.push_back(root_ + "/" + p);
        }
        sources_ = {root_ + "/o/d",
                    root_ + "/o/f",
                    root_ + "/t/b",
                    root_ + "/o/missing",
                    root_ + "/t/a/x",
                    "x",
                    "../b"};
    }

    std::vector<std::string> roots() const {
        // R/m is seen through the files bound over it, where a change to it is named.
        return {root_ + "/t", root_ + "/o", root_ + "/full", root_ + "/few", "/etc/sysconfig"};
    }

    // Whether chattr +i works here; found out once.
    bool probeFlags() {
        reset();
        std::string probe = root_ + "/t/probe";
        putFile(probe, "p");
        flags_ = setFlags(probe, FS_IMMUTABLE_FL);
        if (flags_) setFlags(probe, 0);
        return flags_;
    }

    // Every case starts from the same tree, whatever the last one did to it (so that a case
    // runs alone as it ran among the others).
    void reset() {
        if (flagged_) {
            for (const auto& [path, node] : snapshot(roots())) {
                if (node.kind == 'd' || node.kind == 'f') setFlags(path, 0);
            }
            flagged_ = false;
        }
        for (const std::string& bound : bound_) ::umount2(bound.c_str(), MNT_DETACH);
        bound_.clear();
        std::error_code ignored;
        for (const std::string& dir : {root_ + "/t", root_ + "/o"}) {
            fs::remove_all(dir, ignored);
            ::mkdir(dir.c_str(), 0755);
        }
        // The mount points stay; what is on them goes.
        for (const std::string& dir :
             {root_ + "/full", root_ + "/few", root_ + "/m", std::string("/etc/sysconfig")}) {
            for (const auto& entry : fs::directory_iterator(dir, ignored)) {
                fs::remove_all(entry.path(), ignored);
            }
            ::chmod(dir.c_str(), 0755);
        }
        fs::create_directories(root_ + "/o/d");
        putFile(root_ + "/o/d/x", "outside\n");
        putFile(root_ + "/o/f", "outside file\n");
    }

    // A host state and a document, from one generator.
    Case generate(Rng& rng) {
        Case c;
        reset();
        auto somePath = [&] {
            if (rng.chance(8)) return rng.pick(full_);
            if (rng.chance(8)) return rng.pick(few_);
            return rng.pick(universe_);
        };
        std::vector<std::string> madeFiles, made, linked;
        const size_t objects = rng.below(7);
        for (size_t i = 0; i < objects; ++i) {
            std::string path = somePath();
            struct stat st {};
            if (::lstat(path.c_str(), &st) == 0) continue;
            std::error_code error;
            fs::create_directories(fs::path(path).parent_path(), error);
            if (error) continue;
            switch (rng.below(10)) {
                case 0:
                case 1:
                case 2: {
                    mode_t mode = rng.chance(3) ? 0700 : 0755;
                    if (::mkdir(path.c_str(), mode) != 0) continue;
                    ::chmod(path.c_str(), mode);
                    c.setup.push_back("directory " + path + " " + octal(mode));
                    made.push_back(path);
                    break;
                }
                case 3:
                case 4:
                case 5: {
                    std::string content = rng.pick<std::string>({"one\n", "old\n", ""});
                    mode_t mode = rng.pick<mode_t>({0644, 0600, 0666});
                    putFile(path, content, mode);
                    c.setup.push_back("file " + path + " " + octal(mode) + " " +
                                      yamlQuoted(content));
                    madeFiles.push_back(path);
                    made.push_back(path);
                    break;
                }
                case 6:
                case 7:
                case 8: {
                    std::string source = rng.chance(7) ? path : rng.pick(sources_);
                    if (!madeFiles.empty() && rng.chance(3)) source = rng.pick(madeFiles);
                    if (::symlink(source.c_str(), path.c_str()) != 0) continue;
                    c.setup.push_back("link " + path + " -> " + source);
                    linked.push_back(path);
                    break;
                }
                default:
                    if (madeFiles.empty()) continue;
                    std::string other = rng.pick(madeFiles);
                    if (::link(other.c_str(), path.c_str()) != 0) continue;
                    c.setup.push_back("hard link " + path + " = " + other);
                    break;
            }
        }
        if (rng.chance(5)) {
            putFile(kProxy, "OLD=1\n");
            c.setup.push_back(std::string("file ") + kProxy + " 0644 \"OLD=1\\n\"");
        } else if (rng.chance(15)) {
            (void)::symlink((root_ + "/o/f").c_str(), kProxy);
            c.setup.push_back(std::string("link ") + kProxy + " -> " + root_ + "/o/f");
        }
        if (flags_ && !made.empty() && rng.chance(8)) {
            std::string path = rng.pick(made);
            bool immutable = rng.chance(2);
            if (setFlags(path, immutable ? FS_IMMUTABLE_FL : FS_APPEND_FL)) {
                flagged_ = true;
                c.setup.push_back((immutable ? "chattr +i " : "chattr +a ") + path);
            }
        }
        if (rng.chance(8)) {
            fill(root_ + "/full/filler");
            c.setup.push_back("fill " + root_ + "/full to the last byte");
        }
        if (!madeFiles.empty() && rng.chance(6)) {
            // A file of another file system bound over a file: written in place, on its own
            // file system (a tmpfs of 64 KiB, filled in some cases).
            const std::string path = rng.pick(madeFiles);
            const std::string mounted = root_ + "/m/" + std::to_string(bound_.size());
            putFile(mounted, "mounted\n");
            if (::mount(mounted.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) == 0) {
                bound_.push_back(path);
                c.setup.push_back("bind " + mounted + " over " + path);
                if (rng.chance(3)) {
                    fill(root_ + "/m/filler");
                    c.setup.push_back("fill " + root_ + "/m to the last byte");
                }
            }
        }
        // Temporaries: one a killed run left, and names of their form that the document lists.
        std::vector<std::string> temporaries;
        for (size_t n = rng.chance(6) ? 1 + rng.below(2) : 0; n > 0; --n) {
            const std::string dir = rng.chance(2) ? root_ + "/t" : rng.pick(universe_);
            const std::string path =
                dir + "/.tarnwick-" + std::to_string(4194000 + n) + "-0123abcd";
            // Where nothing can be left (no directory there, an immutable one, a full file
            // system), the name is only listed.
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            const bool left = fd >= 0 && ::write(fd, "left\n", 5) == 5;
            if (fd >= 0) ::close(fd);
            if (!left) {
                if (fd >= 0) ::unlink(path.c_str());
                temporaries.push_back(path);
                continue;
            }
            c.setup.push_back("file " + path + " 0600 \"left\\n\"");
            temporaries.push_back(path);
        }
        if (rng.chance(6)) {
            c.fewDescriptors = true;
            c.setup.push_back("RLIMIT_NOFILE " + std::to_string(kFewDescriptors));
        }
        // Owners: names, ids, and chown's "leave as is".
        auto someOwner = [&]() -> std::string {
            if (!rng.chance(4)) return {};
            return rng.pick<std::string>({"user: {id: 0}", "user: {name: root}", "user: {id: 1}",
                                          "group: {id: 1}", "group: {name: root}",
                                          "user: {id: 4294967295}", "group: {id: 4294967295}",
                                          "user: {name: no-such-user-here}"});
        };

        for (size_t n = rng.below(3); n > 0; --n) {
            std::string path = somePath();
            if (rng.chance(20)) path = root_ + "/t";
            if (rng.chance(30)) path = rng.pick(universe_) + "/..";
            c.dirs.push_back({path, rng.pick<std::string>({"0755", "0700", "0750"}), rng.chance(3),
                              someOwner()});
        }
        if (!c.dirs.empty() && rng.chance(5)) {
            // A directory listed after a descendant, or listed again.
            const DirEntry& earlier = rng.pick(c.dirs);
            std::string path = rng.chance(2) ? earlier.path : lexical(earlier.path);
            if (rng.chance(2)) path = path.substr(0, path.rfind('/'));
            if (!path.empty()) {
                c.dirs.push_back({path, rng.pick<std::string>({"0755", "0700", "0750"}),
                                  rng.chance(4), someOwner()});
            }
        }
        size_t fileCount = rng.below(4);
        if (fileCount == 0 && c.dirs.empty()) fileCount = 1;
        for (size_t n = 0; n < fileCount; ++n) {
            std::string path = rng.chance(8) ? std::string(kProxy) : somePath();
            if (!temporaries.empty() && rng.chance(3)) path = rng.pick(temporaries);
            c.files.push_back(
                {path, rng.pick<std::string>({"0644", "0600", "0640"}),
                 rng.pick<std::string>({"", "one\n", "two\nlines\n", "  # proxy=1\n#b=2\n"}),
                 rng.chance(3), someOwner()});
        }
        if (!c.files.empty() && rng.chance(6)) {
            // A path listed again, with the same contents and mode and maybe another owner.
            FileEntry again = rng.pick(c.files);
            again.owner = someOwner();
            c.files.push_back(std::move(again));
        }
        if (!linked.empty() && rng.chance(4)) {
            // A file entry marked overwrite: true at a link: its copy is of what the link
            // leads to.
            c.files.push_back({rng.pick(linked), rng.pick<std::string>({"0644", "0600"}),
                               "over a link\n", true, someOwner()});
        }
        for (size_t n = rng.below(3); n > 0; --n) {
            c.links.push_back({somePath(), rng.pick(sources_), rng.chance(3)});
        }
        return c;
    }

  private:
    static std::string octal(mode_t mode) {
        char text[8];
        std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode));
        return text;
    }

    static bool setFlags(const std::string& path, int flags) {
        int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return false;
        bool done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        ::close(fd);
        return done;
    }

    static void fill(const std::string& path) {
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) return;
        static const std::string block(4096, 'f');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        while (::write(fd, block.data(), 1) > 0) {
        }
        ::close(fd);
    }

    std::string root_;
    std::vector<std::string> universe_, full_, few_, sources_;
    std::vector<std::string> bound_;  // files with another bound over them
    bool flags_ = false;
    bool flagged_ = false;
};

// Checks one case; returns what broke.
class Checker {
  public:
    Checker(const Scene& scene, const std::string& work) : scene_(scene), work_(work) {}

    std::vector<Failure> check(const Case& c) {
        failures_.clear();
        transcript_.clear();
        {
            std::ofstream doc(work_ + "/doc.yaml", std::ios::binary | std::ios::trunc);
            doc << c.yaml();
        }
        const std::vector<std::string> preview = {"-config", "doc.yaml", "-apply", "-dry-run",
                                                  "-json"};
        const Snapshot before = snapshot(scene_.roots());
        transcript_ += "host before:\n" + describe(before);

        ToolRun first = run(c, preview);
        transcript_ += "preview: status " + std::to_string(first.status) + "\n" +
                       indent(first.out) + indent(first.err);
        const Snapshot previewed = snapshot(scene_.roots());
        if (std::vector<std::string> changed = changedPaths(before, previewed); !changed.empty()) {
            fail("preview-changes-nothing", "the preview changed " + join(changed));
        }
        // A preview's paths are read as the host stood before apply and as it stands after:
        // apply may replace a link inside a path before it writes below it.
        std::string unread;
        const std::vector<Action> actions = parsePlan(first.out, first.status, unread);
        if (!unread.empty()) fail("plan-is-json", unread);
        const Named namedBefore(actions);
        std::map<std::string, std::string> canonicalBefore;
        for (const auto& [path, index] : c.entryPaths()) canonicalBefore[path] = canonical(path);

        ToolRun applied = run(c, {"-config", "doc.yaml", "-apply"});
        transcript_ +=
            "apply: status " + std::to_string(applied.status) + "\n" + indent(applied.err);
        const Snapshot after = snapshot(scene_.roots());
        const std::vector<std::string> changed = changedPaths(previewed, after);
        transcript_ += "changed: " + join(changed) + "\n";

        if (applied.status != 0 && applied.status != 1) {
            fail("apply-status", "apply ended with status " + std::to_string(applied.status) +
                                     ", signal " + std::to_string(applied.signal));
        }
        const int expected = applied.status == 1 ? 1 : changed.empty() ? 0 : 3;
        if (first.status != expected) {
            fail("preview-status-is-apply's",
                 "preview status " + std::to_string(first.status) + ", apply status " +
                     std::to_string(applied.status) + " having changed " +
                     std::to_string(changed.size()) + " paths (preview should be " +
                     std::to_string(expected) + ")");
        }
        if (applied.status == 1 && !changed.empty()) {
            fail("refusal-changes-nothing", "apply ended with 1 after changing " + join(changed));
        }
        if (applied.status != 0) return failures_;

        checkNamed(actions, namedBefore, Named(actions), changed);
        checkSettled(c, after);
        checkLog(c, applied, before, canonicalBefore);
        checkMatches(c, canonicalBefore);
        checkWords(c, before, canonicalBefore);
        return failures_;
    }

    const std::string& transcript() const { return transcript_; }

  private:
    // The tool run for the case: under a low limit of open descriptors where it says so (the
    // tool inherits the limit, soft and hard).
    ToolRun run(const Case& c, const std::vector<std::string>& args) {
        struct rlimit saved {};
        ::getrlimit(RLIMIT_NOFILE, &saved);
        if (c.fewDescriptors) {
            const struct rlimit few = {kFewDescriptors, kFewDescriptors};
            ::setrlimit(RLIMIT_NOFILE, &few);
        }
        ToolRun result = runTool(args, work_);
        if (c.fewDescriptors) ::setrlimit(RLIMIT_NOFILE, &saved);
        return result;
    }

    // What an owner fragment names: ("user" or "group", the id), nullopt for none or one that
    // names no owner.
    static std::optional<std::pair<std::string, unsigned long>> namedOwner(
        const std::string& text) {
        if (text.empty()) return std::nullopt;
        const std::string what = text.substr(0, text.find(':'));
        unsigned long id = 0;
        if (text.find("name: root") != std::string::npos) {
            id = 0;
        } else if (size_t at = text.find("id: "); at != std::string::npos) {
            id = std::stoul(text.substr(at + 4));
        } else {
            return std::nullopt;
        }
        return std::pair{what, id};
    }

    // Every entry's word is kept (a refusal has changed nothing, which is checked apart): a
    // directory that apply made has its entry's mode, and owner where it names one; a file
    // that no other entry shares has the owner it names.
    void checkWords(const Case& c, const Snapshot& before,
                    const std::map<std::string, std::string>& canonicalBefore) {
        for (const DirEntry& d : c.dirs) {
            if (d.path.find("/..") != std::string::npos) continue;
            const std::string& real = canonicalBefore.at(d.path);
            bool seen = false;  // a path the snapshots cover
            for (const std::string& root : scene_.roots()) seen = seen || below(real, root);
            const bool made = seen && (d.overwrite || !before.contains(real));
            struct stat st {};
            if (!made || ::stat(d.path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
            const mode_t wanted = static_cast<mode_t>(std::stoul(d.mode, nullptr, 8)) & ~022;
            if ((st.st_mode & 07777) != wanted) {
                fail("words-are-kept", d.path + " was made with mode " +
                                           std::to_string(st.st_mode & 07777) + ", not " + d.mode);
            }
            checkOwner(d.owner, d.path, st);
        }
        size_t index = c.dirs.size();
        for (const FileEntry& f : c.files) {
            struct stat st {};
            if (isolated(c, f.path, index++, canonicalBefore) && ::stat(f.path.c_str(), &st) == 0) {
                checkOwner(f.owner, f.path, st);
            }
        }
    }

    void checkOwner(const std::string& owner, const std::string& path, const struct stat& st) {
        const auto named = namedOwner(owner);
        if (!named) return;
        const unsigned long has = named->first == "user" ? st.st_uid : st.st_gid;
        if (has != named->second) {
            fail("words-are-kept", path + " has " + named->first + " " + std::to_string(has) +
                                       ", not " + std::to_string(named->second));
        }
    }

    void fail(std::string property, std::string detail) {
        failures_.push_back({std::move(property), std::move(detail)});
    }

    static std::string indent(const std::string& text) {
        std::string out;
        std::string_view rest = text;
        while (!rest.empty()) {
            size_t end = rest.find('\n');
            out += "    " + printable(rest.substr(0, end)) + "\n";
            rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        }
        return out;
    }

    static std::string join(const std::vector<std::string>& paths) {
        std::string out;
        for (const std::string& p : paths) out += (out.empty() ? "" : ", ") + p;
        return out.empty() ? "nothing" : out;
    }

    void checkNamed(const std::vector<Action>& actions, const Named& before, const Named& after,
                    const std::vector<std::string>& changed) {
        std::vector<std::string> unnamed, untouched;
        for (const std::string& path : changed) {
            if (!before.covers(path) && !after.covers(path)) unnamed.push_back(path);
        }
        auto isChanged = [&](const std::string& path) {
            return std::binary_search(changed.begin(), changed.end(), path);
        };
        // A path that a later action empties again may show no change in the end.
        auto undoneLater = [&](size_t i, const Named& named) {
            for (size_t j = i + 1; j < actions.size(); ++j) {
                const std::string& dir = named.subjects[j];
                if (actions[j].empties() &&
                    (named.subjects[i] == dir || below(named.subjects[i], dir))) {
                    return true;
                }
            }
            return false;
        };
        // The snapshots look below the scene's roots, not at the directory that holds them,
        // which a directory entry may name too.
        auto seen = [&](const std::string& path) {
            for (const std::string& root : scene_.roots()) {
                if (path == root || below(path, root)) return true;
            }
            return false;
        };
        for (size_t i = 0; i < actions.size(); ++i) {
            if (!seen(before.subjects[i]) && !seen(after.subjects[i])) continue;
            if (!isChanged(before.subjects[i]) && !isChanged(after.subjects[i]) &&
                !undoneLater(i, before) && !undoneLater(i, after)) {
                untouched.push_back(actions[i].subject());
            }
        }
        if (!unnamed.empty()) {
            fail("changes-are-the-preview's",
                 "apply changed what the preview did not name: " + join(unnamed));
        }
        if (!untouched.empty()) {
            fail("changes-are-the-preview's",
                 "the preview named changes apply did not make: " + join(untouched));
        }
    }

    void checkSettled(const Case& c, const Snapshot& after) {
        ToolRun again = run(c, {"-config", "doc.yaml", "-apply", "-dry-run", "-json"});
        transcript_ += "second preview: status " + std::to_string(again.status) + "\n" +
                       indent(again.out) + indent(again.err);
        if (std::vector<std::string> changed = changedPaths(after, snapshot(scene_.roots()));
            !changed.empty()) {
            fail("preview-changes-nothing", "the second preview changed " + join(changed));
        }
        std::vector<std::string> recreated, relinked;
        for (const DirEntry& d : c.dirs) {
            if (d.overwrite) recreated.push_back(canonical(d.path));
        }
        for (const LinkEntry& l : c.links) {
            if (l.overwrite) relinked.push_back(canonical(l.target));
        }
        std::string unread;
        const Named named(parsePlan(again.out, again.status, unread));
        if (!unread.empty()) fail("plan-is-json", unread);
        std::vector<std::string> pending;
        for (const std::string& subject : named.subjects) {
            bool everyRun = std::find(relinked.begin(), relinked.end(), subject) != relinked.end();
            for (const std::string& dir : recreated) {
                everyRun = everyRun || subject == dir || below(subject, dir);
            }
            if (!everyRun) pending.push_back(subject);
        }
        if (!pending.empty()) {
            fail("settles", "the second preview still names " + join(pending));
        }
        const int expected = named.subjects.empty() ? 0 : 3;
        if (again.status != expected) {
            fail("settles", "the second preview ended with " + std::to_string(again.status) + " (" +
                                std::to_string(expected) + " for what it names)");
        }
    }

    // Whether the entry at `path` (entry `self`) is the only one at its path and lies below no
    // other entry's path, lexically and as the host stood before apply.
    static bool isolated(const Case& c, const std::string& path, size_t self,
                         const std::map<std::string, std::string>& canonicalBefore) {
        for (const auto& [other, index] : c.entryPaths()) {
            if (index == self) continue;
            for (auto [a, b] : {std::pair{lexical(path), lexical(other)},
                                std::pair{canonicalBefore.at(path), canonicalBefore.at(other)}}) {
                if (a == b || below(a, b)) return false;
            }
        }
        return true;
    }

    // The same for the one entry at `path`; false where several entries name it.
    static bool isolatedPath(const Case& c, const std::string& path,
                             const std::map<std::string, std::string>& canonicalBefore) {
        std::optional<size_t> only;
        for (const auto& [other, index] : c.entryPaths()) {
            if (other != path) continue;
            if (only) return false;
            only = index;
        }
        return only && isolated(c, path, *only, canonicalBefore);
    }

    static std::string expectedContent(const FileEntry& f) {
        return f.path == kProxy ? document::uncommentYAMLInlineContent(f.content) : f.content;
    }

    // Whether `path` holds exactly what the file entry says.
    static bool fileMatches(const FileEntry& f) {
        struct stat st {};
        if (::stat(f.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
        return (st.st_mode & 07777) == std::stoul(f.mode, nullptr, 8) &&
               fileContent(f.path) == expectedContent(f);
    }

    static bool isDirectory(const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }

    static bool linksTo(const std::string& target, const std::string& source) {
        char text[4096];
        ssize_t n = ::readlink(target.c_str(), text, sizeof text);
        return n >= 0 && std::string_view(text, static_cast<size_t>(n)) == source;
    }

    // Each "exists" and "unchanged" line about an entry that no other entry shares or lies
    // under: true of the host as apply left it (and, for "exists, overwriting", as it found it).
    void checkLog(const Case& c, const ToolRun& applied, const Snapshot& before,
                  const std::map<std::string, std::string>& canonicalBefore) {
        RunResult asHarness;
        asHarness.err = applied.err;
        for (const std::string& line : asHarness.logLines()) {
            std::string rest;
            auto claim = [&](std::string_view prefix) {
                if (!line.starts_with(prefix)) return false;
                rest = line.substr(prefix.size());
                return true;
            };
            // A link's lines name "SOURCE -> TARGET"; the entry is the target.
            auto linkTarget = [&](std::string& source) {
                size_t arrow = rest.find(" -> ");
                if (arrow == std::string::npos) return std::string();
                source = rest.substr(0, arrow);
                return rest.substr(arrow + 4);
            };
            std::string source;
            if (claim("Directory exists, skipping: ")) {
                if (isolatedPath(c, rest, canonicalBefore) && !isDirectory(rest)) {
                    fail("log-is-true", "\"" + line + "\" but no directory is there");
                }
            } else if (claim("Symlink exists, skipping: ")) {
                std::string target = linkTarget(source);
                if (isolatedPath(c, target, canonicalBefore) && !linksTo(target, source)) {
                    fail("log-is-true",
                         "\"" + line + "\" but " + target + " is no link to " + source);
                }
            } else if (claim("File unchanged: ")) {
                for (const FileEntry& f : c.files) {
                    if (f.path == rest && isolatedPath(c, rest, canonicalBefore) &&
                        !fileMatches(f)) {
                        fail("log-is-true", "\"" + line + "\" but the file does not match");
                    }
                }
            } else if (claim("Directory exists, overwriting: ") ||
                       claim("Symlink exists, overwriting: ")) {
                std::string path = line.starts_with("Symlink") ? linkTarget(source) : rest;
                // An entry below it may have made it earlier in the same run.
                bool madeEarlier = false;
                for (const auto& [other, index] : c.entryPaths()) {
                    madeEarlier = madeEarlier || below(lexical(other), lexical(path)) ||
                                  below(canonicalBefore.at(other), canonicalBefore.at(path));
                }
                if (isolatedPath(c, path, canonicalBefore) && !madeEarlier &&
                    !before.contains(canonicalBefore.at(path))) {
                    fail("log-is-true", "\"" + line + "\" but nothing was there");
                }
            }
        }
    }

    void checkMatches(const Case& c, const std::map<std::string, std::string>& canonicalBefore) {
        size_t index = 0;
        for (const DirEntry& d : c.dirs) {
            if (isolated(c, d.path, index++, canonicalBefore) && !isDirectory(d.path)) {
                fail("host-matches-document", "no directory at " + d.path);
            }
        }
        for (const FileEntry& f : c.files) {
            if (isolated(c, f.path, index++, canonicalBefore) && !fileMatches(f)) {
                fail("host-matches-document", "the file " + f.path + " does not match");
            }
        }
        for (const LinkEntry& l : c.links) {
            if (isolated(c, l.target, index++, canonicalBefore) && !linksTo(l.target, l.source)) {
                fail("host-matches-document", l.target + " is no link to " + l.source);
            }
        }
    }

    const Scene& scene_;
    std::string work_;
    std::vector<Failure> failures_;
    std::string transcript_;
};

TEST(ApplyProperties, PreviewAndApplyAgreeOnGeneratedHostsAndDocuments) {
    REQUIRE_HOST();
    const uint64_t seed = envNumber(
        "TARNWICK_PROPERTY_SEED",
        static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) %
            1000000000);
    const uint64_t cases = envNumber("TARNWICK_PROPERTY_CASES", kDefaultCases);
    const uint64_t firstCase = envNumber("TARNWICK_PROPERTY_FIRST", 0);
    const char* showOnly = std::getenv("TARNWICK_PROPERTY_SHOW");
    const std::string show = showOnly != nullptr ? showOnly : "";
    const uint64_t showMax = envNumber("TARNWICK_PROPERTY_SHOWN", 5);
    std::cout << "seed " << seed << ", cases " << firstCase << " to " << firstCase + cases - 1
              << "\n";
    ::testing::Test::RecordProperty("seed", std::to_string(seed));

    ScopedUmask umask(022);
    TempDir scratch;
    PrivateMounts mounts;
    ASSERT_EQ(mounts.failure(), "");
    char* real = ::realpath(scratch.path().c_str(), nullptr);
    ASSERT_NE(real, nullptr);
    const std::string base = real;
    std::free(real);
    const std::string root = base + "/root";
    ASSERT_EQ(mountTmpfs(root, "mode=0755"), "");
    ASSERT_EQ(mountTmpfs(root + "/full", "size=64k,mode=0755"), "");
    ASSERT_EQ(mountTmpfs(root + "/few", "size=1m,nr_inodes=8,mode=0755"), "");
    ASSERT_EQ(mountTmpfs(root + "/m", "size=64k,mode=0755"), "");
    fs::create_directories(root + "/t");
    fs::create_directories(root + "/o");
    ASSERT_EQ(privateSysconfig(base), "");
    const std::string work = base + "/work";
    fs::create_directories(work);

    Scene scene(root);
    if (!scene.probeFlags()) std::cout << "no inode flags here: no immutable cases\n";
    Checker checker(scene, work);

    std::map<std::string, size_t> broken;  // cases per property
    size_t failedCases = 0, shown = 0;
    const auto start = std::chrono::steady_clock::now();
    const bool budgeted = std::getenv("TARNWICK_PROPERTY_CASES") == nullptr;
    uint64_t ran = 0;
    for (uint64_t i = firstCase; i < firstCase + cases; ++i, ++ran) {
        if (budgeted && std::chrono::steady_clock::now() - start > kBudget) {
            std::cout << "time budget spent: " << ran << " of " << cases << " cases ran\n";
            break;
        }
        Rng rng(seed * 0x100000001b3ULL + i);
        Case c = scene.generate(rng);
        std::vector<Failure> failures = checker.check(c);
        if (failures.empty()) continue;
        ++failedCases;
        std::set<std::string> properties;
        for (const Failure& f : failures) properties.insert(f.property);
        for (const std::string& p : properties) ++broken[p];
        if ((show.empty() || properties.contains(show)) && shown++ < showMax) {
            std::string text = "case " + std::to_string(i) + " of seed " + std::to_string(seed) +
                               " (alone: TARNWICK_PROPERTY_SEED=" + std::to_string(seed) +
                               " TARNWICK_PROPERTY_FIRST=" + std::to_string(i) +
                               " TARNWICK_PROPERTY_CASES=1)\n";
            for (const Failure& f : failures)
                text += "  broken: " + f.property + ": " + f.detail + "\n";
            text += "host given:\n";
            for (const std::string& s : c.setup) text += "  " + s + "\n";
            text += "document:\n" + c.yaml() + checker.transcript();
            ADD_FAILURE() << text;
        }
    }
    scene.reset();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::string summary = std::to_string(failedCases) + " of " + std::to_string(ran) +
                          " cases broke a property (seed " + std::to_string(seed) + ", " +
                          std::to_string(seconds) + " s)";
    for (const auto& [property, count] : broken) {
        summary += "\n  " + property + ": " + std::to_string(count) + " cases";
    }
    std::cout << summary << "\n";
    EXPECT_EQ(failedCases, 0u) << summary;
}

}  // namespace
}  // namespace tarnwick::testing
