// Strict UTF-8 decoding, the letter and digit classes over the generated tables, white space.
#include "unicode/unicode.h"

#include <algorithm>
#include <cstdint>

#include "unicode/tables.h"

namespace tarnwick::unicode {
namespace {

const Range* findRange(const Range* ranges, std::size_t count, char32_t cp) {
    const Range* end = ranges + count;
    // Finds the first range that starts after cp; as the ranges are sorted and apart, only the one
    // before it can hold cp. If there is none before it, cp lies below the table or the table is
    // empty.
    const Range* it =
        std::upper_bound(ranges, end, cp, [](char32_t c, const Range& r) { return c < r.first; });
    if (it == ranges) return nullptr;
    --it;
    return cp <= it->last ? it : nullptr;
}

}  // namespace

// Returns the bytes used by the character at pos, or 0 if it is malformed or cut off, leaving cp
// unset. pos must be below text.size().
std::size_t decodeUtf8(std::string_view text, std::size_t pos, char32_t& cp) {
    auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    std::uint8_t b0 = byte(pos);
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    std::size_t length;
    char32_t min;
    char32_t value;
    // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2, min = 0x80, value = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3, min = 0x800, value = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4, min = 0x10000, value = b0 & 0x07;
    } else {
        return 0;
    }
    if (text.size() - pos < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        std::uint8_t b = byte(pos + i);
        if ((b & 0xC0) != 0x80) return 0;
        value = (value << 6) | (b & 0x3F);
    }
    // The minimum rejects overlong forms: E0 80 80 decodes to 0, below 0x800.
    if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    cp = value;
    return length;
}

bool isLetter(char32_t cp) {
    // Setting bit 0x20 maps A-Z onto a-z; '@' becomes 0x60 and '[' becomes 0x7B, both just
    // outside.
    if (cp < 0x80) return (cp | 0x20) >= 'a' && (cp | 0x20) <= 'z';
    return findRange(kLetters, kLetterCount, cp) != nullptr;
}

int digitValue(char32_t cp) {
    if (cp < 0x80) return cp >= '0' && cp <= '9' ? static_cast<int>(cp - '0') : -1;
    const Range* range = findRange(kDigits, kDigitCount, cp);
    // Relies on each run starting at a zero digit; a run may hold several sets of ten, so offset
    // 13 is digit 3.
    return range ? static_cast<int>((cp - range->first) % 10) : -1;
}

bool isWhiteSpace(char32_t cp) {
    switch (cp) {
        case '\t':
        case '\n':
        case '\v':
        case '\f':
        case '\r':
        case ' ':
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return cp >= 0x2000 && cp <= 0x200A;
    }
}

std::size_t whiteSpaceAtStart(std::string_view text) {
    if (text.empty()) return 0;
    char32_t cp;
    const std::size_t length = decodeUtf8(text, 0, cp);
    return length != 0 && isWhiteSpace(cp) ? length : 0;
}

// Every white-space character is one to three bytes long and begins with a byte that no other
// character continues with, so the last one to three bytes decode as it or not at all.
std::size_t whiteSpaceAtEnd(std::string_view text) {
    for (std::size_t length = 1; length <= 3 && length <= text.size(); ++length) {
        char32_t cp;
        // The decoded length must reach the end exactly. For 'a' and a stray 0x80, length 2
        // decodes only 'a' and is passed over.
        if (decodeUtf8(text, text.size() - length, cp) == length) {
            return isWhiteSpace(cp) ? length : 0;
        }
    }
    return 0;
}

}  // namespace tarnwick::unicode
