// The line differ: the edit script that turns one text into another, and its unified report.
// Both are pure functions of their inputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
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
// search finds. Pass d = 0, 1, ... reaches, on each diagonal k = x - y for k = -d, -d + 2, ...,
// d, as far as d removals and additions can: it takes the furthest path of pass d - 1 on k + 1
// one step down (an addition) when k = -d, or when k != d and that path reaches further than
// the one on k - 1; otherwise the one on k - 1 one step right (a removal), so a tie takes the
// removal. Then it follows common lines along k. The search ends when it reaches both ends.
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

// Receives a report piece by piece, in order.
using ReportSink = std::function<void(std::string_view piece)>;

// unifiedDiff handed to `sink` in pieces of some tens of kilobytes (a longer line in one piece),
// so that a long report is never held whole; returns whether the texts differ, which is whether
// anything was written.
bool writeUnifiedDiff(std::string_view oldText, std::string_view newText, std::string_view oldLabel,
                      std::string_view newLabel, const ReportSink& sink);

}  // namespace tarnwick::textdiff
