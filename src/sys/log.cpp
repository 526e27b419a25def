// The log: placeholders, quoting, dated lines, fatal exits and capture for tests.
#include "sys/log.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "sys/clock.h"
#include "sys/internal.h"

namespace tarnwick::sys {

namespace {

// The logger's one piece of state: where lines go while a test captures them.
LogCapture* capture = nullptr;

// Collects digits lowest first and pushes them out in reverse: 420 in base 8 leaves 4, 4, 6 and
// prints "644". The loop tests at its end so that zero still gives "0". The buffer fits bases 8
// and 10, where a 64-bit value takes at most 22 digits.
void appendUnsigned(std::string& out, unsigned long long value, unsigned base) {
    char digits[32];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % base);
        value /= base;
    } while (value != 0);
    while (n > 0) out.push_back(digits[--n]);
}

}  // namespace

std::string LogArg::plain() const {
    std::string out;
    switch (kind_) {
        case Kind::Text:
            return std::string(text_);
        case Kind::Bool:
            // The constructor for flags stores them in unsigned_ as 0 or 1.
            return unsigned_ ? "true" : "false";
        case Kind::Signed:
            if (signed_ < 0) {
                out.push_back('-');
                // Negated in unsigned arithmetic because the lowest signed value has no positive
                // counterpart; -12 wraps to 2^64 - 12, and subtracting that from zero gives 12.
                appendUnsigned(out, 0ULL - static_cast<unsigned long long>(signed_), 10);
            } else {
                appendUnsigned(out, static_cast<unsigned long long>(signed_), 10);
            }
            return out;
        case Kind::Unsigned:
            appendUnsigned(out, unsigned_, 10);
            return out;
    }
    return out;
}

// Negative numbers print as a sign and a magnitude, not as their bit pattern: -8 gives "-10".
std::string LogArg::octal() const {
    std::string out;
    switch (kind_) {
        case Kind::Signed:
            if (signed_ < 0) {
                out.push_back('-');
                appendUnsigned(out, 0ULL - static_cast<unsigned long long>(signed_), 8);
            } else {
                appendUnsigned(out, static_cast<unsigned long long>(signed_), 8);
            }
            return out;
        case Kind::Unsigned:
            appendUnsigned(out, unsigned_, 8);
            return out;
        default:
            return plain();
    }
}

std::string LogArg::quoted() const {
    return kind_ == Kind::Text ? quote(text_) : plain();
}

// One pass over the pattern, taking a value for each placeholder from left to right. Values left
// over at the end are ignored.
std::string format(std::string_view pattern, std::initializer_list<LogArg> args) {
    std::string out;
    out.reserve(pattern.size() + 32);
    auto next = args.begin();
    for (size_t i = 0; i < pattern.size(); ++i) {
        char c = pattern[i];
        // A percent sign that ends the pattern has no verb after it, so it is copied as text.
        if (c != '%' || i + 1 == pattern.size()) {
            out.push_back(c);
            continue;
        }
        char verb = pattern[++i];
        if (verb == '#' && i + 1 < pattern.size() && pattern[i + 1] == 'v') {
            ++i;
            verb = 'q';
        }
        // Handled before the values are looked at, so "%%" uses none up.
        if (verb == '%') {
            out.push_back('%');
            continue;
        }
        if (next == args.end()) {
            out.push_back('%');
            out.push_back(verb);
            continue;
        }
        const LogArg& arg = *next++;
        switch (verb) {
            case 'o':
                out += arg.octal();
                break;
            case 'q':
                out += arg.quoted();
                break;
            default:
                out += arg.plain();
                break;  // %s, %d, %v
        }
    }
    return out;
}

std::string join(std::initializer_list<LogArg> args) {
    std::string out;
    // A flag rather than a test for empty output: with "" and "a", the separator must still come,
    // giving " a".
    bool first = true;
    for (const LogArg& arg : args) {
        if (!first) out.push_back(' ');
        first = false;
        out += arg.plain();
    }
    return out;
}

void logMessage(std::string_view message) {
    if (capture != nullptr) {
        // text() adds a newline to each line, so one at the end of the message is dropped here.
        if (!message.empty() && message.back() == '\n') message.remove_suffix(1);
        capture->lines_.emplace_back(message);
        return;
    }
    std::string line = formatTime(localNow(), "%Y/%m/%d %H:%M:%S ");
    line.append(message);
    if (line.back() != '\n') line.push_back('\n');
    // A write may take only part of the line, so the loop goes on with the rest. An interrupted
    // call is repeated; after another error the remainder is dropped.
    std::string_view rest = line;
    while (!rest.empty()) {
        ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        rest.remove_prefix(static_cast<size_t>(n));
    }
}

void fatalMessage(std::string_view message) {
    removeInFlight();
    // Without this, a capture still alive would swallow the message, and its owner never gets to
    // read it because the process ends here.
    capture = nullptr;
    logMessage(message);
    std::fflush(stdout);
    ::_exit(kExitFatal);
}

void fatalOutOfMemory() {
    removeInFlight();
    // The line is put together on the stack: the heap is what just ran out.
    char line[64];
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    size_t n = std::strftime(line, sizeof line, "%Y/%m/%d %H:%M:%S ", &local);
    constexpr std::string_view kMessage = "cannot allocate memory\n";
    // With a four-digit year the prefix takes 20 bytes and the message 23, so 43 of the 64 are
    // used. The copy overwrites the terminating NUL; the write below goes by length.
    std::memcpy(line + n, kMessage.data(), kMessage.size());
    for (size_t done = 0, size = n + kMessage.size(); done < size;) {
        ssize_t written = ::write(STDERR_FILENO, line + done, size - done);
        if (written < 0 && errno != EINTR) break;
        if (written > 0) done += static_cast<size_t>(written);
    }
    ::_exit(kExitFatal);
}

// Captures form a stack through previous_, which is set before the body replaces the pointer. They
// must therefore be destroyed in reverse order of their making.
LogCapture::LogCapture() : previous_(capture) {
    capture = this;
}

LogCapture::~LogCapture() {
    capture = previous_;
}

std::string LogCapture::text() const {
    std::string out;
    for (const std::string& line : lines_) out.append(line).push_back('\n');
    return out;
}

}  // namespace tarnwick::sys
