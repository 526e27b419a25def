#!/usr/bin/env bash
# Times whole runs of tarnwick's differ against GNU diff -u on the same generated pairs of files,
# and reports wall time, processor time and peak memory of each, with their ratios.
#
#     bench/diff_vs_gnu.sh [RUNS]
#
# The two tools take turns, RUNS times (default 5) per row, so that a change in the machine's
# load hits both alike; the table shows the shortest wall time, the smallest processor time (user
# and system, less disturbed by other load) and the largest peak resident size. Rows:
#   compare     tarnwick -compare, whole process with the document load: a document whose one
#               file holds the 1,000,000 lines of scattered.new, against the host file
#               scattered.old; GNU diff -u of the two files with the same labels. Both reports
#               must be byte for byte the same.
#   scattered   the differ alone (bench/diff_files): 1,000,000 lines, 1,000 of them changed,
#               spread evenly
#   rewrite     60,000 lines each, no line in common
#   unrelated   20,000 lines each, no line in common
#   same-50M    two identical files of 50 MiB
#   same-100M   two identical files of about 100 MB
# The changed-line counts of both tools are printed as a check that they did the same work. The
# last lines give the floor: reading the bytes that the compare row reads (the document and the
# host file, each read by dd into one buffer), and the load average.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}

cmake --preset default >/dev/null
cmake --build --preset default --target diff_files tarnwick -j 2 >/dev/null
bin=$PWD/build/default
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
    for (i = 1; i <= 60000; i++) {
        printf "key%05d = value %d\n", i, i * 7 > "rewrite.old"
        printf "  setting_%05d: %d\n", i, i * 13 > "rewrite.new"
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
host=$work/scattered.old
{
    printf 'variant: fcos\nversion: 1.4.0\nstorage:\n  files:\n    - path: %s\n' "$host"
    printf '      contents:\n        inline: |\n'
    sed 's/^/          /' scattered.new
} >document.yaml

min() { awk -v a="$1" -v b="$2" 'BEGIN { print (b == "" || a < b) ? a : b }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

# once TOOL ROW: one timed run; its report goes to TOOL.out, its times to TOOL.time.
once() {
    local tool=$1 row=$2 status=0
    local timed=(/usr/bin/time -f "%e %U %S %M" -o "$tool.time")
    case "$tool/$row" in
        ours/compare) "${timed[@]}" "$bin/tarnwick" -config document.yaml -compare \
                          >"$tool.out" 2>/dev/null || status=$? ;;
        gnu/compare) "${timed[@]}" diff -u --label "system: $host" --label "yaml: $host" \
                         "$host" scattered.new >"$tool.out" || status=$? ;;
        ours/*) "${timed[@]}" "$bin/diff_files" "$row.old" "$row.new" >"$tool.out" || status=$? ;;
        gnu/*) "${timed[@]}" diff -u "$row.old" "$row.new" >"$tool.out" || status=$? ;;
    esac
    [ "$status" -le 1 ] || { echo "$tool failed on $row (status $status)" >&2; exit 1; }
}

row='%-10s %9s %9s %6s   %9s %9s %6s   %9s %9s   %s\n'
printf "$row" row ours-wall gnu-wall ratio ours-cpu gnu-cpu ratio ours-MiB gnu-MiB \
    "changed lines ours/gnu"
declare -A cpu_of
for name in compare scattered rewrite unrelated same-50M same-100M; do
    declare -A wall=() cpu=() peak=([ours]=0 [gnu]=0) changed=()
    for ((i = 0; i < runs; i++)); do
        for tool in ours gnu; do
            once "$tool" "$name"
            read -r seconds user system kb < <(tail -n 1 "$tool.time")
            wall[$tool]=$(min "$seconds" "${wall[$tool]:-}")
            cpu[$tool]=$(min "$(awk -v u="$user" -v s="$system" 'BEGIN { print u + s }')" \
                "${cpu[$tool]:-}")
            [ "$kb" -gt "${peak[$tool]}" ] && peak[$tool]=$kb
            # Changed lines: "-" and "+" lines that are not the two label lines.
            changed[$tool]=$(awk 'NR > 2 && /^[-+]/ { n++ } END { print n + 0 }' "$tool.out")
        done
    done
    if [ "$name" = compare ] && ! cmp -s ours.out gnu.out; then
        echo "compare: the reports differ" >&2
        exit 1
    fi
    cpu_of[$name]=${cpu[ours]}
    printf "$row" "$name" "${wall[ours]}" "${wall[gnu]}" "$(ratio "${wall[ours]}" "${wall[gnu]}")" \
        "${cpu[ours]}" "${cpu[gnu]}" "$(ratio "${cpu[ours]}" "${cpu[gnu]}")" \
        "$(mib "${peak[ours]}")" "$(mib "${peak[gnu]}")" "${changed[ours]}/${changed[gnu]}"
done
echo "processor time same-100M / same-50M, ours: $(ratio "${cpu_of[same-100M]}" \
    "${cpu_of[same-50M]}") (size ratio 1.98)"

floor_wall="" floor_cpu=""
for ((i = 0; i < runs; i++)); do
    /usr/bin/time -f "%e %U %S" -o floor.time sh -c \
        'dd if="$1" of=/dev/null bs=1M status=none && dd if="$2" of=/dev/null bs=1M status=none' \
        floor document.yaml "$host"
    read -r seconds user system < <(tail -n 1 floor.time)
    floor_wall=$(min "$seconds" "$floor_wall")
    floor_cpu=$(min "$(awk -v u="$user" -v s="$system" 'BEGIN { print u + s }')" "$floor_cpu")
done
echo "floor: reading the document and the host file: wall $floor_wall s, cpu $floor_cpu s"
echo "load average: $(cut -d ' ' -f 1-3 /proc/loadavg)"
