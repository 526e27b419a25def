// The local clock.
#include "sys/clock.h"

namespace tarnwick::sys {

// Turns the system clock into local calendar fields and formats such fields as text.
std::tm localNow() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

std::string formatTime(const std::tm& time, const char* pattern) {
    char buffer[128];
    // Text too long for the buffer gives 0, hence an empty string.
    size_t n = std::strftime(buffer, sizeof buffer, pattern, &time);
    return std::string(buffer, n);
}

}  // namespace tarnwick::sys
