// Texts cut into lines, and how the search compares them. Internal to textdiff.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace tarnwick::textdiff {

// Lines are compared by number once numbered: equal lines have equal ids.
using LineId = std::uint32_t;

// A text and where each of its lines begins; line i is text[start(i), start(i + 1)), and
// start(size()) is the end of the text. One pass over the text, one array: no line is copied.
class LineTable {
  public:
    explicit LineTable(std::string_view text);

    std::size_t size() const { return starts_.size() - 1; }
    std::size_t start(std::size_t i) const { return starts_[i]; }
    std::string_view text() const { return text_; }
    std::string_view line(std::size_t i) const {
        return text_.substr(starts_[i], starts_[i + 1] - starts_[i]);
    }
    // The line that holds byte `offset` (size() for the end of the text), found from line `from`
    // on, which must not lie after it.
    std::size_t lineAt(std::size_t offset, std::size_t from) const;

  private:
    std::string_view text_;
    std::vector<std::size_t> starts_;
};

// The old and the new lines as the search sees them. Lines of two texts are compared by their
// bytes, a run of common lines at a time, until number() gives every distinct line an id; from
// then on, and for lines given as ids, they are compared by id.
class LinePair {
  public:
    using Index = std::int64_t;

    LinePair(const LineTable& oldLines, const LineTable& newLines);
    LinePair(std::span<const LineId> oldIds, std::span<const LineId> newIds);

    Index oldSize() const { return m_; }
    Index newSize() const { return n_; }

    // The x where the common lines that follow the point (x, x - k) end.
    Index slide(Index x, Index k) const {
        Index y = x - k;
        if (x >= m_ || y >= n_) return x;
        if (!a_) return slideBytes(x, y);
        while (x < m_ && y < n_ && a_[x] == b_[y]) {
            ++x;
            ++y;
        }
        return x;
    }

    // Numbers the lines, unless they are numbers already, and tells whether the two sides share
    // any line at all.
    bool number();

  private:
    Index slideBytes(Index x, Index y) const;

    const LineTable* oldLines_ = nullptr;
    const LineTable* newLines_ = nullptr;
    std::vector<LineId> ids_[2];
    const LineId* a_ = nullptr;
    const LineId* b_ = nullptr;
    Index m_ = 0;
    Index n_ = 0;
};

}  // namespace tarnwick::textdiff
