// The order in which a generic mapping writes its keys.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "unicode/unicode.h"
#include "yamlform/scalar_form.h"

namespace tarnwick::yamlform {
namespace {

using unicode::decodeUtf8;
using unicode::digitValue;
using unicode::isLetter;

// Numbers and booleans first, then null, texts and timestamps.
int group(Value::Kind kind) {
    switch (kind) {
        case Value::Kind::Bool:
        case Value::Kind::Int:
        case Value::Kind::Uint:
        case Value::Kind::Float:
            return 0;
        case Value::Kind::Null:
            return 1;
        case Value::Kind::Text:
            return 2;
        case Value::Kind::Timestamp:
            return 3;
        case Value::Kind::Sequence:
        case Value::Kind::Mapping:
            break;
    }
    return 4;
}

// Every 64-bit integer and every double is exact in a long double of 64 mantissa bits.
long double numericValue(const Value& value) {
    switch (value.kind()) {
        case Value::Kind::Bool:
            return value.asBool() ? 1 : 0;
        case Value::Kind::Int:
            return static_cast<long double>(value.asInt());
        case Value::Kind::Uint:
            return static_cast<long double>(value.asUint());
        default:
            return value.asFloat();
    }
}

// The next character of a text; bytes that are not UTF-8 stand for themselves above the
// surrogates, so that every text has a place in the order.
char32_t decodeNext(std::string_view text, std::size_t& pos) {
    char32_t cp;
    std::size_t length = decodeUtf8(text, pos, cp);
    if (length == 0) {
        cp = 0xDC00 + static_cast<unsigned char>(text[pos]);
        length = 1;
    }
    pos += length;
    return cp;
}

// Keys are nearly always ASCII: its characters are taken and classed here without the tables.
char32_t next(std::string_view text, std::size_t& pos) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {
        ++pos;
        return byte;
    }
    return decodeNext(text, pos);
}

int digitOf(char32_t cp) {
    if (cp < 0x80) return cp >= '0' && cp <= '9' ? static_cast<int>(cp - '0') : -1;
    return digitValue(cp);
}

bool letter(char32_t cp) {
    if (cp < 0x80) return (cp | 0x20) >= 'a' && (cp | 0x20) <= 'z';
    return isLetter(cp);
}

// The decimal digits of the run of digits starting at `pos`: a view of the text itself when they
// are all ASCII, as nearly always, else their values spelled in ASCII in `spelled`.
std::string_view digitRun(std::string_view text, std::size_t pos, std::string& spelled) {
    std::size_t end = pos;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    if (end == text.size() || static_cast<unsigned char>(text[end]) < 0x80)
        return text.substr(pos, end - pos);
    spelled.clear();
    while (pos < text.size()) {
        std::size_t at = pos;
        int value = digitOf(next(text, at));
        if (value < 0) break;
        spelled += static_cast<char>('0' + value);
        pos = at;
    }
    return spelled;
}

// Compares two numbers given as runs of decimal digits: -1, 0 or 1. Leading zeros count only as
// part of a longer number (`zerosCount`, when the runs continue one that holds a non-zero).
int compareNumbers(std::string_view a, std::string_view b, bool zerosCount) {
    if (!zerosCount) {
        a.remove_prefix(std::min(a.find_first_not_of('0'), a.size()));
        b.remove_prefix(std::min(b.find_first_not_of('0'), b.size()));
    }
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    int order = a.compare(b);
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}

}  // namespace

bool naturalLess(std::string_view a, std::string_view b) {
    // The shared start in ASCII, as keys that sort near each other have, is passed over at once;
    // what the walk below would have learnt from it is read from its last characters.
    const std::size_t shared = std::min(a.size(), b.size());
    std::size_t i = 0;
    while (i < shared && a[i] == b[i] && static_cast<unsigned char>(a[i]) < 0x80) ++i;
    std::size_t j = i;
    std::size_t run = i;
    while (run > 0 && a[run - 1] >= '0' && a[run - 1] <= '9') --run;
    bool lastSharedDigit = run < i;
    // the digit run that ends the shared start holds a non-zero
    bool runHasNonZero = a.substr(run, i - run).find_first_not_of('0') != std::string_view::npos;
    while (i < a.size() && j < b.size()) {
        const std::size_t startA = i, startB = j;
        const char32_t ca = next(a, i), cb = next(b, j);
        if (ca == cb) {
            const int value = digitOf(ca);
            lastSharedDigit = value >= 0;
            runHasNonZero = lastSharedDigit && (runHasNonZero || value > 0);
            continue;
        }
        const bool letterA = letter(ca), letterB = letter(cb);
        if (letterA && letterB) return ca < cb;
        if (letterA || letterB) return lastSharedDigit ? letterA : letterB;
        std::string spelledA, spelledB;
        const std::string_view runA = digitRun(a, startA, spelledA);
        const std::string_view runB = digitRun(b, startB, spelledB);
        const bool continuesRun = runHasNonZero && (digitOf(ca) == 0 || digitOf(cb) == 0);
        const int order = compareNumbers(runA, runB, continuesRun);
        if (order != 0) return order < 0;
        if (runA.size() != runB.size()) return runA.size() < runB.size();
        return ca < cb;
    }
    return a.size() - i < b.size() - j;
}

bool keyLess(const Value& a, const Value& b) {
    const int groupA = group(a.kind()), groupB = group(b.kind());
    if (groupA != groupB) return groupA < groupB;
    switch (groupA) {
        case 0: {
            const long double x = numericValue(a), y = numericValue(b);
            // NaN follows every number; two NaNs are equal in value.
            const bool nanX = std::isnan(x), nanY = std::isnan(y);
            if (nanX != nanY) return nanY;
            if (!nanX && x != y) return x < y;
            return a.kind() < b.kind();
        }
        case 2:
            return naturalLess(a.asText(), b.asText());
        case 3: {
            const Timestamp& x = a.asTimestamp();
            const Timestamp& y = b.asTimestamp();
            if (x.seconds != y.seconds) return x.seconds < y.seconds;
            if (x.nanos != y.nanos) return x.nanos < y.nanos;
            if (x.utc != y.utc) return x.utc;
            return x.offsetSeconds < y.offsetSeconds;
        }
        default:
            return false;
    }
}

}  // namespace tarnwick::yamlform
