// SELinux file contexts: the label that the host's policy names for a path, through
// libselinux's file-context lookup. Callers use FileContexts and hostFileContexts.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "sys/error.h"

// libselinux's labelling handle.
struct selabel_handle;

namespace tarnwick::sys {

// The policy's file contexts, open for lookups, or nothing at all where SELinux is off.
class FileContexts {
  public:
    // SELinux off: every lookup gives nothing.
    FileContexts() = default;
    FileContexts(FileContexts&& other) noexcept;
    FileContexts& operator=(FileContexts&& other) noexcept;
    FileContexts(const FileContexts&) = delete;
    FileContexts& operator=(const FileContexts&) = delete;
    ~FileContexts();

    // Opens the file contexts at `fileContextsPath` (the text form; a compiled ".bin" beside it
    // is used where it is newer). An empty path means SELinux is off: `out` stays off and there
    // is no error. A file that cannot be read or parsed is "selabel_open PATH: ...". The
    // library's own messages about the file become log lines.
    static Error open(const std::string& fileContextsPath, FileContexts& out);

    bool enabled() const { return handle_ != nullptr; }

    // The label the policy names for `path` as a file of `mode` (a type, S_IFREG or S_IFDIR,
    // with the permission bits), in the raw form that the kernel takes, without a final NUL.
    // Nothing where SELinux is off, where no entry matches or the matching entry says "<<none>>".
    std::optional<std::string> lookup(const std::string& path, mode_t mode) const;

  private:
    ::selabel_handle* handle_ = nullptr;
};

// The policy's file_contexts when SELinux is enabled on the running host; empty otherwise.
std::string hostFileContexts();

}  // namespace tarnwick::sys
