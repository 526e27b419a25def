// Unicode facts shared by every text rule of the tool: strict UTF-8 decoding, the letter and
// decimal-digit classes, and white space. Pure: no other folder, no system call.
#pragma once

#include <cstddef>
#include <string_view>

namespace tarnwick::unicode {

// Decodes one character of strict UTF-8 at `text[pos]` (no overlong forms, no surrogates,
// nothing above U+10FFFF). Returns its length in bytes and sets `cp`, or returns 0 when the
// bytes there are not valid UTF-8.
std::size_t decodeUtf8(std::string_view text, std::size_t pos, char32_t& cp);

// A character of a Unicode letter category (Lu, Ll, Lt, Lm, Lo).
bool isLetter(char32_t cp);

// The value of a Unicode decimal digit (category Nd), or -1 for any other character.
int digitValue(char32_t cp);

// White space as Unicode defines it: tab, line feed, vertical tab, form feed, carriage return,
// space, NEL (U+0085), no-break space (U+00A0), U+1680, U+2000 to U+200A, U+2028, U+2029,
// U+202F, U+205F and U+3000.
bool isWhiteSpace(char32_t cp);

// The length in bytes of the white-space character that `text` begins (ends) with, or 0. Bytes
// that are not UTF-8 are never white space.
std::size_t whiteSpaceAtStart(std::string_view text);
std::size_t whiteSpaceAtEnd(std::string_view text);

}  // namespace tarnwick::unicode
