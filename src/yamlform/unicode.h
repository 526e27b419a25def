// Character facts the writer needs: UTF-8 decoding and the Unicode letter and decimal-digit
// classes. Private to yamlform.
#pragma once

#include <cstddef>
#include <string_view>

namespace tarnwick::yamlform {

// Decodes one character of strict UTF-8 at `text[pos]` (no overlong forms, no surrogates,
// nothing above U+10FFFF). Returns its length in bytes and sets `cp`, or returns 0 when the
// bytes there are not valid UTF-8.
std::size_t decodeUtf8(std::string_view text, std::size_t pos, char32_t& cp);

// A character of a Unicode letter category (Lu, Ll, Lt, Lm, Lo).
bool isLetter(char32_t cp);

// The value of a Unicode decimal digit (category Nd), or -1 for any other character.
int digitValue(char32_t cp);

}  // namespace tarnwick::yamlform
