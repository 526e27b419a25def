// The unified report of an edit script: hunks, their line numbers and their text.

#include <algorithm>

#include "textdiff/lines.h"
#include "textdiff/search.h"
#include "textdiff/textdiff.h"

namespace tarnwick::textdiff {

namespace {

constexpr std::size_t kContext = 3;
// Changes with at most this many unchanged old lines between them share a hunk, so that two
// hunks never show the same line and never touch.
constexpr std::size_t kJoin = 2 * kContext;

// The report on its way to a sink: small appends gather in one buffer that is handed on when
// it is full.
class Output {
  public:
    explicit Output(const ReportSink& sink) : sink_(sink) { buffer_.reserve(kPiece); }

    void append(std::string_view text) {
        if (buffer_.size() + text.size() > kPiece) {
            flush();
            if (text.size() >= kPiece) return sink_(text);
        }
        buffer_.append(text);
    }

    void put(char c) {
        if (buffer_.size() == kPiece) flush();
        buffer_.push_back(c);
    }

    void number(std::size_t value) {
        char digits[24];
        std::size_t n = 0;
        do {
            digits[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        std::reverse(digits, digits + n);
        append(std::string_view(digits, n));
    }

    // "-START" or "-START,COUNT": a count of 0 or 1 is left out.
    void range(char sign, std::size_t start, std::size_t count) {
        put(sign);
        number(start);
        if (count >= 2) {
            put(',');
            number(count);
        }
    }

    void line(char mark, std::string_view text) {
        put(mark);
        append(text);
        if (text.empty() || text.back() != '\n') append("\n\\ No newline at end of file\n");
    }

    void flush() {
        if (buffer_.empty()) return;
        sink_(buffer_);
        buffer_.clear();
    }

  private:
    static constexpr std::size_t kPiece = 64 * 1024;
    const ReportSink& sink_;
    std::string buffer_;
};

// The old position after an edit: past the removed line, or before the line an addition
// precedes.
std::size_t after(const Edit& edit) {
    return edit.kind == Edit::Kind::Remove ? edit.oldIndex + 1 : edit.oldIndex;
}

void writeReport(const LineTable& a, const LineTable& b, const EditScript& script,
                 std::string_view oldLabel, std::string_view newLabel, Output& out) {
    if (script.empty()) return;
    out.append("--- ");
    out.append(oldLabel);
    out.append("\n+++ ");
    out.append(newLabel);
    out.put('\n');

    // Added minus removed lines of the hunks already written, which moves later new starts.
    std::ptrdiff_t shift = 0;
    for (std::size_t first = 0; first < script.size();) {
        // The hunk's edits run up to the first one with more than kJoin unchanged lines before.
        std::size_t last = after(script[first]);
        std::size_t removed = script[first].kind == Edit::Kind::Remove;
        std::size_t end = first + 1;
        for (; end < script.size() && script[end].oldIndex <= last + kJoin; ++end) {
            last = after(script[end]);
            removed += script[end].kind == Edit::Kind::Remove;
        }
        std::size_t added = end - first - removed;
        std::size_t s = script[first].oldIndex;
        std::size_t begin = s > kContext ? s - kContext : 0;
        std::size_t stop = std::min(last + kContext, a.size());
        std::size_t oldCount = stop - begin;
        std::size_t newCount = oldCount - removed + added;

        std::size_t oldStart = a.size() == 0 ? 1 : begin + 1;
        std::size_t newStart =
            b.size() == 0 ? 1
                          : static_cast<std::size_t>(static_cast<std::ptrdiff_t>(oldStart) + shift);
        out.append("@@ ");
        out.range('-', oldStart, oldCount);
        out.put(' ');
        out.range('+', newStart, newCount);
        out.append(" @@\n");

        std::size_t at = begin;  // the next old line to show
        for (std::size_t i = first; i < end; ++i) {
            const Edit& edit = script[i];
            for (; at < edit.oldIndex; ++at) out.line(' ', a.line(at));
            if (edit.kind == Edit::Kind::Remove) {
                out.line('-', a.line(at++));
            } else {
                out.line('+', b.line(edit.newIndex));
            }
        }
        for (; at < stop; ++at) out.line(' ', a.line(at));

        shift += static_cast<std::ptrdiff_t>(newCount) - static_cast<std::ptrdiff_t>(oldCount);
        first = end;
    }
}

}  // namespace

std::string unifiedReport(std::string_view oldText, std::string_view newText,
                          const EditScript& script, std::string_view oldLabel,
                          std::string_view newLabel) {
    std::string report;
    ReportSink sink = [&report](std::string_view piece) { report.append(piece); };
    Output out(sink);
    writeReport(LineTable(oldText), LineTable(newText), script, oldLabel, newLabel, out);
    out.flush();
    return report;
}

std::string unifiedDiff(std::string_view oldText, std::string_view newText,
                        std::string_view oldLabel, std::string_view newLabel) {
    std::string report;
    writeUnifiedDiff(oldText, newText, oldLabel, newLabel,
                     [&report](std::string_view piece) { report.append(piece); });
    return report;
}

bool writeUnifiedDiff(std::string_view oldText, std::string_view newText, std::string_view oldLabel,
                      std::string_view newLabel, const ReportSink& sink) {
    if (oldText == newText) return false;
    LineTable oldLines(oldText);
    LineTable newLines(newText);
    LinePair lines(oldLines, newLines);
    Output out(sink);
    writeReport(oldLines, newLines, searchPath(lines), oldLabel, newLabel, out);
    out.flush();
    return true;
}

}  // namespace tarnwick::textdiff
