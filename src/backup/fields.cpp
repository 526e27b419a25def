#include "backup/fields.h"

namespace tarnwick::backup {

std::size_t whiteSpaceAt(std::string_view text) {
    if (text.empty()) return 0;
    auto byte = [&](std::size_t i) {
        return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u;
    };
    unsigned char first = byte(0);
    switch (first) {
        case '\t':
        case '\n':
        case '\v':
        case '\f':
        case '\r':
        case ' ':
            return 1;
        case 0xC2:  // U+0085, U+00A0
            return byte(1) == 0x85 || byte(1) == 0xA0 ? 2 : 0;
        case 0xE1:  // U+1680
            return byte(1) == 0x9A && byte(2) == 0x80 ? 3 : 0;
        case 0xE2:
            if (byte(1) == 0x80) {
                unsigned char third = byte(2);
                // U+2000 to U+200A, U+2028, U+2029, U+202F
                if ((third >= 0x80 && third <= 0x8A) || third == 0xA8 || third == 0xA9 ||
                    third == 0xAF) {
                    return 3;
                }
                return 0;
            }
            return byte(1) == 0x81 && byte(2) == 0x9F ? 3 : 0;  // U+205F
        case 0xE3:                                              // U+3000
            return byte(1) == 0x80 && byte(2) == 0x80 ? 3 : 0;
        default:
            return 0;
    }
}

// Matching the encoded white-space characters byte by byte is the same as decoding first: none
// of them begins with a continuation byte, so a match never starts inside another character.
std::vector<std::string_view> splitFields(std::string_view text) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    bool inField = false;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t space = whiteSpaceAt(text.substr(i));
        if (space == 0) {
            if (!inField) start = i;
            inField = true;
            ++i;
            continue;
        }
        if (inField) fields.push_back(text.substr(start, i - start));
        inField = false;
        i += space;
    }
    if (inField) fields.push_back(text.substr(start));
    return fields;
}

}  // namespace tarnwick::backup
