// Mode strings: the document's text form of a mode, and the bits it stands for.
#include <sys/stat.h>

#include "apply/apply.h"
#include "sys/log.h"

namespace tarnwick::apply {

namespace {

int digitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return 99;
}

}  // namespace

std::optional<std::uint32_t> parseMode(std::string_view text) {
    if (text.empty()) return std::nullopt;
    unsigned base = 10;
    // Whether the character before is a digit or a prefix, which an "_" may follow.
    bool afterDigit = false;
    if (text[0] == '0') {
        char second = text.size() >= 3 ? static_cast<char>(text[1] | 0x20) : '\0';
        base = second == 'x' ? 16 : second == 'o' ? 8 : second == 'b' ? 2 : 0;
        if (base != 0) {
            text.remove_prefix(2);
        } else {
            base = 8;  // the leading "0" is itself an octal digit
            text.remove_prefix(1);
        }
        afterDigit = true;
    }

    std::uint64_t value = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '_') {
            bool digitFollows = i + 1 < text.size() && text[i + 1] != '_';
            if (!afterDigit || !digitFollows) return std::nullopt;
            afterDigit = false;
            continue;
        }
        unsigned digit = static_cast<unsigned>(digitValue(text[i]));
        if (digit >= base) return std::nullopt;
        value = value * base + digit;
        if (value > UINT32_MAX) return std::nullopt;
        afterDigit = true;
    }
    return static_cast<std::uint32_t>(value);
}

mode_t modeBits(std::uint32_t word) {
    mode_t bits = word & 0777;
    if (word & (1u << 23)) bits |= S_ISUID;
    if (word & (1u << 22)) bits |= S_ISGID;
    if (word & (1u << 20)) bits |= S_ISVTX;
    return bits;
}

std::string octalMode(mode_t mode) {
    std::string digits = sys::format("%o", {static_cast<unsigned>(mode)});
    return std::string(digits.size() < 4 ? 4 - digits.size() : 0, '0') + digits;
}

}  // namespace tarnwick::apply
