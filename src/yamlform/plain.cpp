// Typing of plain scalars: exact words, floats, timestamps and integers in every base.
#include "yamlform/plain.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace tarnwick::yamlform {
namespace {

// Turns the text of a plain scalar into a typed value by trying forms in a fixed order. The first
// character picks the exact words to compare with or rules every other type out; a digit or sign
// goes on to timestamp, integer and float, a dot only to float. resolvePlainNonText holds this
// order, and resolvePlain adds a text value when it finds nothing. The helpers work on views and
// report failure through their return value; those for timestamps share a position that they
// advance.
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Compares the whole text and its case: "nULL" equals none of the null words and so ends as a
// text.
bool oneOf(std::string_view text, std::initializer_list<std::string_view> words) {
    for (std::string_view word : words)
        if (text == word) return true;
    return false;
}

// Reads one or two decimal digits at `pos`.
bool readSmall(std::string_view text, std::size_t& pos, int& out) {
    if (pos >= text.size() || !isDigit(text[pos])) return false;
    out = text[pos++] - '0';
    // The second digit is optional and a third stays unread: "2001-123-14" gives month 12, then
    // fails because '3' stands where '-' is expected.
    if (pos < text.size() && isDigit(text[pos])) out = out * 10 + (text[pos++] - '0');
    return true;
}

bool expect(std::string_view text, std::size_t& pos, char c) {
    if (pos >= text.size() || text[pos] != c) return false;
    ++pos;
    return true;
}

bool isLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The month must already be known to lie in 1 to 12, since it indexes the table; parseTimestamp
// tests that earlier in the same condition.
int daysInMonth(int year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : days[month - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day) {
    // January and February count as the end of the year before, which puts the leap day last in
    // its year.
    year -= month <= 2;
    // Division truncates toward zero, so negative years are shifted to round down: year -1, from a
    // January of year 0, gives -400 / 400 = -1 and year 399 of that era.
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = static_cast<unsigned>(year - era * 400);
    // Months run from March = 0 to February = 11. The month is unsigned, so adding -3 wraps to the
    // right small number. April (1) gives (153 + 2) / 5 = 31, the days of March.
    const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // An era of 400 years has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01.
    // For 1970-01-01 itself, era 4 and day 135080 give 584388 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

// 99 exceeds every base in use, so the digit test in parseMagnitude also rejects characters that
// are no digits.
int digitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 99;
}

// Unsigned magnitude of `digits` (no sign) in one of the integer forms: decimal, 0x, 0o, 0b,
// or "0" and octal digits.
bool parseMagnitude(std::string_view digits, std::uint64_t& out) {
    unsigned base = 10;
    // A lone "0" stays decimal; with more characters it starts a prefix or an octal number.
    if (digits.size() >= 2 && digits[0] == '0') {
        const char marker = digits[1];
        if (marker == 'x' || marker == 'X') {
            base = 16;
            digits.remove_prefix(2);
        } else if (marker == 'o' || marker == 'O') {
            base = 8;
            digits.remove_prefix(2);
        } else if (marker == 'b' || marker == 'B') {
            base = 2;
            digits.remove_prefix(2);
        } else {
            // "0644" becomes octal 644, 6 * 64 + 4 * 8 + 4 = 420. "08" fails at the 8 and is left
            // for parseFloat.
            base = 8;
            digits.remove_prefix(1);
        }
    }
    if (digits.empty()) return false;
    std::uint64_t value = 0;
    for (char c : digits) {
        const auto digit = static_cast<unsigned>(digitValue(c));
        if (digit >= base) return false;
        // Tested before multiplying, as unsigned overflow would wrap unnoticed. In base 10 a final
        // digit 5 allows a value up to 1844674407370955161, a 6 only up to 1844674407370955160.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / base) return false;
        value = value * base + digit;
    }
    out = value;
    return true;
}

std::optional<Value> parseInteger(std::string_view text) {
    bool negative = false;
    std::string_view digits = text;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
        negative = digits[0] == '-';
        digits.remove_prefix(1);
    }
    std::uint64_t magnitude = 0;
    if (!parseMagnitude(digits, magnitude)) return std::nullopt;
    constexpr auto maxSigned = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (negative) {
        if (magnitude <= maxSigned) return Value::integer(-static_cast<std::int64_t>(magnitude));
        // The magnitude 2^63 has no positive signed counterpart to negate, so the minimum is
        // returned directly.
        if (magnitude == maxSigned + 1)
            return Value::integer(std::numeric_limits<std::int64_t>::min());
        // Not the end for a decimal number: resolvePlainNonText tries parseFloat next, and
        // "-9223372036854775809" becomes a float.
        return std::nullopt;
    }
    if (magnitude <= maxSigned) return Value::integer(static_cast<std::int64_t>(magnitude));
    // The unsigned forms take no sign.
    if (text[0] == '+') return std::nullopt;
    return Value::unsignedInteger(magnitude);
}

// ^[-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?$
bool matchesFloat(std::string_view text) {
    std::size_t pos = 0;
    const auto digitRun = [&] {
        const std::size_t start = pos;
        while (pos < text.size() && isDigit(text[pos])) ++pos;
        return pos - start;
    };
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) ++pos;
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        if (digitRun() == 0) return false;
    } else {
        if (digitRun() == 0) return false;
        if (pos < text.size() && text[pos] == '.') {
            ++pos;
            // Digits after the point are optional here, so the count is ignored: "1." is a float,
            // while "." alone fails above.
            digitRun();
        }
    }
    if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
        ++pos;
        if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) ++pos;
        if (digitRun() == 0) return false;
    }
    return pos == text.size();
}

// A float when `text` matches the float pattern and lies within the range of a double.
std::optional<Value> parseFloat(std::string_view text) {
    // The pattern comes first because strtod accepts more than these forms, such as hexadecimal,
    // "inf" and leading white space.
    if (!matchesFloat(text)) return std::nullopt;
    // strtod needs a terminating null, which a view does not promise.
    const std::string copy(text);
    const double number = std::strtod(copy.c_str(), nullptr);
    // The pattern admits no word for infinity, so this is overflow: "1e309" stays a text.
    // Underflow passes, and "1e-400" reads as 0.
    if (std::isinf(number)) return std::nullopt;
    return Value::floating(number);
}

}  // namespace

std::optional<Timestamp> parseTimestamp(std::string_view text) {
    // Four year digits and the '-' must be present before they are indexed.
    if (text.size() < 5) return std::nullopt;
    for (int i = 0; i < 4; ++i)
        if (!isDigit(text[i])) return std::nullopt;
    if (text[4] != '-') return std::nullopt;
    const int year =
        (text[0] - '0') * 1000 + (text[1] - '0') * 100 + (text[2] - '0') * 10 + (text[3] - '0');
    std::size_t pos = 5;
    int month = 0, day = 0;
    if (!readSmall(text, pos, month) || !expect(text, pos, '-') || !readSmall(text, pos, day))
        return std::nullopt;
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) return std::nullopt;
    Timestamp result;
    result.seconds =
        daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400;
    if (pos == text.size()) return result;

    const char separator = text[pos++];
    // The separator decides the rest: after 'T' or 't' a zone is required, after a space none is
    // allowed.
    const bool zoned = separator == 'T' || separator == 't';
    if (!zoned && separator != ' ') return std::nullopt;
    int hour = 0, minute = 0, second = 0;
    if (!readSmall(text, pos, hour) || !expect(text, pos, ':') || !readSmall(text, pos, minute) ||
        !expect(text, pos, ':') || !readSmall(text, pos, second))
        return std::nullopt;
    if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        const std::size_t start = pos;
        std::uint32_t nanos = 0;
        // Digits beyond the ninth are read but dropped, without rounding; this also keeps nanos
        // below 10^9.
        for (; pos < text.size() && isDigit(text[pos]); ++pos)
            if (pos - start < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(text[pos] - '0');
        if (pos == start) return std::nullopt;
        // Scales a short fraction to nanoseconds: ".10" holds 10 after two digits, and seven more
        // factors of ten make 100000000.
        for (std::size_t n = pos - start; n < 9; ++n) nanos *= 10;
        result.nanos = nanos;
    }
    result.seconds += hour * 3600 + minute * 60 + second;
    if (!zoned) return pos == text.size() ? std::optional(result) : std::nullopt;

    if (pos >= text.size()) return std::nullopt;
    if (text[pos] == 'Z') return pos + 1 == text.size() ? std::optional(result) : std::nullopt;
    if (text[pos] != '+' && text[pos] != '-') return std::nullopt;
    const int sign = text[pos] == '-' ? -1 : 1;
    // The offset is exactly two digits, ":" and two digits.
    if (text.size() - pos != 6 || !isDigit(text[pos + 1]) || !isDigit(text[pos + 2]) ||
        text[pos + 3] != ':' || !isDigit(text[pos + 4]) || !isDigit(text[pos + 5]))
        return std::nullopt;
    const int offsetHours = (text[pos + 1] - '0') * 10 + (text[pos + 2] - '0');
    const int offsetMinutes = (text[pos + 4] - '0') * 10 + (text[pos + 5] - '0');
    if (offsetHours > 23 || offsetMinutes > 59) return std::nullopt;
    result.offsetSeconds = sign * (offsetHours * 3600 + offsetMinutes * 60);
    result.utc = result.offsetSeconds == 0;  // +00:00 and -00:00 are UTC
    // Local time minus offset is UTC: at -05:00, 1008367183 becomes 1008385183.
    result.seconds -= result.offsetSeconds;
    return result;
}

std::optional<Value> resolvePlainNonText(std::string_view text) {
    if (text.empty()) return Value();
    // The exact words, looked up by their first character: most scalars are words of another
    // kind, and are known for texts at once.
    const char first = text[0];
    switch (first) {
        case '~':
        case 'n':
        case 'N':
            if (oneOf(text, {"~", "null", "Null", "NULL"})) return Value();
            return std::nullopt;
        case 't':
        case 'T':
            if (oneOf(text, {"true", "True", "TRUE"})) return Value::boolean(true);
            return std::nullopt;
        case 'f':
        case 'F':
            if (oneOf(text, {"false", "False", "FALSE"})) return Value::boolean(false);
            return std::nullopt;
        case '.':
            if (oneOf(text, {".nan", ".NaN", ".NAN"}))
                return Value::floating(std::numeric_limits<double>::quiet_NaN());
            if (oneOf(text, {".inf", ".Inf", ".INF"}))
                return Value::floating(std::numeric_limits<double>::infinity());
            // Underscores are not removed on this path, so ".1_0" is a text although "1_0.5" is
            // the float 10.5.
            return parseFloat(text);
        case '+':
            if (oneOf(text, {"+.inf", "+.Inf", "+.INF"}))
                return Value::floating(std::numeric_limits<double>::infinity());
            break;
        case '-':
            if (oneOf(text, {"-.inf", "-.Inf", "-.INF"}))
                return Value::floating(-std::numeric_limits<double>::infinity());
            break;
        default:
            if (!isDigit(first)) return std::nullopt;
            break;
    }

    if (auto time = parseTimestamp(text)) return Value::timestamp(*time);
    // Declared outside the block because text becomes a view of it and is used until the end.
    std::string plain;
    if (text.find('_') != std::string_view::npos) {
        plain.reserve(text.size());
        for (char c : text)
            if (c != '_') plain.push_back(c);
        text = plain;
    }
    if (text.empty()) return std::nullopt;
    // Integers go first since the float pattern matches them too: "0644" would otherwise read as
    // 644.
    if (auto integer = parseInteger(text)) return integer;
    return parseFloat(text);
}

Value resolvePlain(std::string_view text) {
    if (auto value = resolvePlainNonText(text)) return std::move(*value);
    return Value::text(std::string(text));
}

// Signed and unsigned integers share one tag. Collections would fall into the default, so only
// scalars belong here.
std::string_view kindTag(const Value& value) {
    switch (value.kind()) {
        case Value::Kind::Null:
            return "!!null";
        case Value::Kind::Bool:
            return "!!bool";
        case Value::Kind::Int:
        case Value::Kind::Uint:
            return "!!int";
        case Value::Kind::Float:
            return "!!float";
        case Value::Kind::Timestamp:
            return "!!timestamp";
        default:
            return "!!str";
    }
}

}  // namespace tarnwick::yamlform
