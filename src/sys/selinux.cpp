// SELinux file contexts through libselinux.
#include "sys/selinux.h"

#include <selinux/label.h>
#include <selinux/selinux.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <string_view>
#include <utility>

#include "sys/log.h"

// Reading the SELinux configuration (which the file-context lookup does) sets this flag of
// libselinux's. Its static archive defines it beside the library's login-name lookups, which call
// getpwnam_r and getgrouplist: those need name-service modules that a static binary cannot load,
// and the static link refuses them. Defined here, the flag keeps that part of the archive out;
// the tool never maps login names to SELinux users. The shared library keeps its own, hidden.
extern "C" {
int require_seusers = 0;
}

namespace tarnwick::sys {
namespace {

// The library writes its messages to standard error by itself; routed here they become the
// tool's log lines. Its notes of progress are left out.
int logLibraryMessage(int type, const char* format, ...) {
    if (type != SELINUX_ERROR && type != SELINUX_WARNING) return 0;
    char buffer[1024];
    va_list args;
    va_start(args, format);
    const int size = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (size < 0) return 0;
    std::string_view message(buffer, std::min(static_cast<std::size_t>(size), sizeof buffer - 1));
    while (!message.empty() && message.back() == '\n') message.remove_suffix(1);
    logMessage(message);
    return 0;
}

}  // namespace

FileContexts::FileContexts(FileContexts&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)) {}

FileContexts& FileContexts::operator=(FileContexts&& other) noexcept {
    if (this != &other) {
        if (handle_) ::selabel_close(handle_);
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

FileContexts::~FileContexts() {
    if (handle_) ::selabel_close(handle_);
}

Error FileContexts::open(const std::string& fileContextsPath, FileContexts& out) {
    out = FileContexts();
    if (fileContextsPath.empty()) return {};
    if (fileContextsPath.find('\0') != std::string::npos)
        return Error::fromErrno("selabel_open", fileContextsPath, EINVAL);
    union selinux_callback callback;
    callback.func_log = logLibraryMessage;
    ::selinux_set_callback(SELINUX_CB_LOG, callback);
    const selinux_opt options[] = {{SELABEL_OPT_PATH, fileContextsPath.c_str()}};
    errno = 0;
    ::selabel_handle* handle = ::selabel_open(SELABEL_CTX_FILE, options, 1);
    if (!handle) return Error::fromErrno("selabel_open", fileContextsPath, errno ? errno : EINVAL);
    out.handle_ = handle;
    return {};
}

std::optional<std::string> FileContexts::lookup(const std::string& path, mode_t mode) const {
    if (!handle_ || path.find('\0') != std::string::npos) return std::nullopt;
    // The raw context, as the kernel takes it: no translation of levels into names (which
    // would ask the translation daemon).
    char* context = nullptr;
    if (::selabel_lookup_raw(handle_, &context, path.c_str(), static_cast<int>(mode)) != 0)
        return std::nullopt;
    std::string label(context);
    ::freecon(context);
    return label;
}

std::string hostFileContexts() {
    if (::is_selinux_enabled() <= 0) return {};
    const char* path = ::selinux_file_context_path();
    return path ? std::string(path) : std::string();
}

}  // namespace tarnwick::sys
