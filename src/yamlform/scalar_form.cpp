// The written form of each scalar: a text in the style chosen for it (plain, single-quoted,
// double-quoted, literal block, base64 for bytes that are not UTF-8), numbers, booleans, null
// and timestamps.
#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "unicode/unicode.h"
#include "yamlform/scalar_form.h"

namespace tarnwick::yamlform {
namespace {

using unicode::decodeUtf8;

// The length of the line break at `pos` that ends a line of a block or a quoted text (LF, LS,
// PS; CR and NEL never reach these forms unescaped), or 0.
std::size_t breakLength(std::string_view text, std::size_t pos) {
    if (text[pos] == '\n') return 1;
    if (static_cast<unsigned char>(text[pos]) == 0xE2 && pos + 2 < text.size() &&
        static_cast<unsigned char>(text[pos + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[pos + 2]) == 0xA8 ||
         static_cast<unsigned char>(text[pos + 2]) == 0xA9)) {
        return 3;
    }
    return 0;
}

// The final line breaks of a block: 0, 1, or 2 for two or more.
int finalBreaks(std::string_view text) {
    int count = 0;
    std::size_t end = text.size();
    while (count < 2 && end > 0) {
        std::size_t length = 0;
        if (text[end - 1] == '\n') {
            length = 1;
        } else if (end >= 3 && breakLength(text, end - 3) == 3) {
            length = 3;
        }
        if (length == 0) break;
        end -= length;
        ++count;
    }
    return count;
}

// The header of a literal block: "|", the indentation digit when the first line cannot show
// the indentation, and the chomping indicator. A leading line break of the text itself ends
// the header line; otherwise a line break of its own does.
void appendBlockHeader(std::string& out, std::string_view text, BlockPlace place) {
    out += '|';
    const bool leadingBreak = breakLength(text, 0) != 0;
    if (text.front() == ' ' || text.front() == '\t' || leadingBreak) {
        out += static_cast<char>('0' + place.digit);
    }
    const int breaks = finalBreaks(text);
    if (breaks == 0) {
        out += '-';
    } else if (breaks == 2 || text.size() == breakLength(text, 0)) {
        out += '+';
    }
    if (!leadingBreak) out += '\n';
}

// A literal block whose lines may also end in LS or PS.
bool appendLiteral(std::string& out, std::string_view text, BlockPlace place) {
    appendBlockHeader(out, text, place);
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t line = pos;
        while (line < text.size() && breakLength(text, line) == 0) ++line;
        if (line > pos) out.append(static_cast<std::size_t>(place.column), ' ');
        if (line < text.size()) line += breakLength(text, line);
        out.append(text.substr(pos, line - pos));
        pos = line;
    }
    if (finalBreaks(text) == 0) out += '\n';
    return true;
}

// The index of the first line feed among the eight bytes at `bytes`, or 8 when there is none.
// The bytes are looked at as one word: a byte that equals a line feed becomes zero, and the
// lowest zero byte sets its top bit in `zeros` (bytes above it may too, falsely, which is why
// only the lowest counts and the word is read in memory order from its low end).
unsigned firstLineFeed(const char* bytes) {
    constexpr std::uint64_t kOnes = 0x0101010101010101u;
    constexpr std::uint64_t kTops = 0x8080808080808080u;
    std::uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    const std::uint64_t x = word ^ (kOnes * '\n');
    const std::uint64_t zeros = (x - kOnes) & ~x & kTops;
    return static_cast<unsigned>(std::countr_zero(zeros)) / 8;
}

// A literal block whose lines all end in LF: the bulk of a document. The text is copied eight
// bytes at a time into a small buffer that stays in the cache, indentation put in after each
// line feed that a non-empty line follows, and the buffer appended to the output whenever it
// fills, so that the output, many megabytes for a large document, is written once.
bool appendLiteralLines(std::string& out, std::string_view text, BlockPlace place) {
    const std::size_t column = static_cast<std::size_t>(place.column);
    char buffer[32 * 1024];
    if (column > sizeof buffer / 2) return appendLiteral(out, text, place);
    appendBlockHeader(out, text, place);
    char* to = buffer;
    const char* from = text.data();
    const char* const end = from + text.size();
    // Indentation of up to 32 columns is put in as one fixed-size copy, most of a line's cost
    // otherwise; what it writes past the column is overwritten by what follows.
    static constexpr char kSpaces[32] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                         ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                         ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    const std::size_t indentRoom = std::max(column, sizeof kSpaces);
    auto indentNonEmptyLine = [&] {
        if (from == end || *from == '\n') return;
        if (column <= sizeof kSpaces) {
            std::memcpy(to, kSpaces, sizeof kSpaces);
        } else {
            std::memset(to, ' ', column);
        }
        to += column;
    };
    // One step writes at most 8 bytes and an indentation.
    auto makeRoom = [&] {
        if (static_cast<std::size_t>(buffer + sizeof buffer - to) < 8 + indentRoom) {
            out.append(buffer, static_cast<std::size_t>(to - buffer));
            to = buffer;
        }
    };
    indentNonEmptyLine();
    while (end - from >= 8) {
        makeRoom();
        std::memcpy(to, from, 8);
        const unsigned feed = firstLineFeed(from);
        if (feed == 8) {
            to += 8;
            from += 8;
            continue;
        }
        to += feed + 1;
        from += feed + 1;
        indentNonEmptyLine();
    }
    while (from < end) {
        makeRoom();
        const char c = *from++;
        *to++ = c;
        if (c == '\n') indentNonEmptyLine();
    }
    out.append(buffer, static_cast<std::size_t>(to - buffer));
    if (text.back() != '\n') out += '\n';
    return true;
}

void appendSingleQuoted(std::string& out, std::string_view text, BlockPlace place) {
    out += '\'';
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (std::size_t length = breakLength(text, pos)) {
            // Only LS and PS get here; the line after one starts indented like block content.
            out.append(text.substr(pos, length));
            pos += length;
            if (pos < text.size() && breakLength(text, pos) == 0) {
                out.append(static_cast<std::size_t>(place.column), ' ');
            }
            continue;
        }
        if (text[pos] == '\'') out += '\'';
        out += text[pos++];
    }
    out += '\'';
}

void appendHex(std::string& out, char prefix, char32_t cp, int digits) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += '\\';
    out += prefix;
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(cp >> shift) & 0xF];
}

void appendEscape(std::string& out, char32_t cp) {
    char letter = 0;
    switch (cp) {
        case 0x00:
            letter = '0';
            break;
        case 0x07:
            letter = 'a';
            break;
        case 0x08:
            letter = 'b';
            break;
        case 0x09:
            letter = 't';
            break;
        case 0x0A:
            letter = 'n';
            break;
        case 0x0B:
            letter = 'v';
            break;
        case 0x0C:
            letter = 'f';
            break;
        case 0x0D:
            letter = 'r';
            break;
        case 0x1B:
            letter = 'e';
            break;
        case '"':
            letter = '"';
            break;
        case '\\':
            letter = '\\';
            break;
        case kNel:
            letter = 'N';
            break;
        case kLineSeparator:
            letter = 'L';
            break;
        case kParagraphSeparator:
            letter = 'P';
            break;
        default:
            break;
    }
    if (letter != 0) {
        out += '\\';
        out += letter;
    } else if (cp <= 0xFF) {
        appendHex(out, 'x', cp, 2);
    } else if (cp <= 0xFFFF) {
        appendHex(out, 'u', cp, 4);
    } else {
        appendHex(out, 'U', cp, 8);
    }
}

void appendDoubleQuoted(std::string& out, std::string_view text) {
    out += '"';
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t run = pos;
        while (run < text.size()) {
            unsigned char c = static_cast<unsigned char>(text[run]);
            if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') break;
            ++run;
        }
        out.append(text.substr(pos, run - pos));
        pos = run;
        if (pos == text.size()) break;
        char32_t cp;
        std::size_t length = decodeUtf8(text, pos, cp);
        if (length == 0) length = 1, cp = static_cast<unsigned char>(text[pos]);
        if (isPrintable(cp) && !isBreak(cp) && cp != '"' && cp != '\\') {
            out.append(text.substr(pos, length));
        } else {
            appendEscape(out, cp);
        }
        pos += length;
    }
    out += '"';
}

bool appendBinary(std::string& out, std::string_view bytes, BlockPlace place) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string encoded;
    encoded.reserve(base64Length(bytes.size()));
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t group = static_cast<unsigned char>(bytes[i]) << 16 |
                              static_cast<unsigned char>(bytes[i + 1]) << 8 |
                              static_cast<unsigned char>(bytes[i + 2]);
        for (int shift = 18; shift >= 0; shift -= 6) encoded += kAlphabet[(group >> shift) & 63];
    }
    if (std::size_t rest = bytes.size() - i) {
        std::uint32_t group = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2) group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        encoded += kAlphabet[(group >> 18) & 63];
        encoded += kAlphabet[(group >> 12) & 63];
        encoded += rest == 2 ? kAlphabet[(group >> 6) & 63] : '=';
        encoded += '=';
    }
    out += "!!binary ";
    constexpr std::size_t kLine = 70;
    if (encoded.size() < kLine) {
        out += encoded;
        return false;
    }
    out += "|\n";
    for (std::size_t pos = 0; pos < encoded.size(); pos += kLine) {
        out.append(static_cast<std::size_t>(place.column), ' ');
        out.append(encoded, pos, kLine);
        out += '\n';
    }
    return true;
}

template <class Number>
void appendNumber(std::string& out, Number number) {
    char buffer[32];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
    out.append(buffer, result.ptr);
}

void appendDigits(std::string& out, unsigned value, int width) {
    char buffer[16];
    int length = 0;
    do {
        buffer[length++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0 || length < width);
    while (length > 0) out += buffer[--length];
}

// Year, month and day of a count of days since 1970-01-01 (proleptic Gregorian calendar).
void civilFromDays(std::int64_t days, std::int64_t& year, unsigned& month, unsigned& day) {
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned dayOfEra = static_cast<unsigned>(days - era * 146097);
    const unsigned yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned shiftedMonth = (5 * dayOfYear + 2) / 153;
    day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
    month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
    year = static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0);
}
}  // namespace

bool appendText(std::string& out, std::string_view text, BlockPlace place) {
    return appendText(out, text, analyzeText(text), place);
}

bool appendText(std::string& out, std::string_view text, const TextAnalysis& analysis,
                BlockPlace place) {
    switch (analysis.style) {
        case TextStyle::Plain:
            out += text;
            return false;
        case TextStyle::SingleQuoted:
            appendSingleQuoted(out, text, place);
            return false;
        case TextStyle::DoubleQuoted:
            appendDoubleQuoted(out, text);
            return false;
        case TextStyle::Literal:
            return analysis.wideBreak ? appendLiteral(out, text, place)
                                      : appendLiteralLines(out, text, place);
        case TextStyle::Binary:
            return appendBinary(out, text, place);
    }
    return false;
}

bool appendScalar(std::string& out, const Value& scalar, BlockPlace place) {
    switch (scalar.kind()) {
        case Value::Kind::Null:
            out += "null";
            return false;
        case Value::Kind::Bool:
            out += scalar.asBool() ? "true" : "false";
            return false;
        case Value::Kind::Int:
            appendNumber(out, scalar.asInt());
            return false;
        case Value::Kind::Uint:
            appendNumber(out, scalar.asUint());
            return false;
        case Value::Kind::Float:
            appendFloat(out, scalar.asFloat());
            return false;
        case Value::Kind::Timestamp:
            appendTimestamp(out, scalar.asTimestamp());
            return false;
        case Value::Kind::Text:
            return appendText(out, scalar.asText(), place);
        case Value::Kind::Sequence:
        case Value::Kind::Mapping:
            break;
    }
    return false;
}
void appendFloat(std::string& out, double number) {
    if (std::isnan(number)) {
        out += ".nan";
        return;
    }
    if (std::isinf(number)) {
        out += number > 0 ? ".inf" : "-.inf";
        return;
    }
    // The shortest digits that read back as the same double, as d.ddde±XX.
    char buffer[64];
    const char* end =
        std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::scientific).ptr;
    const char* e = static_cast<const char*>(std::memchr(buffer, 'e', end - buffer));
    int exponent = 0;
    std::from_chars(e + 1 + (e[1] == '+' ? 1 : 0), end, exponent);
    if (exponent < -4 || exponent > 5) {
        out.append(buffer, static_cast<std::size_t>(end - buffer));
        return;
    }
    std::string_view mantissa(buffer, e - buffer);
    if (mantissa.front() == '-') {
        out += '-';
        mantissa.remove_prefix(1);
    }
    std::string digits;
    for (char c : mantissa)
        if (c != '.') digits += c;
    if (exponent < 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out += digits;
        return;
    }
    const std::size_t whole = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= whole) {
        out += digits;
        out.append(whole - digits.size(), '0');
    } else {
        out.append(digits, 0, whole);
        out += '.';
        out.append(digits, whole);
    }
}

void appendTimestamp(std::string& out, const Timestamp& time) {
    const std::int64_t local = time.seconds + (time.utc ? 0 : time.offsetSeconds);
    std::int64_t days = local / 86400, secondOfDay = local % 86400;
    if (secondOfDay < 0) secondOfDay += 86400, --days;
    std::int64_t year;
    unsigned month, day;
    civilFromDays(days, year, month, day);
    if (year < 0) out += '-';
    appendDigits(out, static_cast<unsigned>(year < 0 ? -year : year), 4);
    out += '-';
    appendDigits(out, month, 2);
    out += '-';
    appendDigits(out, day, 2);
    out += 'T';
    appendDigits(out, static_cast<unsigned>(secondOfDay / 3600), 2);
    out += ':';
    appendDigits(out, static_cast<unsigned>(secondOfDay / 60 % 60), 2);
    out += ':';
    appendDigits(out, static_cast<unsigned>(secondOfDay % 60), 2);
    if (time.nanos != 0) {
        std::string fraction;
        appendDigits(fraction, time.nanos, 9);
        fraction.erase(fraction.find_last_not_of('0') + 1);
        out += '.';
        out += fraction;
    }
    if (time.utc || time.offsetSeconds == 0) {
        out += 'Z';
        return;
    }
    const int offset = time.offsetSeconds;
    out += offset < 0 ? '-' : '+';
    const unsigned minutes = static_cast<unsigned>(offset < 0 ? -offset : offset) / 60;
    appendDigits(out, minutes / 60, 2);
    out += ':';
    appendDigits(out, minutes % 60, 2);
}

}  // namespace tarnwick::yamlform
