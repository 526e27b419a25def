#!/usr/bin/env bash
# Times whole runs of tarnwick's differ (bench/diff_files) against GNU diff -u on the same
# generated pairs of files, and reports wall time and peak memory of each.
#
#     bench/diff_vs_gnu.sh [RUNS]
#
# Each tool runs RUNS times (default 3) per pair; the table shows the shortest wall time, the
# smallest processor time (user and system, less disturbed by other load on the machine) and the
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

min() { awk -v a="$1" -v b="$2" 'BEGIN { print (b == "" || a < b) ? a : b }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

# run TOOL PAIR: prints "WALL CPU KB CHANGED" (shortest wall and processor time in seconds,
# largest peak in KiB, changed lines of the report).
run() {
    local tool=$1 pair=$2 wall="" cpu="" peak=0 status
    for ((i = 0; i < runs; i++)); do
        status=0
        if [ "$tool" = ours ]; then
            /usr/bin/time -f "%e %U %S %M" -o time.txt "$ours" "$pair.old" "$pair.new" >out.txt ||
                status=$?
        else
            /usr/bin/time -f "%e %U %S %M" -o time.txt diff -u "$pair.old" "$pair.new" >out.txt ||
                status=$?
        fi
        [ "$status" -le 1 ] || { echo "$tool failed on $pair (status $status)" >&2; exit 1; }
        read -r seconds user system kb < <(tail -n 1 time.txt)
        wall=$(min "$seconds" "$wall")
        cpu=$(min "$(awk -v u="$user" -v s="$system" 'BEGIN { print u + s }')" "$cpu")
        [ "$kb" -gt "$peak" ] && peak=$kb
    done
    # Changed lines: "-" and "+" lines that are not the two label lines.
    local changed
    changed=$(awk 'NR > 2 && /^[-+]/ { n++ } END { print n + 0 }' out.txt)
    echo "$wall $cpu $peak $changed"
}

row='%-10s %9s %9s %6s   %9s %9s %6s   %9s %9s   %s\n'
printf "$row" pair ours-wall gnu-wall ratio ours-cpu gnu-cpu ratio ours-MiB gnu-MiB \
    "changed lines ours/gnu"
declare -A cpu_of
for pair in scattered unrelated same-50M same-100M; do
    read -r ow oc okb ol < <(run ours "$pair")
    read -r gw gc gkb gl < <(run gnu "$pair")
    cpu_of[$pair]=$oc
    printf "$row" "$pair" "$ow" "$gw" "$(ratio "$ow" "$gw")" "$oc" "$gc" "$(ratio "$oc" "$gc")" \
        "$(awk -v k="$okb" 'BEGIN { printf "%.1f", k / 1024 }')" \
        "$(awk -v k="$gkb" 'BEGIN { printf "%.1f", k / 1024 }')" "$ol/$gl"
done
echo "processor time same-100M / same-50M, ours: $(ratio "${cpu_of[same-100M]}" \
    "${cpu_of[same-50M]}") (size ratio 1.98)"
