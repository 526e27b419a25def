// Cutting texts into lines, and the edit script of two texts over interned lines.

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "textdiff/search.h"
#include "textdiff/textdiff.h"

namespace tarnwick::textdiff {

namespace {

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

// Gives every distinct line one number, so that the search compares numbers, not bytes.
class Interner {
  public:
    explicit Interner(std::size_t lineCount) {
        std::size_t size = 16;
        while (size < 2 * lineCount) size *= 2;
        slots_.assign(size, 0);
        mask_ = size - 1;
    }

    LineId id(std::string_view line) {
        std::uint64_t hash = hashLine(line);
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

  private:
    std::vector<std::uint64_t> slots_;
    std::size_t mask_ = 0;
    std::vector<std::string_view> distinct_;
};

}  // namespace

std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
        const void* feed = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
        const char* next = feed ? static_cast<const char*>(feed) + 1 : end;
        lines.emplace_back(p, static_cast<std::size_t>(next - p));
        p = next;
    }
    return lines;
}

EditScript editScript(std::string_view oldText, std::string_view newText) {
    if (oldText == newText) return {};

    // The search's first pass follows the common leading lines from (0, 0); every later step
    // starts beyond them and is the same whether the search starts before or after them. So
    // they are skipped here, compared once byte for byte and never interned. (Common trailing
    // lines are not skipped: the tie rule may place changes differently inside them.)
    std::size_t same = static_cast<std::size_t>(
        std::mismatch(oldText.begin(), oldText.end(), newText.begin(), newText.end()).first -
        oldText.begin());
    std::size_t skipBytes = 0;
    if (same > 0) {
        std::size_t feed = oldText.rfind('\n', same - 1);
        skipBytes = feed == std::string_view::npos ? 0 : feed + 1;
    }
    std::size_t skipLines = 0;
    for (std::size_t i = 0; i < skipBytes; ++i) skipLines += oldText[i] == '\n';

    std::vector<std::string_view> oldLines = splitLines(oldText.substr(skipBytes));
    std::vector<std::string_view> newLines = splitLines(newText.substr(skipBytes));
    Interner interner(oldLines.size() + newLines.size());
    std::vector<LineId> a;
    std::vector<LineId> b;
    a.reserve(oldLines.size());
    b.reserve(newLines.size());
    for (std::string_view line : oldLines) a.push_back(interner.id(line));
    for (std::string_view line : newLines) b.push_back(interner.id(line));

    EditScript script = searchPath(a, b);
    for (Edit& edit : script) {
        edit.oldIndex += skipLines;
        edit.newIndex += skipLines;
    }
    return script;
}

}  // namespace tarnwick::textdiff
