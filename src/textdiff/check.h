// Checks for the differ, shared by its tests and its fuzz target: a straightforward search that
// keeps every pass, the shortest edit distance by dynamic programming, and a patcher that
// applies a report's hunks (labelled "old" and "new") to the old text.
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "textdiff/textdiff.h"

namespace tarnwick::textdiff::check {

// The search kept simple: a copy of V after every pass, and the trace over those copies.
inline EditScript referenceScript(const std::vector<std::string_view>& a,
                                  const std::vector<std::string_view>& b) {
    long m = static_cast<long>(a.size());
    long n = static_cast<long>(b.size());
    if (m == 0 && n == 0) return {};
    long offset = m + n + 1;
    std::vector<long> v(static_cast<std::size_t>(2 * offset + 1), 0);
    std::vector<std::vector<long>> after;  // V after each pass d, on the diagonals -d .. d
    auto at = [offset](std::vector<long>& values, long k) -> long& {
        return values[static_cast<std::size_t>(k + offset)];
    };
    auto down = [&](auto&& value, long d, long k) {
        return k == -d || (k != d && value(k - 1) < value(k + 1));
    };
    long passes = 0;
    for (long d = 0;; ++d) {
        bool done = false;
        for (long k = -d; k <= d && !done; k += 2) {
            auto value = [&](long diagonal) { return at(v, diagonal); };
            long x = d == 0 ? 0 : down(value, d, k) ? at(v, k + 1) : at(v, k - 1) + 1;
            long y = x - k;
            while (x < m && y < n &&
                   a[static_cast<std::size_t>(x)] == b[static_cast<std::size_t>(y)]) {
                ++x;
                ++y;
            }
            at(v, k) = x;
            done = x == m && y == n;
        }
        after.emplace_back(v.begin() + offset - d, v.begin() + offset + d + 1);
        if (done) {
            passes = d;
            break;
        }
    }
    EditScript reversed;
    long k = m - n;
    for (long d = passes; d > 0; --d) {
        std::vector<long>& before = after[static_cast<std::size_t>(d - 1)];
        auto value = [&](long diagonal) {
            return before[static_cast<std::size_t>(diagonal + d - 1)];
        };
        if (down(value, d, k)) {
            long x = value(k + 1);
            reversed.push_back({Edit::Kind::Add, static_cast<std::size_t>(x),
                                static_cast<std::size_t>(x - k - 1)});
            ++k;
        } else {
            long x = value(k - 1);
            reversed.push_back({Edit::Kind::Remove, static_cast<std::size_t>(x),
                                static_cast<std::size_t>(x - k + 1)});
            --k;
        }
    }
    return {reversed.rbegin(), reversed.rend()};
}

inline std::size_t shortestDistance(const std::vector<std::string_view>& a,
                                    const std::vector<std::string_view>& b) {
    std::vector<std::vector<std::size_t>> common(a.size() + 1,
                                                 std::vector<std::size_t>(b.size() + 1, 0));
    for (std::size_t i = a.size(); i-- > 0;) {
        for (std::size_t j = b.size(); j-- > 0;) {
            common[i][j] = a[i] == b[j] ? common[i + 1][j + 1] + 1
                                        : std::max(common[i + 1][j], common[i][j + 1]);
        }
    }
    return a.size() + b.size() - 2 * common[0][0];
}

// Applies the hunks of `report` to `oldText`; checks every hunk header against the lines it
// covers. Returns the new text, or a text starting with "error:".
inline std::string applyReport(std::string_view oldText, std::string_view report) {
    std::vector<std::string_view> oldLines = splitLines(oldText);
    std::vector<std::string_view> lines = splitLines(report);
    std::string out;
    std::size_t outLines = 0;
    std::size_t next = 0;  // the next old line to copy
    std::size_t i = 2;
    if (lines.size() < 3 || lines[0] != "--- old\n" || lines[1] != "+++ new\n")
        return "error: labels";
    while (i < lines.size()) {
        unsigned long oldStart = 0, oldCount = 1, newStart = 0, newCount = 1;
        std::string header(lines[i]);
        if (std::sscanf(header.c_str(), "@@ -%lu,%lu +", &oldStart, &oldCount) != 2) {
            if (std::sscanf(header.c_str(), "@@ -%lu +", &oldStart) != 1) return "error: " + header;
        }
        std::string rest = header.substr(header.find(" +") + 1);
        if (std::sscanf(rest.c_str(), "+%lu,%lu @@", &newStart, &newCount) != 2) {
            if (std::sscanf(rest.c_str(), "+%lu @@", &newStart) != 1) return "error: " + header;
        }
        ++i;
        std::size_t begin = oldStart - 1;
        if (oldStart == 0 || begin < next || begin > oldLines.size()) return "error: " + header;
        while (next < begin) {
            out.append(oldLines[next++]);
            ++outLines;
        }
        if (newStart != outLines + 1) return "error: new start in " + header;
        std::size_t seenOld = 0, seenNew = 0;
        while (i < lines.size() && lines[i][0] != '@') {
            char mark = lines[i][0];
            std::string text(lines[i].substr(1));
            ++i;
            if (i < lines.size() && lines[i] == "\\ No newline at end of file\n") {
                text.pop_back();
                ++i;
            }
            if (mark == ' ' || mark == '-') {
                if (next >= oldLines.size() || oldLines[next] != text) return "error: mismatch";
                ++next;
                ++seenOld;
            }
            if (mark == ' ' || mark == '+') {
                out += text;
                ++outLines;
                ++seenNew;
            }
        }
        // Counts of 0 and 1 are both written as nothing.
        if (std::max<std::size_t>(seenOld, 1) != oldCount ||
            std::max<std::size_t>(seenNew, 1) != newCount) {
            return "error: counts in " + header;
        }
    }
    while (next < oldLines.size()) out.append(oldLines[next++]);
    return out;
}

}  // namespace tarnwick::textdiff::check
