// Cutting texts into lines, comparing lines by their bytes or by number, and the edit script of
// two texts.

#include "textdiff/lines.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "textdiff/search.h"
#include "textdiff/textdiff.h"

namespace tarnwick::textdiff {

namespace {

// Calls `found` with the offset of every line feed of `text`, in order.
template <class Found>
void forEachLineFeed(std::string_view text, Found found) {
    const char* p = text.data();
    std::size_t size = text.size();
    std::size_t i = 0;
#ifdef __SSE2__
    // 64 bytes at a time into a mask of the line feeds among them.
    const __m128i feed = _mm_set1_epi8('\n');
    auto mask16 = [&](std::size_t at) {
        __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
        return static_cast<std::uint64_t>(
            static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, feed))));
    };
    for (; i + 64 <= size; i += 64) {
        std::uint64_t mask =
            mask16(i) | mask16(i + 16) << 16 | mask16(i + 32) << 32 | mask16(i + 48) << 48;
        for (; mask != 0; mask &= mask - 1) {
            found(i + static_cast<std::size_t>(std::countr_zero(mask)));
        }
    }
#endif
    for (; i < size; ++i) {
        if (p[i] == '\n') found(i);
    }
}

// How many bytes `a` and `b` have in common from their start, at most `size`.
std::size_t commonPrefix(const char* a, const char* b, std::size_t size) {
    std::size_t i = 0;
    auto words = [&](std::size_t until) {
        for (; i + 8 <= until; i += 8) {
            std::uint64_t x, y;
            std::memcpy(&x, a + i, 8);
            std::memcpy(&y, b + i, 8);
            if (x != y) {
                if constexpr (std::endian::native != std::endian::little) break;
                i += static_cast<std::size_t>(std::countr_zero(x ^ y)) / 8;
                return true;
            }
        }
        for (; i < until; ++i) {
            if (a[i] != b[i]) return true;
        }
        return false;
    };
    // Most lines that differ do so early; long runs of common lines go by in blocks, which
    // memcmp compares with the widest vector instructions that the processor has.
    constexpr std::size_t kBlock = 512;
    if (words(std::min(size, std::size_t{64}))) return i;
    while (i + kBlock <= size && std::memcmp(a + i, b + i, kBlock) == 0) i += kBlock;
    words(size);
    return i;
}

std::uint64_t hashLine(std::string_view line) {
    const char* p = line.data();
    std::size_t n = line.size();
    std::uint64_t h = 0x9e3779b97f4a7c15ULL ^ n;
    auto mix = [&h](std::uint64_t word) {
        h = (h ^ word) * 0xbf58476d1ce4e5b9ULL;
        h ^= h >> 31;
    };
    for (; n >= 8; p += 8, n -= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        mix(word);
    }
    std::uint64_t tail = 0;
    std::memcpy(&tail, p, n);
    mix(tail);
    h *= 0x94d049bb133111ebULL;
    return h ^ (h >> 29);
}

// Gives every distinct line one number.
class Interner {
  public:
    explicit Interner(std::size_t lineCount) {
        std::size_t size = 16;
        while (size < 2 * lineCount) size *= 2;
        // calloc hands out fresh zero pages for a large table instead of clearing them.
        slots_.reset(static_cast<std::uint64_t*>(std::calloc(size, sizeof(std::uint64_t))));
        if (!slots_) throw std::bad_alloc();
        mask_ = size - 1;
        distinct_.reserve(lineCount);
    }

    // The ids of the lines of `lines`, in order.
    std::vector<LineId> lineIds(const LineTable& lines) {
        std::vector<LineId> ids;
        ids.reserve(lines.size());
        // The table is far larger than the caches: each line's slot is fetched a few lines
        // ahead, so that the lookups do not wait for memory one after another.
        constexpr std::size_t kAhead = 16;
        std::uint64_t hashes[kAhead];
        std::size_t count = lines.size();
        auto produce = [&](std::size_t i) {
            std::uint64_t hash = hashLine(lines.line(i));
            __builtin_prefetch(&slots_[hash & mask_]);
            hashes[i % kAhead] = hash;
        };
        for (std::size_t i = 0; i < std::min(kAhead, count); ++i) produce(i);
        for (std::size_t i = 0; i < count; ++i) {
            ids.push_back(id(lines.line(i), hashes[i % kAhead]));
            if (i + kAhead < count) produce(i + kAhead);
        }
        return ids;
    }

    std::size_t distinctCount() const { return distinct_.size(); }

  private:
    struct Free {
        void operator()(std::uint64_t* p) const { std::free(p); }
    };

    LineId id(std::string_view line, std::uint64_t hash) {
        auto tag = static_cast<std::uint32_t>(hash >> 32);
        for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
            std::uint64_t slot = slots_[i];
            if (slot == 0) {
                if (distinct_.size() == UINT32_MAX)
                    throw std::length_error("too many distinct lines");
                auto id = static_cast<LineId>(distinct_.size());
                distinct_.push_back(line);
                // The slot holds the hash's upper half and the id plus one (so 0 is free).
                slots_[i] = (std::uint64_t{tag} << 32) | (std::uint64_t{id} + 1);
                return id;
            }
            if (static_cast<std::uint32_t>(slot >> 32) == tag) {
                auto id = static_cast<LineId>((slot & 0xffffffffULL) - 1);
                if (distinct_[id] == line) return id;
            }
        }
    }

    std::unique_ptr<std::uint64_t[], Free> slots_;
    std::size_t mask_ = 0;
    std::vector<std::string_view> distinct_;
};

}  // namespace

LineTable::LineTable(std::string_view text) : text_(text) {
    std::size_t feeds = 0;
    forEachLineFeed(text, [&feeds](std::size_t) { ++feeds; });
    starts_.reserve(feeds + 2);
    starts_.push_back(0);
    forEachLineFeed(text, [this](std::size_t at) { starts_.push_back(at + 1); });
    // A last line without a line feed.
    if (!text.empty() && text.back() != '\n') starts_.push_back(text.size());
}

std::size_t LineTable::lineAt(std::size_t offset, std::size_t from) const {
    // Galloping: the line is usually near `from`, and far off only after a long run.
    std::size_t low = from;  // start(low) <= offset
    std::size_t step = 1;
    while (low + step <= size() && starts_[low + step] <= offset) {
        low += step;
        step *= 2;
    }
    auto high = starts_.begin() + static_cast<std::ptrdiff_t>(std::min(low + step, size() + 1));
    auto after =
        std::upper_bound(starts_.begin() + static_cast<std::ptrdiff_t>(low) + 1, high, offset);
    return static_cast<std::size_t>(after - starts_.begin()) - 1;
}

LinePair::LinePair(const LineTable& oldLines, const LineTable& newLines)
    : oldLines_(&oldLines),
      newLines_(&newLines),
      m_(static_cast<Index>(oldLines.size())),
      n_(static_cast<Index>(newLines.size())) {}

LinePair::LinePair(std::span<const LineId> oldIds, std::span<const LineId> newIds)
    : a_(oldIds.data()),
      b_(newIds.data()),
      m_(static_cast<Index>(oldIds.size())),
      n_(static_cast<Index>(newIds.size())) {}

LinePair::Index LinePair::slideBytes(Index x, Index y) const {
    const LineTable& a = *oldLines_;
    const LineTable& b = *newLines_;
    auto ux = static_cast<std::size_t>(x);
    auto uy = static_cast<std::size_t>(y);
    std::size_t at = a.start(ux);
    std::size_t bt = b.start(uy);
    std::size_t length = a.start(ux + 1) - at;
    if (length != b.start(uy + 1) - bt) return x;
    std::string_view aRest = a.text().substr(at);
    std::string_view bRest = b.text().substr(bt);
    std::size_t same =
        commonPrefix(aRest.data(), bRest.data(), std::min(aRest.size(), bRest.size()));
    if (same < length) return x;
    // Bytes common to both from two line starts are whole common lines, up to the line that
    // holds the first byte that differs: the line feeds within them are the same.
    std::size_t line = a.lineAt(at + same, ux + 1);
    // The end of a text is no byte, so the bytes agree up to it: when the old text ends there
    // without a line feed and the new one goes on, the old last line is only the beginning of
    // the new line, not equal to it.
    if (same == aRest.size() && same != bRest.size() && line == a.size() &&
        a.text().back() != '\n') {
        --line;
    }
    return static_cast<Index>(line);
}

bool LinePair::number() {
    if (!oldLines_) {
        // Lines given as ids: the new side shares a line when one of its ids is an old one.
        LineId top = 0;
        for (Index x = 0; x < m_; ++x) top = std::max(top, a_[x]);
        std::vector<bool> old(std::size_t{top} + 1);
        for (Index x = 0; x < m_; ++x) old[a_[x]] = true;
        return std::any_of(b_, b_ + n_, [&](LineId id) { return id <= top && old[id]; });
    }
    Interner interner(oldLines_->size() + newLines_->size());
    ids_[0] = interner.lineIds(*oldLines_);
    std::size_t oldDistinct = interner.distinctCount();
    ids_[1] = interner.lineIds(*newLines_);
    a_ = ids_[0].data();
    b_ = ids_[1].data();
    return std::any_of(ids_[1].begin(), ids_[1].end(), [&](LineId id) { return id < oldDistinct; });
}

std::vector<std::string_view> splitLines(std::string_view text) {
    LineTable table(text);
    std::vector<std::string_view> lines;
    lines.reserve(table.size());
    for (std::size_t i = 0; i < table.size(); ++i) lines.push_back(table.line(i));
    return lines;
}

EditScript editScript(std::string_view oldText, std::string_view newText) {
    if (oldText == newText) return {};
    LineTable oldLines(oldText);
    LineTable newLines(newText);
    LinePair lines(oldLines, newLines);
    return searchPath(lines);
}

}  // namespace tarnwick::textdiff
