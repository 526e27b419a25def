// The unified report and the edit script, against worked examples and a reference search.
#include "textdiff/textdiff.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "textdiff/check.h"
#include "textdiff/search.h"

namespace tarnwick::textdiff {
namespace {

using check::applyReport;
using check::referenceScript;
using check::shortestDistance;

// "1\n" .. "N\n", with the given 1-based lines replaced by `replacement`.
std::string numbered(int count, std::vector<int> replaced = {}, std::string replacement = "X\n") {
    std::string text;
    for (int i = 1; i <= count; ++i) {
        bool swap = std::find(replaced.begin(), replaced.end(), i) != replaced.end();
        // The replacement brings its own line feed; only the number gets one added. numbered(3,
        // {2}) is "1\nX\n3\n".
        text += swap ? replacement : std::to_string(i) + "\n";
    }
    return text;
}

std::string diff(std::string_view oldText, std::string_view newText) {
    return unifiedDiff(oldText, newText, "old", "new");
}

TEST(UnifiedDiff, WorkedExamples) {
    // The old side spans 3 lines and the new side 4, which gives the counts in the hunk header.
    // The marker follows +d alone, as d is the only line here without a line feed.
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
    // An empty side is headed with plain 1 and no count, the form a one-line side takes in the
    // case table below.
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
        {"old text ends inside a new line", "a\nb", "a\nbc\n",
         "@@ -1,2 +1,2 @@\n a\n-b\n\\ No newline at end of file\n+bc\n"},
        {"new text ends inside an old line", "a\nbc\n", "a\nb",
         "@@ -1,2 +1,2 @@\n a\n-bc\n+b\n\\ No newline at end of file\n"},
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
        // Equal texts must give nothing at all, not even the two label lines.
        std::string expected = c.hunks.empty() ? "" : "--- old\n+++ new\n" + c.hunks;
        EXPECT_EQ(diff(c.oldText, c.newText), expected) << c.name;
    }
}

// A report written through writeUnifiedDiff arrives in pieces; a line longer than a piece
// comes whole.
TEST(UnifiedDiff, PiecesMakeUpTheReport) {
    // With its line feed this line is 100,001 bytes, above the 65,536 allowed for other pieces
    // below. It follows a change directly, so it is in the report as a context line.
    std::string longLine(100'000, 'x');
    longLine += '\n';
    // Every tenth line changed, for a report of some 150 kB around the long line.
    std::string oldText, newText;
    for (int i = 1; i <= 20'000; ++i) {
        oldText += std::to_string(i) + "\n";
        // Nine or more unchanged lines lie between neighbouring changes, more than the six that
        // would join them, so each change gets its own hunk.
        newText += i % 10 == 0 ? "changed\n" : std::to_string(i) + "\n";
        if (i == 10'000) {
            oldText += longLine;
            newText += "y\n" + longLine;
        }
    }
    std::vector<std::string> pieces;
    // Each piece is copied into a string, so the checks below do not depend on a view staying
    // valid after the sink returns.
    EXPECT_TRUE(writeUnifiedDiff(oldText, newText, "old", "new",
                                 [&](std::string_view piece) { pieces.emplace_back(piece); }));
    std::string joined;
    for (const std::string& piece : pieces) {
        // Only the bare long line may exceed the limit, so the space that marks it as context has
        // to arrive in another piece.
        EXPECT_TRUE(piece.size() <= 64 * 1024 || piece == longLine) << piece.size();
        joined += piece;
    }
    EXPECT_GE(pieces.size(), 3u);
    EXPECT_EQ(joined, diff(oldText, newText));
    EXPECT_EQ(applyReport(oldText, joined), newText);

    // For equal texts the sink must not be called even once, not even with an empty piece.
    EXPECT_FALSE(writeUnifiedDiff(oldText, oldText, "old", "new",
                                  [](std::string_view) { ADD_FAILURE() << "wrote a piece"; }));
}

// ---------------------------------------------------------------------------------------------
// Properties over random texts. Texts of few distinct lines make equally short scripts abound;
// texts of mostly unique lines make long searches, which number their lines part way or find
// that no line is common.

// Lines that share their first bytes, so that comparing bytes must look at the whole line.
constexpr std::string_view kWords[] = {"a", "ab", "", "abc", "b"};

std::string randomText(std::mt19937& random, int maxLines, int alphabet) {
    std::uniform_int_distribution<int> length(0, maxLines);
    // The draw indexes kWords directly, so alphabet must lie between 1 and 5; the callers pass 2
    // to 4.
    std::uniform_int_distribution<int> word(0, alphabet - 1);
    std::string text;
    for (int i = length(random); i > 0; --i) {
        text += kWords[word(random)];
        text += '\n';
    }
    // About one non-empty text in four loses its last line feed. If its last line was empty, that
    // line disappears with it: "a\n\n" becomes "a\n", one line instead of two.
    if (!text.empty() && random() % 4 == 0) text.pop_back();
    return text;
}

// Lines unique to the text named `side`, and now and then one of two lines that both may hold
// (never when `shared` is 0).
std::string uniqueLines(std::mt19937& random, const char* side, int lines, int shared) {
    std::string text;
    for (int i = 0; i < lines; ++i) {
        // `shared` is a percentage. The remainder is never negative, so 0 rules out common lines
        // altogether.
        if (static_cast<int>(random() % 100) < shared) {
            text += "both " + std::to_string(random() % 2) + "\n";
        } else {
            text += std::string(side) + " " + std::to_string(i) + "\n";
        }
    }
    return text;
}

// Point 0 numbers the lines at the end of pass 1, if the search has not finished by then;
// INT64_MAX never numbers them. The lambdas must stay free of captures to convert to the function
// pointer type NumberAfter.
constexpr NumberAfter kNumberAfters[] = {
    [](std::int64_t) -> std::int64_t { return 0; },
    [](std::int64_t) -> std::int64_t { return INT64_MAX; },
    defaultNumberAfter,
};

// The search over the lines of both texts, and over their ids, at every numbering point.
void expectSearchesAgree(std::string_view oldText, std::string_view newText,
                         const EditScript& reference, unsigned seed) {
    LineTable tables[2] = {LineTable(oldText), LineTable(newText)};
    std::map<std::string_view, LineId> numbers;
    std::vector<LineId> ids[2];
    for (int side = 0; side < 2; ++side) {
        for (std::size_t i = 0; i < tables[side].size(); ++i) {
            // The size is read before the insertion, so a new line gets the next id, while a known
            // line keeps the id it has. Both sides share the map, which makes ids equal exactly
            // when lines are: "a\nb\n" and "b\na\n" become 0, 1 and 1, 0.
            ids[side].push_back(
                numbers.emplace(tables[side].line(i), numbers.size()).first->second);
        }
    }
    for (NumberAfter numberAfter : kNumberAfters) {
        // The search may number the pair it is given, so each numbering point gets a fresh pair
        // and no run starts from the state another one left.
        LinePair lines(tables[0], tables[1]);
        // A failed ASSERT_EQ returns from this function only; the calling test carries on with its
        // next statement.
        ASSERT_EQ(searchPath(lines, defaultSpacing, numberAfter), reference) << "seed " << seed;
        ASSERT_EQ(searchPath(ids[0], ids[1], defaultSpacing, numberAfter), reference)
            << "seed " << seed;
    }
}

TEST(EditScript, RandomTextsAgreeWithReference) {
    // Spacing 1 keeps every pass, so the trace replays nothing; 2 leaves one pass to replay
    // between kept ones. With d / 2 + 1 the kept passes are 0, 1, 3, 7, 15 and so on, so the
    // replays keep growing. The default is still 1 below pass 8, so on short texts it would hardly
    // test a replay.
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
        // Both texts come from one generator, so the order of these draws is part of what a seed
        // reproduces.
        std::string oldText = randomText(random, maxLines, alphabet);
        std::string newText = randomText(random, maxLines, alphabet);
        std::vector<std::string_view> a = splitLines(oldText);
        std::vector<std::string_view> b = splitLines(newText);

        EditScript reference = referenceScript(a, b);
        EditScript script = editScript(oldText, newText);
        ASSERT_EQ(script, reference) << "seed " << seed;
        // Catches the case where the search and the reference agree on a path that is not a
        // shortest one.
        ASSERT_EQ(script.size(), shortestDistance(a, b)) << "seed " << seed;

        // The search itself, with the passes kept at other spacings.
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
        expectSearchesAgree(oldText, newText, reference, seed);

        std::string report = unifiedReport(oldText, newText, script, "old", "new");
        ASSERT_EQ(report, unifiedReport(oldText, newText, reference, "old", "new"));
        if (oldText == newText) {
            ASSERT_EQ(report, "") << "seed " << seed;
        } else {
            ASSERT_EQ(applyReport(oldText, report), newText) << "seed " << seed << "\n" << report;
        }
    }
}

TEST(EditScript, MostlyUniqueLinesAgreeWithReference) {
    for (unsigned seed = 1; seed <= 300; ++seed) {
        std::mt19937 random(seed);
        // Seeds divisible by 3 or 7 share no line: seed 3 gives 0, seed 5 gives 5 percent. For
        // those seeds the run that numbers early can return the known script, while the run that
        // never numbers must reach the same script by searching.
        int shared = seed % 3 == 0 ? 0 : static_cast<int>(seed % 7);
        std::string oldText = uniqueLines(random, "old", static_cast<int>(random() % 200), shared);
        std::string newText = uniqueLines(random, "new", static_cast<int>(random() % 200), shared);
        std::vector<std::string_view> a = splitLines(oldText);
        std::vector<std::string_view> b = splitLines(newText);
        EditScript reference = referenceScript(a, b);
        ASSERT_EQ(editScript(oldText, newText), reference) << "seed " << seed;
        ASSERT_EQ(reference.size(), shortestDistance(a, b)) << "seed " << seed;
        expectSearchesAgree(oldText, newText, reference, seed);
    }
}

// Texts that share no line: every old line removed, then every new line added.
TEST(EditScript, TextsWithoutCommonLinesRemoveAllThenAddAll) {
    EditScript expected;
    // Removals carry new index 0, as no new line has been passed yet; additions carry old index 3,
    // the old line count.
    for (std::size_t x = 0; x < 3; ++x) expected.push_back({Edit::Kind::Remove, x, 0});
    for (std::size_t y = 0; y < 2; ++y) expected.push_back({Edit::Kind::Add, 3, y});
    // Near misses on purpose: "c" and "c\n" differ by the line feed, "b\n" and "b \n" by a space.
    std::string oldText = "a\nb\nc", newText = "c\nb \n";
    EXPECT_EQ(editScript(oldText, newText), expected);
    LineTable oldLines(oldText), newLines(newText);
    LinePair lines(oldLines, newLines);
    // Numbering after pass 1 makes this run return the known script. At the default point, 8 * 5 =
    // 40 visits, the search would end in pass 5 with only 15 counted.
    EXPECT_EQ(searchPath(lines, defaultSpacing, kNumberAfters[0]), expected);
    EXPECT_FALSE(LinePair(oldLines, newLines).number());
    LineTable sharesB("x\nb\n");
    EXPECT_TRUE(LinePair(oldLines, sharesB).number());
}

// Long searches replay many passes at once; keeping every pass (spacing 1) is the full record.
TEST(EditScript, LongSearchesAgreeWithKeepingEveryPass) {
    for (unsigned seed = 1; seed <= 3; ++seed) {
        std::mt19937 random(seed);
        // Both bounds are inclusive, so there are 16 distinct ids and common lines are frequent.
        std::uniform_int_distribution<LineId> line(0, 15);
        std::vector<LineId> a(1200), b(1000);
        for (LineId& id : a) id = line(random);
        for (LineId& id : b) id = line(random);
        EditScript kept = searchPath(a, b, [](std::int64_t) -> std::int64_t { return 1; });
        // Makes sure the searches are long enough to matter: around pass 400 the default spacing
        // is 7 * 7 = 49, so the trace replays dozens of passes from one checkpoint.
        EXPECT_GT(kept.size(), 400u);
        EXPECT_EQ(searchPath(a, b), kept) << "seed " << seed;
    }
}

}  // namespace
}  // namespace tarnwick::textdiff
