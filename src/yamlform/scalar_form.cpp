// The written form of scalars: text styles (plain, single-quoted, double-quoted, literal block,
// base64 for bytes that are not UTF-8), numbers, booleans, null and timestamps.
#include "yamlform/scalar_form.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "unicode/unicode.h"
#include "yamlform/plain.h"

namespace tarnwick::yamlform {
namespace {

using unicode::decodeUtf8;

constexpr char32_t kNel = 0x85, kLineSeparator = 0x2028, kParagraphSeparator = 0x2029;
constexpr char32_t kByteOrderMark = 0xFEFF;

bool isBreak(char32_t cp) {
    return cp == '\n' || cp == '\r' || cp == kNel || cp == kLineSeparator ||
           cp == kParagraphSeparator;
}

bool isPrintable(char32_t cp) {
    return cp == '\n' || (cp >= 0x20 && cp <= 0x7E) || (cp >= 0xA0 && cp <= 0xD7FF) ||
           (cp >= 0xE000 && cp <= 0xFFFD && cp != kByteOrderMark);
}

// Bytes that need no thought in any style: printable ASCII other than the space and the two
// characters that end a plain scalar in some positions.
constexpr std::array<bool, 256> kQuiet = [] {
    std::array<bool, 256> table{};
    for (int c = 0x21; c <= 0x7E; ++c) table[c] = c != '#' && c != ':';
    return table;
}();

// What decides the style of a text.
struct TextFacts {
    bool valid = true;
    bool lineFeed = false;   // asks for a literal block
    bool lineBreak = false;  // LF, CR, NEL, LS or PS
    bool wideBreak = false;  // LS or PS, which take more than one byte
    bool tab = false;
    bool special = false;         // non-printable other than the tab
    bool spaceBreak = false;      // a space followed by a line break
    bool breakSpace = false;      // a line break followed by a space
    bool plainIndicator = false;  // ": ", ":" last, or "#" after a blank or a line break
};

// Gathers the facts of a text in one pass. Texts with line feeds hold whole files, so printable
// ASCII, tabs and line feeds are taken sixteen bytes at a time where the machine allows, and
// only the other bytes are decoded one character at a time. Once a line feed is seen the text
// is a literal block or double-quoted, and what decides plain and single quotes is no longer
// gathered.
class Scanner {
  public:
    TextFacts run(std::string_view text) {
        const std::size_t size = text.size();
        std::size_t pos = 0;
#ifdef __SSE2__
        while (pos + 16 <= size && !facts_.lineFeed) {
            const unsigned count = chunk(text.data() + pos);
            pos += count;
            if (count < 16 && !character(text, pos)) return facts_;
        }
        while (pos + 16 <= size) {
            const unsigned count = blockChunk(text.data() + pos);
            pos += count;
            if (count < 16 && !blockCharacter(text, pos)) return facts_;
        }
#endif
        while (pos < size) {
            if (kQuiet[static_cast<unsigned char>(text[pos])]) {
                do ++pos;
                while (pos < size && kQuiet[static_cast<unsigned char>(text[pos])]);
                prevSpace_ = prevBlank_ = prevBreak_ = pendingColon_ = false;
                continue;
            }
            if (!character(text, pos)) return facts_;
        }
        facts_.plainIndicator |= pendingColon_;  // ":" last
        return facts_;
    }

  private:
    // Decodes the character at `pos` and moves past it; false when it is not UTF-8.
    bool decode(std::string_view text, std::size_t& pos, char32_t& cp) {
        const std::size_t length = decodeUtf8(text, pos, cp);
        facts_.valid = length != 0;
        pos += length;
        return facts_.valid;
    }

    // Takes the character at `pos` and moves past it; false when it is not UTF-8.
    bool character(std::string_view text, std::size_t& pos) {
        char32_t cp;
        if (!decode(text, pos, cp)) return false;
        const bool space = cp == ' ';
        const bool blank = space || cp == '\t';
        const bool lineBreak = isBreak(cp);
        if (lineBreak) {
            facts_.lineBreak = true;
            facts_.lineFeed |= cp == '\n';
            facts_.wideBreak |= cp == kLineSeparator || cp == kParagraphSeparator;
            facts_.spaceBreak |= prevSpace_;
        }
        facts_.breakSpace |= space && prevBreak_;
        if (cp == '\t') {
            facts_.tab = true;
        } else if (!isPrintable(cp)) {
            facts_.special = true;
        }
        facts_.plainIndicator |=
            (pendingColon_ && blank) || (cp == '#' && (prevBlank_ || prevBreak_));
        pendingColon_ = cp == ':';
        prevSpace_ = space;
        prevBlank_ = blank;
        prevBreak_ = lineBreak;
        return true;
    }

#ifdef __SSE2__
    // The same once a line feed has been seen: only what rules out a literal block.
    bool blockCharacter(std::string_view text, std::size_t& pos) {
        char32_t cp;
        if (!decode(text, pos, cp)) return false;
        if (isBreak(cp)) {
            facts_.spaceBreak |= prevSpace_;
            facts_.wideBreak |= cp == kLineSeparator || cp == kParagraphSeparator;
        }
        facts_.special |= cp != '\t' && !isPrintable(cp);
        prevSpace_ = false;  // a space is never decoded here
        return true;
    }

    static unsigned mask(__m128i bytes, char c) {
        return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(c))));
    }

    // The bytes of a chunk before the first that needs decoding (all sixteen, mostly), as a mask.
    static unsigned takenBytes(__m128i bytes, unsigned feeds, unsigned tabs) {
        // Signed compare: control characters and every byte of 0x80 and above.
        const unsigned odd = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_or_si128(_mm_cmplt_epi8(bytes, _mm_set1_epi8(' ')),
                                           _mm_cmpeq_epi8(bytes, _mm_set1_epi8(0x7F)))));
        const unsigned closer = odd & ~(feeds | tabs);
        return closer == 0 ? 0xFFFF : (1u << __builtin_ctz(closer)) - 1;
    }

    // Takes the bytes of a sixteen-byte chunk up to the first one that needs decoding; returns
    // how many it took.
    unsigned chunk(const char* at) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        const unsigned feedsAll = mask(bytes, '\n'), tabsAll = mask(bytes, '\t');
        const unsigned taken = takenBytes(bytes, feedsAll, tabsAll);
        if (taken == 0) return 0;
        const unsigned count = static_cast<unsigned>(__builtin_popcount(taken));
        const unsigned feeds = feedsAll & taken, tabs = tabsAll & taken;
        const unsigned spaces = mask(bytes, ' ') & taken, colons = mask(bytes, ':') & taken;
        const unsigned hashes = mask(bytes, '#') & taken;
        const unsigned blanks = spaces | tabs;
        facts_.lineFeed |= feeds != 0;
        facts_.lineBreak |= feeds != 0;
        facts_.tab |= tabs != 0;
        facts_.spaceBreak |= (feeds & ((spaces << 1) | prevSpace_)) != 0;
        facts_.breakSpace |= (spaces & ((feeds << 1) | prevBreak_)) != 0;
        facts_.plainIndicator |= (pendingColon_ && (blanks & 1)) || (colons & (blanks >> 1)) ||
                                 (hashes & (((blanks | feeds) << 1) | (prevBlank_ || prevBreak_)));
        const unsigned last = count - 1;
        pendingColon_ = (colons >> last) & 1;
        prevSpace_ = (spaces >> last) & 1;
        prevBlank_ = (blanks >> last) & 1;
        prevBreak_ = (feeds >> last) & 1;
        return count;
    }

    // The same once a line feed has been seen: only what rules out a literal block.
    unsigned blockChunk(const char* at) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        const unsigned feedsAll = mask(bytes, '\n');
        const unsigned taken = takenBytes(bytes, feedsAll, mask(bytes, '\t'));
        if (taken == 0) return 0;
        const unsigned count = static_cast<unsigned>(__builtin_popcount(taken));
        const unsigned spaces = mask(bytes, ' ') & taken;
        facts_.spaceBreak |= (feedsAll & taken & ((spaces << 1) | prevSpace_)) != 0;
        prevSpace_ = (spaces >> (count - 1)) & 1;
        return count;
    }
#endif

    TextFacts facts_;
    bool prevSpace_ = false, prevBlank_ = false, prevBreak_ = false;
    bool pendingColon_ = false;  // the last character was ":", which the next may make an indicator
};

bool isBlankByte(char c) {
    return c == ' ' || c == '\t';
}

// Matches [-+]?[0-9][0-9_]*(:[0-5]?[0-9])+(\.[0-9_]*)? as a whole.
bool isSexagesimal(std::string_view text) {
    std::size_t i = 0, n = text.size();
    auto digit = [&](std::size_t at) { return at < n && text[at] >= '0' && text[at] <= '9'; };
    if (i < n && (text[i] == '-' || text[i] == '+')) ++i;
    if (!digit(i)) return false;
    while (digit(i) || (i < n && text[i] == '_')) ++i;
    int groups = 0;
    while (i < n && text[i] == ':') {
        ++i;
        if (digit(i) && text[i] <= '5' && digit(i + 1)) {
            i += 2;
        } else if (digit(i)) {
            i += 1;
        } else {
            return false;
        }
        ++groups;
    }
    if (groups == 0) return false;
    if (i < n && text[i] == '.') {
        ++i;
        while (digit(i) || (i < n && text[i] == '_')) ++i;
    }
    return i == n;
}

bool isYesNoWord(std::string_view text) {
    static constexpr std::string_view kWords[] = {"y",  "Y",   "yes", "Yes", "YES", "n",
                                                  "N",  "no",  "No",  "NO",  "on",  "On",
                                                  "ON", "off", "Off", "OFF"};
    for (std::string_view word : kWords)
        if (text == word) return true;
    return false;
}

// Whether the text, written plain, would read back as this same text.
bool plainRequested(std::string_view text) {
    if (text.empty()) return false;
    // Only these first characters can begin a scalar that reads as something other than text.
    const bool mayBeOther = std::strchr("~nNtTfF.+-0123456789", text.front()) != nullptr;
    if (mayBeOther && resolvePlainNonText(text).has_value()) return false;
    return !isSexagesimal(text) && !isYesNoWord(text);
}

bool plainAllowed(std::string_view text, const TextFacts& facts) {
    if (facts.lineBreak || facts.tab || facts.special || facts.plainIndicator) return false;
    if (text.front() == ' ' || text.back() == ' ') return false;
    if (text.starts_with("---") || text.starts_with("...")) return false;
    if (std::strchr("#,[]{}&*!|>'\"%@`", text.front()) != nullptr) return false;
    if (std::strchr("-?:", text.front()) != nullptr && (text.size() == 1 || isBlankByte(text[1]))) {
        return false;
    }
    return true;
}

bool startsWithWideBreak(std::string_view text) {
    return text.starts_with("\xE2\x80\xA8") || text.starts_with("\xE2\x80\xA9");
}

struct Analysis {
    TextStyle style;
    bool lineFeed = false;   // asks for a literal block
    bool wideBreak = false;  // an LS or PS, which a block or single-quoted text writes as it is
};

// The style a text is written in, and what its writing needs to know: the one place where that
// choice is made. Bytes that are not UTF-8 go to base64; a line feed asks for a literal block,
// which gives way to double quotes; a text that would read back as itself is plain where its
// characters allow, else single-quoted where they allow; everything else is double-quoted.
Analysis analyze(std::string_view text) {
    const TextFacts facts = Scanner().run(text);
    Analysis analysis{TextStyle::DoubleQuoted, facts.lineFeed, facts.wideBreak};
    if (!facts.valid) {
        analysis.style = TextStyle::Binary;
    } else if (facts.lineFeed) {
        // A leading LS or PS would end the header line and be lost, as a leading line feed is;
        // only the line feed's loss is made up for on capture.
        if (!facts.special && !facts.spaceBreak && text.back() != ' ' && !startsWithWideBreak(text))
            analysis.style = TextStyle::Literal;
    } else if (plainRequested(text)) {
        const bool singleAllowed =
            !facts.tab && !facts.special && !facts.breakSpace && !facts.spaceBreak;
        analysis.style = plainAllowed(text, facts) ? TextStyle::Plain
                         : singleAllowed           ? TextStyle::SingleQuoted
                                                   : TextStyle::DoubleQuoted;
    }
    return analysis;
}

std::size_t base64Length(std::size_t bytes) {
    return (bytes + 2) / 3 * 4;
}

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

// A literal block whose lines all end in LF: the bulk of a document. The lines are gathered
// with their indentation in a small buffer that stays in the cache, so that the output, many
// megabytes for a large document, is written once.
bool appendLiteralLines(std::string& out, std::string_view text, BlockPlace place) {
    appendBlockHeader(out, text, place);
    const std::size_t column = static_cast<std::size_t>(place.column);
    char buffer[32 * 1024];
    char* to = buffer;
    auto flush = [&] {
        out.append(buffer, static_cast<std::size_t>(to - buffer));
        to = buffer;
    };
    const char* from = text.data();
    const char* const end = from + text.size();
    while (from < end) {
        const char* feed = static_cast<const char*>(std::memchr(from, '\n', end - from));
        const char* next = feed ? feed + 1 : end;
        const std::size_t length = static_cast<std::size_t>(next - from);
        const std::size_t indent = *from == '\n' ? 0 : column;  // empty lines stay empty
        if (indent + length > sizeof buffer - static_cast<std::size_t>(to - buffer)) {
            flush();
            if (indent + length > sizeof buffer) {
                out.append(indent, ' ');
                out.append(from, length);
                from = next;
                continue;
            }
        }
        std::memset(to, ' ', indent);
        std::memcpy(to + indent, from, length);
        to += indent + length;
        from = next;
    }
    flush();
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

TextStyle chooseTextStyle(std::string_view text) {
    return analyze(text).style;
}

bool writtenAsLiteralBlock(std::string_view text) {
    return analyze(text).style == TextStyle::Literal;
}

bool appendText(std::string& out, std::string_view text, BlockPlace place) {
    const Analysis analysis = analyze(text);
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

bool needsExplicitKey(std::string_view key) {
    if (key.size() > 128) return true;
    const Analysis analysis = analyze(key);
    if (analysis.style == TextStyle::Binary) return base64Length(key.size()) >= 70;
    return analysis.lineFeed || (analysis.wideBreak && analysis.style != TextStyle::DoubleQuoted);
}

bool needsExplicitKey(const Value& key) {
    return key.kind() == Value::Kind::Text && needsExplicitKey(key.asText());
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
