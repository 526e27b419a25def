#include "backup/contents.h"

#include <cstdint>

namespace tarnwick::backup {

namespace {

// Decodes one UTF-8 character at `text[i]`; returns its length, or 0 when the bytes there are
// not valid UTF-8 (overlong forms, surrogates and values above U+10FFFF included).
std::size_t decode(std::string_view text, std::size_t i, char32_t& out) {
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
    auto continuation = [&](std::size_t k) {
        return i + k < text.size() && (at(k) & 0xC0) == 0x80;
    };
    unsigned char lead = at(0);
    if (lead < 0x80) {
        out = lead;
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        if (!continuation(1)) return 0;
        out = (char32_t(lead & 0x1F) << 6) | (at(1) & 0x3F);
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (!continuation(1) || !continuation(2)) return 0;
        out = (char32_t(lead & 0x0F) << 12) | (char32_t(at(1) & 0x3F) << 6) | (at(2) & 0x3F);
        if (out < 0x800 || (out >= 0xD800 && out <= 0xDFFF)) return 0;
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (!continuation(1) || !continuation(2) || !continuation(3)) return 0;
        out = (char32_t(lead & 0x07) << 18) | (char32_t(at(1) & 0x3F) << 12) |
              (char32_t(at(2) & 0x3F) << 6) | (at(3) & 0x3F);
        if (out < 0x10000 || out > 0x10FFFF) return 0;
        return 4;
    }
    return 0;
}

bool printableInBlock(char32_t c) {
    if (c == '\t' || c == '\n') return true;
    if (c >= 0x20 && c <= 0x7E) return true;
    if (c >= 0xA0 && c <= 0xD7FF) return true;
    return c >= 0xE000 && c <= 0xFFFD && c != 0xFEFF;
}

}  // namespace

bool storedAsLiteralBlock(std::string_view text) {
    if (text.find('\n') == std::string_view::npos || text.back() == ' ') return false;
    bool afterSpace = false;
    for (std::size_t i = 0; i < text.size();) {
        unsigned char byte = static_cast<unsigned char>(text[i]);
        char32_t c = byte;
        std::size_t length = 1;
        if (byte >= 0x80) {
            length = decode(text, i, c);
            if (length == 0) return false;
        }
        if (!printableInBlock(c)) return false;
        // Carriage return and NEL are already excluded as non-printable.
        bool lineBreak = c == '\n' || c == 0x2028 || c == 0x2029;
        if (lineBreak && afterSpace) return false;
        afterSpace = c == ' ';
        i += length;
    }
    return true;
}

void applyLeadingBlankLineRule(std::string& contents) {
    std::size_t run = 0;
    while (run < contents.size()) {
        char c = contents[run];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f') break;
        ++run;
    }
    if (run == 0) return;
    std::size_t lastLineFeed = contents.rfind('\n', run - 1);
    if (lastLineFeed == std::string::npos) return;
    contents.replace(0, lastLineFeed + 1, "\n\n");
}

bool isYAMLName(std::string_view path) {
    std::size_t slash = path.rfind('/');
    std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
    return base.ends_with(".yaml") || base.ends_with(".yml");
}

}  // namespace tarnwick::backup
