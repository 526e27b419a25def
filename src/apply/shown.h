// How apply names a path in its log lines and its preview, private to apply.
#pragma once

#include <string>
#include <string_view>

#include "sys/log.h"

namespace tarnwick::apply {

// The path as it is, or quoted with escapes where it holds a control character, a byte that is
// not UTF-8 or another character that a terminal would not show as itself: a document cannot
// erase or fake lines on the operator's screen.
inline std::string shownPath(std::string_view path) {
    std::string quoted = sys::quote(path);
    if (quoted.size() == path.size() + 2 && quoted.compare(1, path.size(), path) == 0) {
        return std::string(path);
    }
    return quoted;
}

}  // namespace tarnwick::apply
