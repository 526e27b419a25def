// How the tool shows text that others wrote, on a terminal and in its log: a path or a file's
// contents may hold control characters or bytes that are not UTF-8, and none of them reaches a
// screen raw, where it could move the cursor, erase lines or write new ones. Callers use quote,
// shownPath, holdsControls, shownText and kShownTextNote.
#pragma once

#include <string>
#include <string_view>

namespace tarnwick::sys {

// A text in double quotes, with a backslash before each double quote and backslash and
// control and other non-printable characters (and bytes that are not UTF-8) as escapes.
std::string quote(std::string_view text);

// A path as a log line or a preview names it: as it is, or quoted as quote() does where it
// holds a control character, a byte that is not UTF-8 or another character that a terminal
// would not show as itself. An ordinary path is shown unchanged.
std::string shownPath(std::string_view path);

// Whether `text` holds what shownText escapes: a control character other than tab and line
// feed (U+0000 to U+001F, U+007F to U+009F) or a byte that is not part of strict UTF-8.
bool holdsControls(std::string_view text);

// A file's contents as a terminal may show them: each byte of a control character other than
// tab and line feed, and each byte that is not UTF-8, as \xHH (two lower-case hexadecimal
// digits), and each backslash doubled, so that the shown text reads back to the bytes exactly.
// Everything else, line breaks included, stays as it is.
std::string shownText(std::string_view text);

// What a note says of a text shown by shownText.
inline constexpr std::string_view kShownTextNote = "control bytes as \\xHH, backslashes doubled";

}  // namespace tarnwick::sys
