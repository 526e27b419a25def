// The unified report of an edit script: hunks, their line numbers and their text.

#include <algorithm>

#include "textdiff/textdiff.h"

namespace tarnwick::textdiff {

namespace {

constexpr std::size_t kContext = 3;
// Changes with at most this many unchanged old lines between them share a hunk, so that two
// hunks never show the same line and never touch.
constexpr std::size_t kJoin = 2 * kContext;

struct HunkLine {
    char mark;  // ' ', '-' or '+'
    std::string_view text;
};

struct Hunk {
    std::size_t oldStart = 0;
    std::size_t oldCount = 0;
    std::size_t newCount = 0;
    std::vector<HunkLine> lines;

    void add(char mark, std::string_view text) {
        lines.push_back({mark, text});
        if (mark != '+') ++oldCount;
        if (mark != '-') ++newCount;
    }
};

// The lines of a text, visited in increasing order of index without cutting the whole text.
class LineCursor {
  public:
    explicit LineCursor(std::string_view text) : text_(text) {}

    // Line `index`, which must not be less than the index asked for before; empty past the
    // last line.
    std::string_view at(std::size_t index) {
        while (index_ < index && start_ < text_.size()) {
            start_ = end(start_);
            ++index_;
        }
        if (start_ >= text_.size()) return {};
        return text_.substr(start_, end(start_) - start_);
    }

  private:
    // Where the line that begins at `start` ends, its line feed included.
    std::size_t end(std::size_t start) const {
        std::size_t feed = text_.find('\n', start);
        return feed == std::string_view::npos ? text_.size() : feed + 1;
    }

    std::string_view text_;
    std::size_t index_ = 0;
    std::size_t start_ = 0;
};

void appendNumber(std::string& out, std::size_t value) {
    char digits[24];
    std::size_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n > 0) out.push_back(digits[--n]);
}

// "-START" or "-START,COUNT": a count of 0 or 1 is left out.
void appendRange(std::string& out, char sign, std::size_t start, std::size_t count) {
    out.push_back(sign);
    appendNumber(out, start);
    if (count >= 2) {
        out.push_back(',');
        appendNumber(out, count);
    }
}

void appendHunk(std::string& out, const Hunk& hunk, std::size_t newStart) {
    out.append("@@ ");
    appendRange(out, '-', hunk.oldStart, hunk.oldCount);
    out.push_back(' ');
    appendRange(out, '+', newStart, hunk.newCount);
    out.append(" @@\n");
    for (const HunkLine& line : hunk.lines) {
        out.push_back(line.mark);
        out.append(line.text);
        if (line.text.empty() || line.text.back() != '\n') {
            out.append("\n\\ No newline at end of file\n");
        }
    }
}

}  // namespace

std::string unifiedReport(std::string_view oldText, std::string_view newText,
                          const EditScript& script, std::string_view oldLabel,
                          std::string_view newLabel) {
    std::string out;
    if (script.empty()) return out;
    LineCursor oldLines(oldText);
    LineCursor newLines(newText);

    out.append("--- ").append(oldLabel).push_back('\n');
    out.append("+++ ").append(newLabel).push_back('\n');

    Hunk hunk;
    bool open = false;
    std::size_t last = 0;  // the old position after the previous change
    // Added minus removed lines of the hunks already written, which moves later new starts.
    std::ptrdiff_t shift = 0;
    auto close = [&] {
        for (std::size_t i = last; i < last + kContext; ++i) {
            std::string_view line = oldLines.at(i);
            if (line.empty()) break;
            hunk.add(' ', line);
        }
        std::size_t newStart =
            newText.empty()
                ? 1
                : static_cast<std::size_t>(static_cast<std::ptrdiff_t>(hunk.oldStart) + shift);
        appendHunk(out, hunk, newStart);
        shift +=
            static_cast<std::ptrdiff_t>(hunk.newCount) - static_cast<std::ptrdiff_t>(hunk.oldCount);
        hunk = Hunk();
        open = false;
    };

    for (const Edit& edit : script) {
        std::size_t s = edit.oldIndex;
        if (open && s > last + kJoin) close();
        if (!open) {
            std::size_t begin = s > kContext ? s - kContext : 0;
            for (std::size_t i = begin; i < s; ++i) hunk.add(' ', oldLines.at(i));
            hunk.oldStart = oldText.empty() ? 1 : begin + 1;
            open = true;
        } else {
            for (std::size_t i = last; i < s; ++i) hunk.add(' ', oldLines.at(i));
        }
        if (edit.kind == Edit::Kind::Remove) {
            hunk.add('-', oldLines.at(s));
            last = s + 1;
        } else {
            hunk.add('+', newLines.at(edit.newIndex));
            last = s;
        }
    }
    close();
    return out;
}

std::string unifiedDiff(std::string_view oldText, std::string_view newText,
                        std::string_view oldLabel, std::string_view newLabel) {
    return unifiedReport(oldText, newText, editScript(oldText, newText), oldLabel, newLabel);
}

}  // namespace tarnwick::textdiff
