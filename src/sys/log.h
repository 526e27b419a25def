// The log: dated lines on standard error, the placeholders and quoting of their texts, the
// fatal exit and the tool's exit statuses, and capturing lines in unit tests. Callers use
// log, logf, fatal, fatalf, fatalOutOfMemory, format, join, the ExitStatus values and
// LogCapture; %q quotes as shown.h's quote does.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "sys/error.h"
#include "sys/shown.h"

namespace tarnwick::sys {

// One value for a log line or a format placeholder.
class LogArg {
  public:
    LogArg(std::string_view text) : kind_(Kind::Text), text_(text) {}
    LogArg(const std::string& text) : kind_(Kind::Text), text_(text) {}
    LogArg(const char* text) : kind_(Kind::Text), text_(text) {}
    LogArg(const Error& error) : kind_(Kind::Text), text_(error.message()) {}
    LogArg(bool flag) : kind_(Kind::Bool), unsigned_(flag) {}
    LogArg(int value) : kind_(Kind::Signed), signed_(value) {}
    LogArg(long value) : kind_(Kind::Signed), signed_(value) {}
    LogArg(long long value) : kind_(Kind::Signed), signed_(value) {}
    LogArg(unsigned value) : kind_(Kind::Unsigned), unsigned_(value) {}
    LogArg(unsigned long value) : kind_(Kind::Unsigned), unsigned_(value) {}
    LogArg(unsigned long long value) : kind_(Kind::Unsigned), unsigned_(value) {}

    // The plain form: a text unchanged, a flag as true or false, a number in decimal.
    std::string plain() const;
    // A number in octal digits without prefix (%o); texts as in plain().
    std::string octal() const;
    // A text in double quotes with escapes (%q, %#v).
    std::string quoted() const;

  private:
    enum class Kind { Text, Bool, Signed, Unsigned };
    Kind kind_;
    std::string_view text_;
    long long signed_ = 0;
    unsigned long long unsigned_ = 0;
};

// Fills %s, %d, %o, %v, %q and %#v with the values in order; "%%" is a percent sign.
std::string format(std::string_view pattern, std::initializer_list<LogArg> args);

// The values in their plain form, neighbours separated by exactly one space.
std::string join(std::initializer_list<LogArg> args);

// Writes one log line: "YYYY/MM/DD HH:MM:SS message", and a newline unless the message
// already ends with one.
void logMessage(std::string_view message);

template <class... Args>
void log(const Args&... args) {
    logMessage(join({LogArg(args)...}));
}
template <class... Args>
void logf(std::string_view pattern, const Args&... args) {
    logMessage(format(pattern, {LogArg(args)...}));
}

// The tool's exit statuses: a run that finished (also after help or with no mode), a fatal
// error (a source document that does not load included), a mistake in the options, and a
// preview of apply that found changes to make.
enum ExitStatus : int { kExitDone = 0, kExitFatal = 1, kExitUsage = 2, kExitChanges = 3 };

// Logs the message and ends the process at once with kExitFatal. A temporary file of a
// replacement in flight is removed first.
[[noreturn]] void fatalMessage(std::string_view message);

// The same for a failed allocation: logs "cannot allocate memory" without allocating.
[[noreturn]] void fatalOutOfMemory();

template <class... Args>
[[noreturn]] void fatal(const Args&... args) {
    fatalMessage(join({LogArg(args)...}));
}
template <class... Args>
[[noreturn]] void fatalf(std::string_view pattern, const Args&... args) {
    fatalMessage(format(pattern, {LogArg(args)...}));
}

// While alive, log lines (without their date prefix) go to `lines` instead of standard error.
// For unit tests; fatal messages still go to standard error.
class LogCapture {
  public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    const std::vector<std::string>& lines() const { return lines_; }
    // All lines, each followed by a newline.
    std::string text() const;

  private:
    friend void logMessage(std::string_view);
    std::vector<std::string> lines_;
    LogCapture* previous_;
};

}  // namespace tarnwick::sys
