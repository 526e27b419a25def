// Error values and the system's error descriptions in lower case.
#include "sys/error.h"

#include <cstring>

namespace tarnwick::sys {

// The code stays 0, so isNotFound() is false whatever the message says.
Error Error::text(std::string message) {
    Error error;
    error.failed_ = true;
    error.message_ = std::move(message);
    return error;
}

Error Error::fromErrno(std::string_view op, std::string_view path, int code) {
    Error error;
    error.failed_ = true;
    error.code_ = code;
    // The 40 spare bytes cover the space, the colon and space, and a description of up to 37
    // characters; a longer one only makes the string grow.
    error.message_.reserve(op.size() + path.size() + 40);
    error.message_.append(op).append(" ").append(path).append(": ").append(errnoText(code));
    return error;
}

Error Error::fromDescription(std::string_view op, std::string_view path,
                             std::string_view description) {
    Error error;
    error.failed_ = true;
    error.message_.append(op).append(" ").append(path).append(": ").append(description);
    return error;
}

std::string errnoText(int code) {
    // strerrordesc_np gives the English text whatever the locale.
    const char* description = strerrordesc_np(code);
    // The description is null for a number the system does not know: 99999 becomes "errno 99999".
    std::string text = description ? description : "errno " + std::to_string(code);
    for (char& c : text) {
        // Only ASCII capitals change, by arithmetic that no locale affects.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

}  // namespace tarnwick::sys
