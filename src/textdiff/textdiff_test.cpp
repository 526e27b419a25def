#include "textdiff/textdiff.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "textdiff/search.h"

namespace tarnwick::textdiff {
namespace {

// "1\n" .. "N\n", with the given 1-based lines replaced by `replacement`.
std::string numbered(int count, std::vector<int> replaced = {}, std::string replacement = "X\n") {
    std::string text;
    for (int i = 1; i <= count; ++i) {
        bool swap = std::find(replaced.begin(), replaced.end(), i) != replaced.end();
        text += swap ? replacement : std::to_string(i) + "\n";
    }
    return text;
}

std::string diff(std::string_view oldText, std::string_view newText) {
    return unifiedDiff(oldText, newText, "old", "new");
}

TEST(UnifiedDiff, WorkedExamples) {
    EXPECT_EQ(
        unifiedDiff("a\nb\nc\n", "a\nB\nc\nd", "system: /etc/app.conf", "yaml: /etc/app.conf"),
        "--- system: /etc/app.conf\n"
        "+++ yaml: /etc/app.conf\n"
        "@@ -1,3 +1,4 @@\n"
        " a\n"
        "-b\n"
        "+B\n"
        " c\n"
        "+d\n"
        "\\ No newline at end of file\n");
    EXPECT_EQ(unifiedDiff("", "x = 1\ny = 2\n", "system: /etc/new.conf", "yaml: /etc/new.conf"),
              "--- system: /etc/new.conf\n"
              "+++ yaml: /etc/new.conf\n"
              "@@ -1 +1,2 @@\n"
              "+x = 1\n"
              "+y = 2\n");
}

TEST(UnifiedDiff, Cases) {
    struct Case {
        const char* name;
        std::string oldText;
        std::string newText;
        std::string hunks;  // the report after its two label lines
    };
    const Case cases[] = {
        {"both empty", "", "", ""},
        {"equal", numbered(5), numbered(5), ""},
        {"one line each", "a\n", "b\n", "@@ -1 +1 @@\n-a\n+b\n"},
        {"removals before additions", "a\nb\n", "p\nq\n", "@@ -1,2 +1,2 @@\n-a\n-b\n+p\n+q\n"},
        {"into an empty text", "a\nb\n", "", "@@ -1,2 +1 @@\n-a\n-b\n"},
        {"old text lacks the last line feed", "a\nb", "a\nb\n",
         "@@ -1,2 +1,2 @@\n a\n-b\n\\ No newline at end of file\n+b\n"},
        {"new text lacks the last line feed", "a\nb\n", "a\nb",
         "@@ -1,2 +1,2 @@\n a\n-b\n+b\n\\ No newline at end of file\n"},
        {"CR LF against LF", "a\r\nb\r\n", "a\nb\n", "@@ -1,2 +1,2 @@\n-a\r\n-b\r\n+a\n+b\n"},
        {"first line", numbered(10), numbered(10, {1}), "@@ -1,4 +1,4 @@\n-1\n+X\n 2\n 3\n 4\n"},
        {"last line", numbered(10), numbered(10, {10}), "@@ -7,4 +7,4 @@\n 7\n 8\n 9\n-10\n+X\n"},
        {"six unchanged lines between changes", numbered(20), numbered(20, {2, 9}),
         "@@ -1,12 +1,12 @@\n 1\n-2\n+X\n 3\n 4\n 5\n 6\n 7\n 8\n-9\n+X\n 10\n 11\n 12\n"},
        {"seven unchanged lines between changes", numbered(20), numbered(20, {2, 10}),
         "@@ -1,5 +1,5 @@\n 1\n-2\n+X\n 3\n 4\n 5\n"
         "@@ -7,7 +7,7 @@\n 7\n 8\n 9\n-10\n+X\n 11\n 12\n 13\n"},
        {"later hunk after common lines inside an earlier one", numbered(30),
         numbered(30, {2, 5, 20}),
         "@@ -1,8 +1,8 @@\n 1\n-2\n+X\n 3\n 4\n-5\n+X\n 6\n 7\n 8\n"
         "@@ -17,7 +17,7 @@\n 17\n 18\n 19\n-20\n+X\n 21\n 22\n 23\n"},
        {"later hunk after an added line", numbered(30),
         "1\n2\nnew\n" + numbered(30, {1, 2, 20}).substr(4),
         "@@ -1,5 +1,6 @@\n 1\n 2\n+new\n 3\n 4\n 5\n"
         "@@ -17,7 +18,7 @@\n 17\n 18\n 19\n-20\n+X\n 21\n 22\n 23\n"},
    };
    for (const Case& c : cases) {
        std::string expected = c.hunks.empty() ? "" : "--- old\n+++ new\n" + c.hunks;
        EXPECT_EQ(diff(c.oldText, c.newText), expected) << c.name;
    }
}

// ---------------------------------------------------------------------------------------------
// Properties over random texts of few distinct lines, where equally short scripts abound.

// The search kept simple: a copy of V after every pass, and the trace over those copies.
EditScript referenceScript(const std::vector<std::string_view>& a,
                           const std::vector<std::string_view>& b) {
    long m = static_cast<long>(a.size());
    long n = static_cast<long>(b.size());
    if (m == 0 && n == 0) return {};
    long offset = m + n + 1;
    std::vector<long> v(static_cast<std::size_t>(2 * offset + 1), 0);
    std::vector<std::vector<long>> after;  // V after each pass
    auto at = [offset](std::vector<long>& values, long k) -> long& {
        return values[static_cast<std::size_t>(k + offset)];
    };
    auto down = [&](std::vector<long>& values, long d, long k) {
        return k == -d || (k != d && at(values, k - 1) < at(values, k + 1));
    };
    long passes = 0;
    for (long d = 0;; ++d) {
        bool done = false;
        for (long k = -d; k <= d && !done; k += 2) {
            long x = d == 0 ? 0 : down(v, d, k) ? at(v, k + 1) : at(v, k - 1) + 1;
            long y = x - k;
            while (x < m && y < n &&
                   a[static_cast<std::size_t>(x)] == b[static_cast<std::size_t>(y)]) {
                ++x;
                ++y;
            }
            at(v, k) = x;
            done = x == m && y == n;
        }
        after.push_back(v);
        if (done) {
            passes = d;
            break;
        }
    }
    EditScript reversed;
    long k = m - n;
    for (long d = passes; d > 0; --d) {
        std::vector<long>& before = after[static_cast<std::size_t>(d - 1)];
        if (down(before, d, k)) {
            long x = at(before, k + 1);
            reversed.push_back({Edit::Kind::Add, static_cast<std::size_t>(x),
                                static_cast<std::size_t>(x - k - 1)});
            ++k;
        } else {
            long x = at(before, k - 1);
            reversed.push_back({Edit::Kind::Remove, static_cast<std::size_t>(x),
                                static_cast<std::size_t>(x - k + 1)});
            --k;
        }
    }
    return {reversed.rbegin(), reversed.rend()};
}

std::size_t shortestDistance(const std::vector<std::string_view>& a,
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
std::string applyReport(std::string_view oldText, std::string_view report) {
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

std::string randomText(std::mt19937& random, int maxLines, int alphabet) {
    std::uniform_int_distribution<int> length(0, maxLines);
    std::uniform_int_distribution<int> letter(0, alphabet - 1);
    std::string text;
    for (int i = length(random); i > 0; --i) {
        text += static_cast<char>('a' + letter(random));
        text += '\n';
    }
    if (!text.empty() && random() % 4 == 0) text.pop_back();
    return text;
}

TEST(EditScript, RandomTextsAgreeWithReference) {
    const Spacing spacings[] = {
        [](std::int64_t) -> std::int64_t { return 1; },
        [](std::int64_t) -> std::int64_t { return 2; },
        [](std::int64_t) -> std::int64_t { return 5; },
        [](std::int64_t d) -> std::int64_t { return d / 2 + 1; },
        defaultSpacing,
    };
    for (unsigned seed = 1; seed <= 3000; ++seed) {
        std::mt19937 random(seed);
        int maxLines = seed % 10 == 0 ? 150 : 25;
        int alphabet = 2 + static_cast<int>(seed % 3);
        std::string oldText = randomText(random, maxLines, alphabet);
        std::string newText = randomText(random, maxLines, alphabet);
        std::vector<std::string_view> a = splitLines(oldText);
        std::vector<std::string_view> b = splitLines(newText);

        EditScript reference = referenceScript(a, b);
        EditScript script = editScript(oldText, newText);
        ASSERT_EQ(script, reference) << "seed " << seed;
        ASSERT_EQ(script.size(), shortestDistance(a, b)) << "seed " << seed;

        // The search itself, with the passes kept at other spacings and no leading lines skipped.
        std::map<std::string_view, LineId> numbers;
        std::vector<LineId> ids[2];
        for (int side = 0; side < 2; ++side) {
            for (std::string_view line : side == 0 ? a : b) {
                ids[side].push_back(numbers.emplace(line, numbers.size()).first->second);
            }
        }
        for (Spacing spacing : spacings) {
            ASSERT_EQ(searchPath(ids[0], ids[1], spacing), reference) << "seed " << seed;
        }

        std::string report = unifiedReport(oldText, newText, script, "old", "new");
        ASSERT_EQ(report, unifiedReport(oldText, newText, reference, "old", "new"));
        if (oldText == newText) {
            ASSERT_EQ(report, "") << "seed " << seed;
        } else {
            ASSERT_EQ(applyReport(oldText, report), newText) << "seed " << seed << "\n" << report;
        }
    }
}

// Long searches replay many passes at once; keeping every pass (spacing 1) is the full record.
TEST(EditScript, LongSearchesAgreeWithKeepingEveryPass) {
    for (unsigned seed = 1; seed <= 3; ++seed) {
        std::mt19937 random(seed);
        std::uniform_int_distribution<LineId> line(0, 15);
        std::vector<LineId> a(1200), b(1000);
        for (LineId& id : a) id = line(random);
        for (LineId& id : b) id = line(random);
        EditScript kept = searchPath(a, b, [](std::int64_t) -> std::int64_t { return 1; });
        EXPECT_GT(kept.size(), 400u);
        EXPECT_EQ(searchPath(a, b), kept) << "seed " << seed;
    }
}

}  // namespace
}  // namespace tarnwick::textdiff
