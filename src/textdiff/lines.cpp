// Cutting texts into lines, and the edit script of two texts over interned lines.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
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
        // calloc hands out fresh zero pages for a large table instead of clearing them.
        slots_.reset(static_cast<std::uint64_t*>(std::calloc(size, sizeof(std::uint64_t))));
        if (!slots_) throw std::bad_alloc();
        mask_ = size - 1;
        distinct_.reserve(lineCount);
    }

    // The ids of the lines of `text`, in order.
    std::vector<LineId> lineIds(std::string_view text) {
        std::vector<LineId> ids;
        ids.reserve(lineCount(text));
        // The table is far larger than the caches: each line's slot is fetched a few lines
        // ahead, so that the lookups do not wait for memory one after another.
        constexpr std::size_t kAhead = 16;
        struct Pending {
            std::string_view line;
            std::uint64_t hash;
        };
        Pending ring[kAhead];
        std::size_t produced = 0;
        const char* p = text.data();
        const char* end = p + text.size();
        auto produce = [&] {
            if (p == end) return;
            const void* feed = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
            const char* next = feed ? static_cast<const char*>(feed) + 1 : end;
            std::string_view line(p, static_cast<std::size_t>(next - p));
            std::uint64_t hash = hashLine(line);
            __builtin_prefetch(&slots_[hash & mask_]);
            ring[produced++ % kAhead] = {line, hash};
            p = next;
        };
        for (std::size_t i = 0; i < kAhead; ++i) produce();
        for (std::size_t consumed = 0; consumed < produced; ++consumed) {
            const Pending& pending = ring[consumed % kAhead];
            ids.push_back(id(pending.line, pending.hash));
            produce();
        }
        return ids;
    }

    static std::size_t lineCount(std::string_view text) {
        std::size_t count = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
        return count + (!text.empty() && text.back() != '\n');
    }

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
    auto skipLines = static_cast<std::size_t>(std::count(
        oldText.begin(), oldText.begin() + static_cast<std::ptrdiff_t>(skipBytes), '\n'));

    std::string_view oldRest = oldText.substr(skipBytes);
    std::string_view newRest = newText.substr(skipBytes);
    Interner interner(Interner::lineCount(oldRest) + Interner::lineCount(newRest));
    std::vector<LineId> a = interner.lineIds(oldRest);
    std::vector<LineId> b = interner.lineIds(newRest);

    EditScript script = searchPath(a, b);
    for (Edit& edit : script) {
        edit.oldIndex += skipLines;
        edit.newIndex += skipLines;
    }
    return script;
}

}  // namespace tarnwick::textdiff
