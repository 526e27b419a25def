// Showing what others wrote: quoted paths for the log, escaped contents for the terminal.
#include "sys/shown.h"

#include "unicode/unicode.h"

namespace tarnwick::sys {

namespace {

// Turns text of unknown content into a form where control characters and broken UTF-8 appear as
// visible escapes. Two tests decide what is escaped: the wide isPrintableRune serves quote, and
// through it shownPath, while the narrower escapedControl is shared by holdsControls and
// shownText, which have to agree on it. The loops walk the text with decodeUtf8, where a length of
// 0 means that no valid sequence starts at that byte. No state is kept between calls.
bool isPrintableRune(char32_t r) {
    // The middle range takes in DEL, the C1 controls and the no-break space; U+00AD is the soft
    // hyphen.
    if (r < 0x20 || (r >= 0x7F && r <= 0xA0) || r == 0xAD) return false;
    if (r >= 0x2000 && r <= 0x200F) return false;  // spaces other than U+0020, zero-width marks
    if (r >= 0x2028 && r <= 0x202F) return false;  // line/paragraph separators, embedding marks
    if (r >= 0x205F && r <= 0x206F) return false;
    if (r == 0x1680 || r == 0x180E || r == 0x3000 || r == 0xFEFF) return false;
    if (r >= 0xE000 && r <= 0xF8FF) return false;  // private use
    if (r >= 0xFFF9 && r <= 0xFFFB) return false;
    if (r == 0xFFFE || r == 0xFFFF) return false;
    if (r >= 0xF0000) return false;  // private use planes
    // Whatever is not listed above counts as printable, unassigned code points included.
    return true;
}

// Writes exactly `digits` digits, highest first, and drops any higher bits: 0x1b with 2 digits
// shifts by 4 for "1", then by 0 for "b".
void appendHex(std::string& out, char32_t value, int digits) {
    static const char hex[] = "0123456789abcdef";
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
        out.push_back(hex[(value >> shift) & 0xF]);
}

// The control characters that shownText escapes.
bool escapedControl(char32_t r) {
    return (r < 0x20 && r != '\t' && r != '\n') || (r >= 0x7F && r <= 0x9F);
}

}  // namespace

std::string quote(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    for (size_t i = 0; i < text.size();) {
        char32_t rune = 0;
        size_t length = unicode::decodeUtf8(text, i, rune);
        if (length == 0) {
            // Only one byte is consumed, and decoding starts again at the next, so the cut
            // sequence E2 9C becomes \xe2\x9c.
            out += "\\x";
            appendHex(out, static_cast<unsigned char>(text[i]), 2);
            ++i;
            continue;
        }
        switch (rune) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\a':
                out += "\\a";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\v':
                out += "\\v";
                break;
            default:
                if (isPrintableRune(rune)) {
                    out.append(text.substr(i, length));
                } else if (rune < 0x80) {
                    out += "\\x";
                    appendHex(out, rune, 2);
                } else if (rune < 0x10000) {
                    out += "\\u";
                    appendHex(out, rune, 4);
                } else {
                    out += "\\U";
                    appendHex(out, rune, 8);
                }
        }
        i += length;
    }
    out.push_back('"');
    return out;
}

// Lets quote() decide: if it added nothing but the two outer quotes, the path is returned bare.
// "/tmp/a", a line feed and "b" are 8 bytes but quote to 11 rather than 10, so the quoted form is
// returned. An empty path stays empty.
std::string shownPath(std::string_view path) {
    std::string quoted = quote(path);
    if (quoted.size() == path.size() + 2 && quoted.compare(1, path.size(), path) == 0) {
        return std::string(path);
    }
    return quoted;
}

// Stops at the first hit. A backslash does not count, although shownText would double it, so a
// false result does not mean that shownText would leave the text unchanged.
bool holdsControls(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            if (escapedControl(byte)) return true;
            ++i;
            continue;
        }
        char32_t rune = 0;
        const std::size_t length = unicode::decodeUtf8(text, i, rune);
        // A C1 control takes two bytes in UTF-8, so it is found only after decoding: C2 9B is
        // U+009B.
        if (length == 0 || escapedControl(rune)) return true;
        i += length;
    }
    return false;
}

std::string shownText(std::string_view text) {
    std::string out;
    // Room for a few escapes; the string grows by itself if there are more.
    out.reserve(text.size() + text.size() / 8);
    auto escape = [&out](std::string_view bytes) {
        for (char c : bytes) {
            out += "\\x";
            appendHex(out, static_cast<unsigned char>(c), 2);
        }
    };
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            if (byte == '\\') {
                // Without the doubling, a literal \x1b in the contents could not be told from an
                // escaped ESC byte.
                out += "\\\\";
            } else if (escapedControl(byte)) {
                escape(text.substr(i, 1));
            } else {
                out.push_back(text[i]);
            }
            ++i;
            continue;
        }
        char32_t rune = 0;
        std::size_t length = unicode::decodeUtf8(text, i, rune);
        if (length == 0) {
            escape(text.substr(i, 1));
            // Makes the shared step at the end of the loop move past just the bad byte.
            length = 1;
        } else if (escapedControl(rune)) {
            // Escaped byte by byte, not as a code point like in quote(), so that the original
            // bytes can be read back: U+009B gives \xc2\x9b.
            escape(text.substr(i, length));
        } else {
            out.append(text.substr(i, length));
        }
        i += length;
    }
    return out;
}

}  // namespace tarnwick::sys
