// What the unit tests share: scratch directories under TMPDIR, a file-creation mask for a scope,
// the file helpers they repeat and running a body in a forked child.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::testing {

// A fresh directory (mode 0755) under TMPDIR, or /tmp without it, removed with everything below
// it when the object goes, directories left without permissions included.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(std::string_view name) const;

  private:
    std::string path_;
};

// A TempDir that is also the working directory while it lives, for code that takes relative
// paths.
class WorkDir : public TempDir {
  public:
    WorkDir();
    ~WorkDir();

  private:
    std::string previous_;
};

// Sets the file-creation mask for the scope.
class ScopedUmask {
  public:
    explicit ScopedUmask(mode_t mask);
    ~ScopedUmask();
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

  private:
    mode_t previous_;
};

// Writes `content` to a file at `path` with exactly the permission bits `mode`, making missing
// parent directories (0755 less the mask); returns `path`. A failure fails the test.
std::string putFile(const std::string& path, std::string_view content, mode_t mode = 0644);

// The content of the file at `path`; empty when it cannot be read.
std::string fileContent(const std::string& path);

// What `write` writes to the descriptor it is given (a memory file).
std::string writtenTo(const std::function<void(int fd)>& write);

// The permission bits (set-user-ID, set-group-ID and sticky included) of what is at `path`,
// not following a link; -1 when nothing is there.
int modeOf(const std::string& path);

bool isSymlink(const std::string& path);

// The names in the directory `dir`, sorted.
std::vector<std::string> namesIn(const std::string& dir);

// A small host tree written as text, one entry a line, parents before what they hold: "d/" a
// directory, "f=text" a regular file, "l -> source" a symbolic link; a mode after the name
// ("d/ 0700", "f 0600=text") where it is not 0755 for a directory or 0644 for a file.
// makeTree builds such entries below the working directory (a mode is set exactly, whatever
// the mask); treeOf lists what is below `dir` in the same form, sorted, links not followed.
void makeTree(const std::vector<std::string>& entries);
std::vector<std::string> treeOf(const std::string& dir = ".");

// `text` with each "@" replaced by the working directory's real path (links resolved), for
// expected texts that name real paths in a scratch directory.
std::string atWorkDir(std::string_view text);

// The lines logged while `run` runs, but for those that start with `skipped` (when not empty).
std::vector<std::string> logOf(const std::function<void()>& run, std::string_view skipped = {});

// Runs `body` in a forked child (to change its user, mount or UTS namespace without touching
// the test's own process) and returns the text the child reported.
std::string inChild(const std::function<std::string()>& body);

}  // namespace tarnwick::testing
