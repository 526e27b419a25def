#!/usr/bin/env bash
# A whole host: apply, preview and peak memory for a document of FILES files (default 100,000)
# in DIRS directories (default 10,000), each row measured against its peer in the same run.
#
#     bench/whole_host.sh [RUNS] [FILES] [DIRS]
#
# The tree: small text files of 20 to 40 bytes, listed round-robin over the directories (no two
# neighbours share one), generated once under $TMPDIR (default /var/tmp, a disk file system).
# The document lists every file by its absolute path under a destination that does not exist
# yet.
#
# Rows, each RUNS times (default 3), interleaved, warm caches, under `ulimit -n 1024` (the limit
# a login shell or sudo gives):
#   apply      tarnwick -apply of the document: every directory and file made anew, durably
#   cp+sync    cp -r of the tree to the destination, then `sync -f` of its file system
#   preview    tarnwick -apply -dry-run of the same document on the tree it wrote: nothing to do
#   compare    tarnwick -compare of the same document on that tree
# The table shows the shortest wall time, the smallest processor time (user and system) and the
# largest resident size (GNU time's %M); below it the ratios, each against its aim, and the peak
# memory of apply and of the preview per entry beyond the document's size (and the preview's
# beyond compare's peak, which holds the same document). The load average at the start and the
# end is printed too: other work on the machine slows every row, which is why only ratios of one
# run are compared.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-3}
files=${2:-100000}
dirs=${3:-10000}

# shellcheck source=bench/lib.sh
. bench/lib.sh
bench_setup whole_host
bench_nofile=1024

echo "generating $files files in $dirs directories in $work" >&2
python3 - "$work" "$files" "$dirs" >"$work/doc.yaml" <<'PY'
import os, sys

work, count, dirs = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
out = ["storage:\n    files:\n"]
for d in range(dirs):
    os.makedirs(os.path.join(work, "tree", "d%05d" % d))
for i in range(count):
    directory = "d%05d" % (i % dirs)
    text = "key_%d = value %d\n" % (i, i * 7)
    with open(os.path.join(work, "tree", directory, "f%06d.conf" % i), "w") as f:
        f.write(text)
    out.append("        - path: %s/dest/%s/f%06d.conf\n" % (work, directory, i))
    out.append("          mode: \"0644\"\n          contents:\n            inline: |\n")
    out.append("                " + text)
sys.stdout.write("".join(out))
PY
document=$(stat -c %s "$work/doc.yaml")
echo "document $document bytes" >&2

bench_rows apply cp+sync preview compare
cd "$work"
for ((i = 0; i < runs; i++)); do
    rm -rf dest
    timed apply "$ours" -config doc.yaml -apply
    logged apply "File written from YAML config:" "$files"
    timed preview "$ours" -config doc.yaml -apply -dry-run
    timed compare "$ours" -config doc.yaml -compare
    logged compare "Configs are identical:" "$files"
    rm -rf dest
    timed cp+sync sh -c 'cp -r tree dest && sync -f dest'
done

echo "== $files files in $dirs directories on $(findmnt -n -o FSTYPE --target "$work")" \
    "($work), best of $runs, ulimit -n 1024"
printf '%-9s %8s %8s %10s\n' row wall-s cpu-s peak-KiB
for row in "${rows[@]}"; do
    printf '%-9s %8s %8s %10s\n' "$row" "${wall[$row]}" "${cpu[$row]}" "${peak[$row]}"
done
echo "wall time, apply / cp+sync:      $(ratio "${wall[apply]}" "${wall[cp+sync]}")  (aim <= 1.5)"
echo "wall time, preview / compare:    $(ratio "${wall[preview]}" "${wall[compare]}")  (aim <= 1.2)"
echo "processor time, apply / cp+sync: $(ratio "${cpu[apply]}" "${cpu[cp+sync]}")"
echo "processor time, preview / compare: $(ratio "${cpu[preview]}" "${cpu[compare]}")"
per() { awk -v a="$1" -v b="$2" -v n="$files" 'BEGIN { printf "%.0f", (a * 1024 - b) / n }'; }
echo "preview peak beyond the document: $(per "${peak[preview]}" "$document") bytes per entry" \
    "(aim <= 1024)"
echo "apply peak beyond the document:   $(per "${peak[apply]}" "$document") bytes per entry" \
    "(aim <= 1024)"
echo "preview peak beyond compare's:    $(per "${peak[preview]}" "$((peak[compare] * 1024))")" \
    "bytes per entry"
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
