#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, address + undefined sanitizers) and runs each one for a
# bounded time, starting from its seed corpus in fuzz/corpus/<target>/. New inputs that the
# fuzzer finds go to build/fuzz/corpus/<target>/; a crash leaves its input in build/fuzz/crashes/.
#
#   fuzz/run.sh [SECONDS_PER_TARGET] [TARGET...]     (default: 60 seconds, every target)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
TARNWICK_FUZZ=1 scripts/deps.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)" >/dev/null

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    for source in fuzz/*_fuzz.cpp; do targets+=("$(basename "$source" .cpp)"); done
fi

mkdir -p build/fuzz/crashes
failed=0
printf '%-22s %12s %8s\n' target executions crashes
for target in "${targets[@]}"; do
    corpus=build/fuzz/corpus/$target
    mkdir -p "$corpus"
    log=build/fuzz/$target.log
    status=0
    # -rss_limit_mb and -timeout turn runaway memory or time on one input into a reported crash.
    build/fuzz/$target "$corpus" "fuzz/corpus/$target" -max_total_time="$seconds" \
        -rss_limit_mb=2048 -timeout=30 -print_final_stats=1 \
        -artifact_prefix="build/fuzz/crashes/$target-" >"$log" 2>&1 || status=$?
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    crashes=0
    if [ "$status" -ne 0 ]; then
        crashes=1
        failed=1
    fi
    printf '%-22s %12s %8s\n' "$target" "${runs:-?}" "$crashes"
    [ "$status" -eq 0 ] || tail -n 40 "$log" >&2
done
exit "$failed"
