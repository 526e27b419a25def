// Splitting a line into fields at white space as Unicode defines it.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace tarnwick::backup {

// The length in bytes of the white-space character that `text` begins with, or 0. White space
// is tab, line feed, vertical tab, form feed, carriage return, space, NEL (U+0085), no-break
// space (U+00A0), U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F and U+3000. Bytes
// that are not UTF-8 are never white space.
std::size_t whiteSpaceAt(std::string_view text);

// The fields of `text`: the runs between runs of white space. Empty fields never occur.
std::vector<std::string_view> splitFields(std::string_view text);

}  // namespace tarnwick::backup
