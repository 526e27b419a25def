// Temporary files in flight: their names, the registry that a fatal error or an interruption
// empties, the handlers of those interruptions, and the leftovers of killed runs.
#include "sys/temporaries.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <csignal>
#include <cstdint>
#include <deque>
#include <memory>

#include "sys/internal.h"

namespace tarnwick::sys {

namespace {

// Process state, like the logger's: the temporary files that a fatal error or an interruption
// must still remove, one slot each (an empty name is a free slot). It changes only while the
// interruptions are held off (InterruptionsHeld), so that the handler, which only reads it,
// never sees it half-changed.
// A temporary is found by its directory's descriptor, or by its directory's path once that
// descriptor may be closed; its name is kept as its two numbers, so that a host's files in
// flight cost a few bytes each and no allocation. A deque: a host's worth of files in flight
// never needs its room twice while it grows. The free slots are chained through their `random`
// fields, from `firstFree`.
struct InFlight {
    const std::string* directory = nullptr;
    int dirFd = -1;
    pid_t pid = 0;  // 0: a free slot
    std::uint32_t random = 0;
};
constexpr std::uint32_t kNoSlot = UINT32_MAX;
std::deque<InFlight>& temporaries() {
    static auto* slots = new std::deque<InFlight>();  // never destroyed: a handler may run
    return *slots;
}
std::uint32_t firstFree = kNoSlot;

constexpr int kInterruptions[] = {SIGINT, SIGTERM, SIGHUP};

// Set while the registry changes (a count: changes may nest), and the interruption that came
// meanwhile. The handler only reads the registry when no change is under way; otherwise it
// leaves the interruption to the end of the change. Holding the interruptions off this way
// costs no system call, where masking them costs two per change: three changes per file add
// up over a host's files.
volatile std::sig_atomic_t changing = 0;
volatile std::sig_atomic_t putOff = 0;

// Removes what is in flight and ends the process by `signal`, as it would have ended it.
void endBy(int signal) {
    removeInFlight();
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    ::sigaction(signal, &fallback, nullptr);
    // In the handler the signal is still blocked and ends the process as the handler returns;
    // after a change it ends it at once.
    ::raise(signal);
}

void onInterruption(int signal) {
    if (changing > 0) {
        putOff = signal;
        return;
    }
    endBy(signal);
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
    changing = changing + 1;
    // The registry is not touched before the handler can see the count.
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

InterruptionsHeld::~InterruptionsHeld() {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    changing = changing - 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (changing == 0 && putOff != 0) endBy(putOff);
}

void removeInFlight() {
    for (const InFlight& file : temporaries()) {
        if (file.pid == 0) continue;
        const TemporaryName::Text name = TemporaryName{file.pid, file.random}.text();
        if (file.directory == nullptr) {
            ::unlinkat(file.dirFd, name.c_str(), 0);
            continue;
        }
        // The path is put together on the stack: nothing here may allocate.
        std::array<char, PATH_MAX> path;
        const std::string& dir = *file.directory;
        const std::string_view base(name.c_str());
        const size_t slash = dir.empty() || dir.back() == '/' ? 0 : 1;
        if (dir.size() + slash + base.size() >= path.size()) continue;
        char* end = std::copy(dir.begin(), dir.end(), path.begin());
        if (slash != 0) *end++ = '/';
        end = std::copy(base.begin(), base.end(), end);
        *end = '\0';
        ::unlinkat(AT_FDCWD, path.data(), 0);
    }
}

size_t registerTemporary(int dirFd, TemporaryName name) {
    std::deque<InFlight>& slots = temporaries();
    const InFlight file{nullptr, dirFd, name.Pid, name.Random};
    if (firstFree == kNoSlot) {
        slots.push_back(file);
        return slots.size() - 1;
    }
    const size_t slot = firstFree;
    firstFree = slots[slot].random;
    slots[slot] = file;
    return slot;
}

void forgetTemporary(size_t slot) {
    InterruptionsHeld held;
    InFlight& file = temporaries()[slot];
    file = {nullptr, -1, 0, firstFree};
    firstFree = static_cast<std::uint32_t>(slot);
}

TemporaryName temporaryNameOf(size_t slot) {
    const InFlight& file = temporaries()[slot];
    return {file.pid, file.random};
}

void moveTemporary(size_t slot, const std::string& directory) {
    InterruptionsHeld held;
    InFlight& file = temporaries()[slot];
    file.dirFd = AT_FDCWD;
    file.directory = &directory;
}

TemporaryName::Text TemporaryName::text() const {
    // By hand rather than by snprintf: a signal handler calls it.
    Text out{};
    char* at = std::copy(kPrefix.begin(), kPrefix.end(), out.Chars.begin());
    std::array<char, 12> digits;
    size_t count = 0;
    for (auto pid = static_cast<unsigned>(Pid); count == 0 || pid != 0; pid /= 10) {
        digits[count++] = static_cast<char>('0' + pid % 10);
    }
    while (count > 0) *at++ = digits[--count];
    *at++ = '-';
    for (int shift = 28; shift >= 0; shift -= 4)
        *at++ = "0123456789abcdef"[(Random >> shift) & 0xf];
    *at = '\0';
    return out;
}

namespace {

// What names the temporaries: the process's id, and random bytes drawn many names at a time, so
// that a name costs no system call. A child made by fork draws its own.
struct NameSource {
    pid_t pid = 0;
    std::array<unsigned char, 256> pool{};
    size_t used = 0;
    unsigned counter = 0;
};
NameSource& nameSource() {
    static NameSource source;
    static const bool watched = [] {
        ::pthread_atfork(nullptr, nullptr, [] { nameSource().pid = 0; });
        return true;
    }();
    static_cast<void>(watched);
    if (source.pid == 0) {
        source.pid = ::getpid();
        source.used = source.pool.size();
    }
    return source;
}

}  // namespace

TemporaryName temporaryName() {
    NameSource& source = nameSource();
    unsigned char bytes[4] = {};
    if (source.used + sizeof bytes > source.pool.size()) {
        if (::getrandom(source.pool.data(), source.pool.size(), GRND_NONBLOCK) ==
            static_cast<ssize_t>(source.pool.size())) {
            source.used = 0;
        }
    }
    if (source.used + sizeof bytes <= source.pool.size()) {
        std::copy_n(source.pool.begin() + static_cast<std::ptrdiff_t>(source.used), sizeof bytes,
                    bytes);
        source.used += sizeof bytes;
    } else {
        unsigned value = static_cast<unsigned>(source.pid) * 2654435761u + ++source.counter;
        for (unsigned char& byte : bytes) {
            byte = static_cast<unsigned char>(value);
            value >>= 8;
        }
    }
    std::uint32_t random = 0;
    for (unsigned char byte : bytes) random = random << 8 | byte;
    return {source.pid, random};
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
