#!/usr/bin/env bash
# Times whole runs of tarnwick's differ (bench/diff_files) against GNU diff -u on the same
# generated pairs of files, and reports wall time and peak memory of each.
#
#     bench/diff_vs_gnu.sh [RUNS]
#
# Each tool runs RUNS times (default 3) per pair; the table shows the shortest wall time and the
# largest peak resident size. Pairs:
#   scattered   1,000,000 lines, 1,000 of them changed, spread evenly
#   unrelated   20,000 lines each, no line in common
#   same-50M    two identical files of 50 MiB
#   same-100M   two identical files of about 100 MB
# The changed-line counts of both tools are printed as a check that they did the same work.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-3}

cmake --preset default >/dev/null
cmake --build --preset default --target diff_files -j 2 >/dev/null
ours=$PWD/build/default/diff_files
command -v diff >/dev/null || { echo "GNU diff is missing (package diffutils)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is missing (package time)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/diff_vs_gnu.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

echo "generating pairs in $work" >&2
awk 'BEGIN {
    for (i = 1; i <= 1000000; i++) {
        line = sprintf("line %07d: the quick brown fox jumps over the lazy dog\n", i)
        printf "%s", line > "scattered.old"
        if (i % 1000 == 500) printf "changed %07d: a different line of text here\n", i > "scattered.new"
        else printf "%s", line > "scattered.new"
    }
    for (i = 1; i <= 20000; i++) {
        printf "old %05d: some configuration value = %d\n", i, i * 7 > "unrelated.old"
        printf "new %05d: other setting entry = %d\n", i, i * 13 > "unrelated.new"
    }
    for (i = 1; i <= 1700000; i++)
        printf "entry %08d: identical content line of configuration text\n", i > "same-100M.old"
}'
cp same-100M.old same-100M.new
head -c $((50 * 1024 * 1024)) same-100M.old >same-50M.old
cp same-50M.old same-50M.new

# run TOOL PAIR: prints "SECONDS KB CHANGED" (best time, largest peak, changed lines).
run() {
    local tool=$1 pair=$2 best="" peak=0 status
    for ((i = 0; i < runs; i++)); do
        status=0
        if [ "$tool" = ours ]; then
            /usr/bin/time -f "%e %M" -o time.txt "$ours" "$pair.old" "$pair.new" >out.txt || status=$?
        else
            /usr/bin/time -f "%e %M" -o time.txt diff -u "$pair.old" "$pair.new" >out.txt || status=$?
        fi
        [ "$status" -le 1 ] || { echo "$tool failed on $pair (status $status)" >&2; exit 1; }
        read -r seconds kb < <(tail -n 1 time.txt)
        if [ -z "$best" ] || awk -v a="$seconds" -v b="$best" 'BEGIN { exit !(a < b) }'; then
            best=$seconds
        fi
        [ "$kb" -gt "$peak" ] && peak=$kb
    done
    # Changed lines: "-" and "+" lines that are not the two label lines.
    local changed
    changed=$(awk 'NR > 2 && /^[-+]/ { n++ } END { print n + 0 }' out.txt)
    echo "$best $peak $changed"
}

printf '%-10s %12s %12s %8s %12s %12s %10s\n' pair "ours s" "gnu s" "ratio" "ours MB" "gnu MB" "changed"
declare -A seconds_of
for pair in scattered unrelated same-50M same-100M; do
    read -r os okb oc < <(run ours "$pair")
    read -r gs gkb gc < <(run gnu "$pair")
    seconds_of[$pair]=$os
    printf '%-10s %12s %12s %8s %12s %12s %10s\n' "$pair" "$os" "$gs" \
        "$(awk -v a="$os" -v b="$gs" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')" \
        "$(awk -v k="$okb" 'BEGIN { printf "%.1f", k / 1024 }')" \
        "$(awk -v k="$gkb" 'BEGIN { printf "%.1f", k / 1024 }')" "$oc/$gc"
done
echo "same-100M / same-50M time, ours: $(awk -v a="${seconds_of[same-100M]}" \
    -v b="${seconds_of[same-50M]}" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }') (size ratio 1.98)"
