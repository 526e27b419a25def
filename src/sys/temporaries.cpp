// Temporary files in flight: their names, the registry that a fatal error or an interruption
// empties, the handlers of those interruptions, and the leftovers of killed runs.
#include "sys/temporaries.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "sys/internal.h"

namespace tarnwick::sys {

namespace {

// Process state, like the logger's: the temporary files that a fatal error or an interruption
// must still remove, one slot each (an empty name is a free slot). It changes only while the
// interruptions are held, so that the handler, which only reads it, never sees it half-changed.
struct InFlight {
    int dirFd = -1;
    std::string name;
};
std::vector<InFlight>& temporaries() {
    static auto* slots = new std::vector<InFlight>();  // never destroyed: a handler may run
    return *slots;
}
std::vector<size_t>& freeSlots() {
    static auto* slots = new std::vector<size_t>();
    return *slots;
}

constexpr int kInterruptions[] = {SIGINT, SIGTERM, SIGHUP};

void onInterruption(int signal) {
    removeInFlight();
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    ::sigaction(signal, &fallback, nullptr);
    // Still blocked while the handler runs: the signal ends the process as it returns.
    ::raise(signal);
}

constexpr std::string_view kPrefix = ".tarnwick-";

// The process that made the temporary `name`, or 0 when it is not named as one:
// ".tarnwick-PID-" and eight hexadecimal digits.
pid_t makerOf(std::string_view name) {
    if (!name.starts_with(kPrefix)) return 0;
    name.remove_prefix(kPrefix.size());
    size_t dash = name.find('-');
    if (dash == 0 || dash == std::string_view::npos || name.size() - dash - 1 != 8) return 0;
    long pid = 0;
    for (char c : name.substr(0, dash)) {
        if (c < '0' || c > '9' || pid > 4194304) return 0;
        pid = pid * 10 + (c - '0');
    }
    for (char c : name.substr(dash + 1)) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return 0;
    }
    return static_cast<pid_t>(pid);
}

}  // namespace

void installInterruptionHandlers() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    struct sigaction action {};
    action.sa_handler = onInterruption;
    ::sigemptyset(&action.sa_mask);
    for (int signal : kInterruptions) ::sigaddset(&action.sa_mask, signal);
    for (int signal : kInterruptions) {
        struct sigaction previous {};
        ::sigaction(signal, nullptr, &previous);
        // An ignored signal (nohup) stays ignored.
        if (previous.sa_handler == SIG_DFL) ::sigaction(signal, &action, nullptr);
    }
}

InterruptionsHeld::InterruptionsHeld() {
    sigset_t held;
    ::sigemptyset(&held);
    for (int signal : kInterruptions) ::sigaddset(&held, signal);
    ::pthread_sigmask(SIG_BLOCK, &held, &previous_);
}

InterruptionsHeld::~InterruptionsHeld() {
    ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

void removeInFlight() {
    for (const InFlight& file : temporaries()) {
        if (!file.name.empty()) ::unlinkat(file.dirFd, file.name.c_str(), 0);
    }
}

size_t registerTemporary(int dirFd, const std::string& name) {
    std::vector<InFlight>& slots = temporaries();
    if (freeSlots().empty()) {
        slots.push_back({dirFd, name});
        return slots.size() - 1;
    }
    size_t slot = freeSlots().back();
    freeSlots().pop_back();
    slots[slot] = {dirFd, name};
    return slot;
}

void forgetTemporary(size_t slot) {
    InterruptionsHeld held;
    temporaries()[slot].name.clear();
    freeSlots().push_back(slot);
}

void moveTemporary(size_t slot, int dirFd, const std::string& name) {
    InterruptionsHeld held;
    temporaries()[slot] = {dirFd, name};
}

std::string temporaryName() {
    unsigned char bytes[4] = {};
    if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != sizeof bytes) {
        static unsigned counter = 0;
        unsigned value = static_cast<unsigned>(::getpid()) * 2654435761u + ++counter;
        for (unsigned char& byte : bytes) {
            byte = static_cast<unsigned char>(value);
            value >>= 8;
        }
    }
    char name[64];
    std::snprintf(name, sizeof name, ".tarnwick-%d-%02x%02x%02x%02x", static_cast<int>(::getpid()),
                  bytes[0], bytes[1], bytes[2], bytes[3]);
    return name;
}

bool hasTemporaryForm(std::string_view name) {
    return makerOf(name) != 0;
}

Error findLeftTemporaries(const Directory& dir, std::vector<std::string>& out) {
    out.clear();
    int fd = ::openat(dir.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Error::fromErrno("openfdat", dir.path(), errno);
    std::unique_ptr<DIR, int (*)(DIR*)> stream(::fdopendir(fd), ::closedir);
    if (!stream) {
        ::close(fd);
        return Error::fromErrno("openfdat", dir.path(), errno);
    }
    while (const dirent* entry = ::readdir(stream.get())) {
        pid_t maker = makerOf(entry->d_name);
        if (maker == 0 || maker == ::getpid()) continue;
        // A run still going owns its temporaries.
        if (::kill(maker, 0) == 0 || errno == EPERM) continue;
        struct stat st;
        if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
        out.emplace_back(entry->d_name);
    }
    std::sort(out.begin(), out.end());
    return {};
}

}  // namespace tarnwick::sys
