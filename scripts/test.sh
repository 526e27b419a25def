#!/usr/bin/env bash
# Builds tarnwick in both presets (optimised, and address + undefined-behaviour sanitizers)
# and runs the whole test suite, unit and end-to-end, in each. First every fuzz target runs for
# a short while (TARNWICK_FUZZ_SECONDS per target, default 15; 0 skips them).
set -euo pipefail
cd "$(dirname "$0")/.."

TARNWICK_FUZZ=1 scripts/deps.sh
jobs=$(nproc)
seconds=${TARNWICK_FUZZ_SECONDS:-15}
if [ "$seconds" -gt 0 ]; then
    echo "== fuzz: $seconds seconds per target" >&2
    fuzz/run.sh "$seconds"
fi

for preset in default asan; do
    echo "== $preset: build" >&2
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
    echo "== $preset: test" >&2
    ctest --preset "$preset" -j "$jobs"
done
