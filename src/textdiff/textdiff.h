// The line differ: the edit script that turns one text into another, and its unified report.
// Both are pure functions of their inputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::textdiff {

// The lines of a text: it is cut after every line feed and each line keeps its line feed; a
// last line without one is a line too; an empty text has no lines. Lines are equal when their
// bytes are, line feed included.
std::vector<std::string_view> splitLines(std::string_view text);

// One removal or addition of an edit script, with the point of the edit path where it starts:
// a removal takes out old line `oldIndex`; an addition puts in new line `newIndex` before old
// line `oldIndex` (the old line count when it comes after the last old line). Indexes count
// from 0. Lines common to both texts are the old lines that no removal names.
struct Edit {
    enum class Kind : std::uint8_t { Remove, Add };
    Kind kind;
    std::size_t oldIndex;
    std::size_t newIndex;

    bool operator==(const Edit&) const = default;
};

using EditScript = std::vector<Edit>;

// The removals and additions, in path order, of the shortest edit path that the greedy forward
// search finds: in passes d = 0, 1, ... it extends, for the diagonals k = -d, -d + 2, ..., d, the
// furthest path of a neighbouring diagonal by one step (down from k + 1 when k = -d or when
// k != d and that path reaches less far on k - 1 than on k + 1; otherwise right from k - 1, so a
// tie takes the removal) and then along common lines.
EditScript editScript(std::string_view oldText, std::string_view newText);

// The unified report of `script` (which must be an edit script from `oldText` to `newText`):
// "--- " and "+++ " label lines, then hunks with three lines of context, two changes joined into
// one hunk when at most six unchanged lines lie between them. Empty when the script is empty.
std::string unifiedReport(std::string_view oldText, std::string_view newText,
                          const EditScript& script, std::string_view oldLabel,
                          std::string_view newLabel);

// unifiedReport of editScript: empty exactly when the texts are equal.
std::string unifiedDiff(std::string_view oldText, std::string_view newText,
                        std::string_view oldLabel, std::string_view newLabel);

}  // namespace tarnwick::textdiff
