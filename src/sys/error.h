// Error values: what every operation of tarnwick returns, empty on success. Callers use Error
// and errnoText.
#pragma once

#include <cerrno>
#include <string>
#include <string_view>

namespace tarnwick::sys {

// Empty on success; otherwise a message text and, for a failed system call, its errno.
class [[nodiscard]] Error {
  public:
    Error() = default;
    // An error with a message of its own (no system call behind it).
    static Error text(std::string message);
    // "OP PATH: description", the description being the system's text in lower case.
    static Error fromErrno(std::string_view op, std::string_view path, int code);
    // "OP PATH: description" for a failure that no errno names; code() is 0.
    static Error fromDescription(std::string_view op, std::string_view path,
                                 std::string_view description);

    bool failed() const { return failed_; }
    explicit operator bool() const { return failed_; }
    const std::string& message() const { return message_; }
    int code() const { return code_; }
    // Missing means ENOENT and nothing else.
    bool isNotFound() const { return code_ == ENOENT; }

  private:
    bool failed_ = false;
    int code_ = 0;
    std::string message_;
};

// The system's description of an errno value in lower case ("no such file or directory").
std::string errnoText(int code);

}  // namespace tarnwick::sys
