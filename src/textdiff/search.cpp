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
//
// Two texts that share no line have a known path. No pass ever follows a common line, so every
// path of pass d ends on x + y = d, and V_(d-1)[k - 1] = V_(d-1)[k + 1] - 1: every choice but
// the one at k = d is the step down. Traced back from (M, N), the path therefore steps up
// (an addition) until y = 0 and then left: forwards, all M removals and then all N additions.
// The search cannot tell this case cheaply before it has visited about M * N points, so once
// it has made as many visits as numbering the lines costs, it numbers them, which also shows
// whether the texts share a line; if they do not, it returns the known path at once.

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
    explicit Search(LinePair& lines) : lines_(lines), m_(lines.oldSize()), n_(lines.newSize()) {}

    // Whether pass d reaches diagonal k by a step down from k + 1 (an addition) rather than
    // a step right from k - 1 (a removal); `previous` gives V_(d-1).
    template <class Previous>
    static bool stepsDown(Index d, Index k, const Previous& previous) {
        return k == -d || (k != d && previous(k - 1) < previous(k + 1));
    }

    template <class Previous>
    Index furthest(Index d, Index k, const Previous& previous) const {
        Index x = stepsDown(d, k, previous) ? previous(k + 1) : previous(k - 1) + 1;
        return lines_.slide(x, k);
    }

    EditScript run(Spacing spacing, NumberAfter numberAfter) {
        if (m_ == 0 && n_ == 0) return {};
        Index passes = forward(spacing, numberAfter(m_ + n_));
        if (passes < 0) return disjointScript();
        return trace(passes);
    }

  private:
    // Runs the passes up to the one that reaches (M, N) and returns its number, or -1 when it
    // numbered the lines after `numberAfter` diagonal visits and found that no line is common.
    Index forward(Spacing spacing, Index numberAfter) {
        Index bound = m_ + n_;
        // Only the diagonals a pass touches are ever written or read, so the array is left
        // uninitialised and untouched memory costs nothing.
        std::unique_ptr<Index[]> storage(new Index[static_cast<std::size_t>(2 * bound + 3)]);
        Index* v = storage.get() + bound + 1;
        auto previous = [v](Index k) { return v[k]; };

        v[0] = lines_.slide(0, 0);
        if (v[0] == m_ && m_ == n_) return 0;
        checkpoints_.push_back({0, {v[0]}});
        Index visits = 1;
        bool numbered = false;
        for (Index d = 1;; ++d) {
            for (Index k = -d; k <= d; k += 2) {
                Index x = furthest(d, k, previous);
                v[k] = x;
                if (x == m_ && x - k == n_) return d;
            }
            visits += d + 1;
            if (!numbered && visits >= numberAfter) {
                numbered = true;
                if (!lines_.number()) return -1;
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

    // All removals, then all additions.
    EditScript disjointScript() const {
        EditScript edits;
        edits.reserve(static_cast<std::size_t>(m_ + n_));
        for (Index x = 0; x < m_; ++x) {
            edits.push_back({Edit::Kind::Remove, static_cast<std::size_t>(x), 0});
        }
        for (Index y = 0; y < n_; ++y) {
            edits.push_back(
                {Edit::Kind::Add, static_cast<std::size_t>(m_), static_cast<std::size_t>(y)});
        }
        return edits;
    }

    LinePair& lines_;
    Index m_;
    Index n_;
    std::vector<Checkpoint> checkpoints_;
};

}  // namespace

std::int64_t defaultSpacing(std::int64_t d) {
    auto root = static_cast<std::int64_t>(std::cbrt(static_cast<double>(d)));
    return std::max<std::int64_t>(1, root * root);
}

std::int64_t defaultNumberAfter(std::int64_t lineCount) {
    // Measured on texts of 20,000 to 2,000,000 lines: numbering a line costs as much as 4 to 18
    // visits that compare bytes, and makes later visits 2 to 10 times cheaper.
    return 8 * lineCount;
}

EditScript searchPath(LinePair& lines, Spacing spacing, NumberAfter numberAfter) {
    return Search(lines).run(spacing, numberAfter);
}

EditScript searchPath(std::span<const LineId> a, std::span<const LineId> b, Spacing spacing,
                      NumberAfter numberAfter) {
    LinePair lines(a, b);
    return searchPath(lines, spacing, numberAfter);
}

}  // namespace tarnwick::textdiff
