// Any text as a mode string: a 32-bit value or invalid, never a crash. A valid text has no sign
// or white space, and its value written back as octal, decimal or hexadecimal reads the same.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "apply/apply.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    std::optional<std::uint32_t> value = tarnwick::apply::parseMode(text);
    if (!value) return 0;
    if (text.find_first_of("+- \t\n\v\f\r") != std::string::npos) std::abort();
    char buffer[3][16];
    std::snprintf(buffer[0], sizeof buffer[0], "0%o", *value);
    std::snprintf(buffer[1], sizeof buffer[1], "%u", *value);
    std::snprintf(buffer[2], sizeof buffer[2], "0x%X", *value);
    for (const char* again : buffer) {
        if (tarnwick::apply::parseMode(again) != value) std::abort();
    }
    mode_t bits = tarnwick::apply::modeBits(*value);
    if ((bits & ~static_cast<mode_t>(07777)) != 0) std::abort();
    return 0;
}
