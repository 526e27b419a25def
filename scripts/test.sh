#!/usr/bin/env bash
# Builds tarnwick in both presets (optimised, and address + undefined-behaviour sanitizers)
# and runs the whole test suite, unit and end-to-end, in each.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
jobs=$(nproc)
for preset in default asan; do
    echo "== $preset: build" >&2
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
    echo "== $preset: test" >&2
    ctest --preset "$preset" -j "$jobs"
done
