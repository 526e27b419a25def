// The differ alone, on generated texts in memory. Whole runs against GNU diff are timed by
// diff_vs_gnu.sh.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "textdiff/textdiff.h"

namespace {

using tarnwick::textdiff::unifiedDiff;

std::string numberedLine(const char* pattern, long i) {
    char line[96];
    int n = std::snprintf(line, sizeof line, pattern, i);
    return std::string(line, static_cast<std::size_t>(n));
}

// `lines` lines, every `every`-th one replaced when `changed`.
std::string text(long lines, long every, bool changed) {
    std::string out;
    for (long i = 1; i <= lines; ++i) {
        bool swap = changed && every > 0 && i % every == every / 2;
        out += numberedLine(swap ? "changed %07ld: a different line of text here\n"
                                 : "line %07ld: the quick brown fox jumps over the lazy dog\n",
                            i);
    }
    return out;
}

// A thousand changed lines spread evenly: time should follow the length.
void BM_ScatteredChanges(benchmark::State& state) {
    std::string oldText = text(state.range(0), state.range(0) / 1000, false);
    std::string newText = text(state.range(0), state.range(0) / 1000, true);
    for (auto _ : state) benchmark::DoNotOptimize(unifiedDiff(oldText, newText, "a", "b"));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ScatteredChanges)->RangeMultiplier(4)->Range(1 << 14, 1 << 20)->Complexity();

// No line in common: time grows with the square of the length.
void BM_Unrelated(benchmark::State& state) {
    std::string oldText, newText;
    for (long i = 0; i < state.range(0); ++i) {
        oldText += numberedLine("old %05ld: some configuration value\n", i);
        newText += numberedLine("new %05ld: other setting entry\n", i);
    }
    for (auto _ : state) benchmark::DoNotOptimize(unifiedDiff(oldText, newText, "a", "b"));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_Unrelated)
    ->RangeMultiplier(2)
    ->Range(1 << 10, 1 << 13)
    ->Complexity(benchmark::oNSquared);

// Equal texts: one pass over the bytes.
void BM_Identical(benchmark::State& state) {
    std::string oldText = text(state.range(0), 0, false);
    std::string newText = oldText;
    for (auto _ : state) benchmark::DoNotOptimize(unifiedDiff(oldText, newText, "a", "b"));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_Identical)->RangeMultiplier(4)->Range(1 << 14, 1 << 20)->Complexity();

}  // namespace

BENCHMARK_MAIN();
