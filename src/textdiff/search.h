// The shortest-path search over the lines of two texts. Internal to textdiff; its tests use the
// checkpoint spacing to exercise the replay of passes, and the numbering point to exercise the
// switch from bytes to ids, on short inputs.
#pragma once

#include <cstdint>
#include <span>

#include "textdiff/lines.h"
#include "textdiff/textdiff.h"

namespace tarnwick::textdiff {

// After pass d the search keeps the furthest points of that pass when at least spacing(d)
// passes have gone by since the last pass it kept.
using Spacing = std::int64_t (*)(std::int64_t d);

// The square of the integer cube root of d, at least 1: with D passes in all, the kept passes
// and the passes replayed at once each hold on the order of D^(4/3) values.
std::int64_t defaultSpacing(std::int64_t d);

// How many diagonal visits the search makes before it numbers the lines (`lineCount` old and
// new lines in all). Short searches compare bytes and never pay for numbering; a long one
// numbers once it has spent about as much as numbering costs.
using NumberAfter = std::int64_t (*)(std::int64_t lineCount);

std::int64_t defaultNumberAfter(std::int64_t lineCount);

// The edit script of the old lines of `lines` into its new lines (see editScript), with indexes
// counted from 0.
EditScript searchPath(LinePair& lines, Spacing spacing = defaultSpacing,
                      NumberAfter numberAfter = defaultNumberAfter);

// The same over lines given as ids.
EditScript searchPath(std::span<const LineId> a, std::span<const LineId> b,
                      Spacing spacing = defaultSpacing,
                      NumberAfter numberAfter = defaultNumberAfter);

}  // namespace tarnwick::textdiff
