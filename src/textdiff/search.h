// The shortest-path search over interned lines. Internal to textdiff; its tests use the
// checkpoint spacing to exercise the replay of passes on short inputs.
#pragma once

#include <cstdint>
#include <span>

#include "textdiff/textdiff.h"

namespace tarnwick::textdiff {

// Lines are compared by number: equal lines have equal ids.
using LineId = std::uint32_t;

// After pass d the search keeps the furthest points of that pass when at least spacing(d)
// passes have gone by since the last pass it kept.
using Spacing = std::int64_t (*)(std::int64_t d);

// The square of the integer cube root of d, at least 1: with D passes in all, the kept passes
// and the passes replayed at once each hold on the order of D^(4/3) values.
std::int64_t defaultSpacing(std::int64_t d);

// The edit script of `a` into `b` (see editScript), with indexes counted from 0 in `a` and `b`.
EditScript searchPath(std::span<const LineId> a, std::span<const LineId> b,
                      Spacing spacing = defaultSpacing);

}  // namespace tarnwick::textdiff
