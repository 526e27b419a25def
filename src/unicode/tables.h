// The generated character class tables (scripts/unicode_tables.py). Private to unicode.
#pragma once

#include <cstddef>
#include <iterator>

namespace tarnwick::unicode {

// An inclusive run of code points, the runs of a table sorted and apart.
struct Range {
    char32_t first;
    char32_t last;
};

extern const Range kLetters[];
extern const std::size_t kLetterCount;
extern const Range kDigits[];
extern const std::size_t kDigitCount;

}  // namespace tarnwick::unicode
