// The greedy forward search for the shortest edit path, in memory far below one copy of the
// furthest points per pass.
//
// V_d[k] is the furthest x that a path with d removals and additions reaches on diagonal
// k = x - y. Pass d computes V_d on the diagonals of d's parity from V_(d-1) on the others, so
// one array updated in place carries the whole search. Tracing the path back from the end
// needs V_(d-1) for every pass d, which would cost D^2 / 2 values for D passes. Instead the
// search keeps V_d only after some passes (checkpoints, sparser as d grows) and the trace
// replays the passes after a checkpoint when it gets there. A replayed value is the same
// function of the same inputs as the value the search computed, so the traced path is the one
// the full record would give. The trace only needs the diagonals that the path can still
// reach going back to the checkpoint: s passes before pass d, those are k - s .. k + s, and
// every value on them depends only on the values on that range widened by one in the pass
// before. So a replay of s passes holds about s^2 / 2 values.
//
// Paths may step past the last old or the last new line (x > M or y > N); they are kept as the
// rule makes them, as if both texts went on with lines that match nothing. Such a path never
// ends the search early: any point beyond (M, N) on its diagonal costs at least two steps more
// than (M, N) itself, so the first pass to reach that diagonal's x = M is the shortest one.

#include "textdiff/search.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace tarnwick::textdiff {

namespace {

using Index = std::int64_t;

// V after one pass, on the diagonals -d, -d + 2, ..., d.
struct Checkpoint {
    Index pass;
    std::vector<Index> values;

    Index at(Index k) const { return values[static_cast<std::size_t>((k + pass) / 2)]; }
};

class Search {
  public:
    Search(std::span<const LineId> a, std::span<const LineId> b)
        : a_(a.data()),
          b_(b.data()),
          m_(static_cast<Index>(a.size())),
          n_(static_cast<Index>(b.size())) {}

    // The x where the common lines that follow (x, x - k) end.
    Index slide(Index x, Index k) const {
        Index y = x - k;
        while (x < m_ && y < n_ && a_[x] == b_[y]) {
            ++x;
            ++y;
        }
        return x;
    }

    // Whether pass d reaches diagonal k by a step down from k + 1 (an addition) rather than
    // a step right from k - 1 (a removal); `previous` gives V_(d-1).
    template <class Previous>
    static bool stepsDown(Index d, Index k, const Previous& previous) {
        return k == -d || (k != d && previous(k - 1) < previous(k + 1));
    }

    template <class Previous>
    Index furthest(Index d, Index k, const Previous& previous) const {
        Index x = stepsDown(d, k, previous) ? previous(k + 1) : previous(k - 1) + 1;
        return slide(x, k);
    }

    EditScript run(Spacing spacing) {
        if (m_ == 0 && n_ == 0) return {};
        Index passes = forward(spacing);
        return trace(passes);
    }

  private:
    // Runs the passes up to the one that reaches (M, N) and returns its number.
    Index forward(Spacing spacing) {
        Index bound = m_ + n_;
        // Only the diagonals a pass touches are ever written or read, so the array is left
        // uninitialised and untouched memory costs nothing.
        std::unique_ptr<Index[]> storage(new Index[static_cast<std::size_t>(2 * bound + 3)]);
        Index* v = storage.get() + bound + 1;
        auto previous = [v](Index k) { return v[k]; };

        v[0] = slide(0, 0);
        if (v[0] == m_ && m_ == n_) return 0;
        checkpoints_.push_back({0, {v[0]}});
        for (Index d = 1;; ++d) {
            for (Index k = -d; k <= d; k += 2) {
                Index x = furthest(d, k, previous);
                v[k] = x;
                if (x == m_ && x - k == n_) return d;
            }
            if (d - checkpoints_.back().pass >= spacing(d)) {
                Checkpoint& kept = checkpoints_.emplace_back();
                kept.pass = d;
                kept.values.reserve(static_cast<std::size_t>(d + 1));
                for (Index k = -d; k <= d; k += 2) kept.values.push_back(v[k]);
            }
        }
    }

    // The edits of the path that ends at (M, N) in pass `passes`, in path order.
    EditScript trace(Index passes) {
        EditScript edits;
        edits.reserve(static_cast<std::size_t>(passes));
        Index d = passes;
        Index k = m_ - n_;
        std::vector<Index> replay;
        std::vector<std::size_t> rowStart;  // per replayed pass, where its row begins
        std::vector<Index> rowLow;          // per replayed pass, its lowest diagonal
        while (d > 0) {
            while (checkpoints_.back().pass > d - 1) checkpoints_.pop_back();
            const Checkpoint& base = checkpoints_.back();
            Index first = base.pass;

            // Replay passes first + 1 .. d - 1 on the diagonals within d - p of k.
            replay.clear();
            rowStart.clear();
            rowLow.clear();
            auto value = [&](Index p, Index diagonal) {
                if (p == first) return base.at(diagonal);
                std::size_t row = static_cast<std::size_t>(p - first - 1);
                return replay[rowStart[row] +
                              static_cast<std::size_t>((diagonal - rowLow[row]) / 2)];
            };
            for (Index p = first + 1; p < d; ++p) {
                Index low = std::max(-p, k - (d - p));
                Index high = std::min(p, k + (d - p));
                rowStart.push_back(replay.size());
                rowLow.push_back(low);
                auto previous = [&](Index diagonal) { return value(p - 1, diagonal); };
                for (Index diagonal = low; diagonal <= high; diagonal += 2) {
                    replay.push_back(furthest(p, diagonal, previous));
                }
            }

            // Walk back from pass d to pass first.
            for (; d > first; --d) {
                auto previous = [&](Index diagonal) { return value(d - 1, diagonal); };
                if (stepsDown(d, k, previous)) {
                    Index x = previous(k + 1);
                    edits.push_back({Edit::Kind::Add, static_cast<std::size_t>(x),
                                     static_cast<std::size_t>(x - k - 1)});
                    ++k;
                } else {
                    Index x = previous(k - 1);
                    edits.push_back({Edit::Kind::Remove, static_cast<std::size_t>(x),
                                     static_cast<std::size_t>(x - k + 1)});
                    --k;
                }
            }
        }
        std::reverse(edits.begin(), edits.end());
        return edits;
    }

    const LineId* a_;
    const LineId* b_;
    Index m_;
    Index n_;
    std::vector<Checkpoint> checkpoints_;
};

}  // namespace

std::int64_t defaultSpacing(std::int64_t d) {
    auto root = static_cast<std::int64_t>(std::cbrt(static_cast<double>(d)));
    return std::max<std::int64_t>(1, root * root);
}

EditScript searchPath(std::span<const LineId> a, std::span<const LineId> b, Spacing spacing) {
    return Search(a, b).run(spacing);
}

}  // namespace tarnwick::textdiff
