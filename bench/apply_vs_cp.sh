#!/usr/bin/env bash
# Times apply of many small files against `cp -r` plus a sync of the same tree, and a re-apply
# to a host that already matches against `-compare` of the same document; reports wall time,
# processor time and the two ratios.
#
#     bench/apply_vs_cp.sh [RUNS] [FILES]
#
# The tree: FILES (default 5,000) small text files of 200 to 2,000 bytes in 50 directories,
# generated once in a directory on the disk file system (under $TMPDIR, default /var/tmp). The
# document lists every file by its absolute path under a destination directory that does not
# exist yet, so apply creates the directories and every file anew, durably (it ends with every
# file on stable storage).
#
# Rows, each RUNS times (default 5), interleaved, warm caches:
#   apply      tarnwick -apply of the document, the destination removed before each run
#   cp+sync    cp -r of the tree to the destination, then `sync -f` of its file system (the
#              durable peer: without the sync the files may sit in memory only)
#   reapply    tarnwick -apply of the same document again, onto the tree it wrote: nothing to
#              write, every file read and compared
#   compare    tarnwick -compare of the same document on that tree
# The tables show the shortest wall time and the smallest processor time (user and system, by
# GNU time); below them the ratios, the wall-time ones against the aim named beside them. The
# load average at the start and the end is printed too, since other builds on the machine slow
# every row.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
files=${2:-5000}

# shellcheck source=bench/lib.sh
. bench/lib.sh
bench_setup apply_vs_cp

echo "generating $files files in $work" >&2
python3 - "$work" "$files" >"$work/doc.yaml" <<'PY'
import os, random, sys

work, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(20261216)
words = "alpha beta gamma delta server client timeout retry path level cache user".split()
print("storage:\n    files:")
for i in range(count):
    directory = "d%02d" % (i % 50)
    os.makedirs(os.path.join(work, "tree", directory), exist_ok=True)
    size = rng.randrange(200, 2000)
    lines, total = [], 0
    while total < size:
        line = "%s_%d = %s" % (rng.choice(words), total, rng.choice(words))
        lines.append(line)
        total += len(line) + 1
    text = "\n".join(lines) + "\n"
    with open(os.path.join(work, "tree", directory, "f%05d.conf" % i), "w") as f:
        f.write(text)
    print("        - path: %s/dest/%s/f%05d.conf" % (work, directory, i))
    print("          mode: \"0644\"")
    print("          contents:")
    print("            inline: |")
    for line in lines:
        print("                " + line)
PY
echo "tree: $(find "$work/tree" -type f | wc -l) files, $(du -sb "$work/tree" | cut -f1) bytes;" \
    "document $(stat -c %s "$work/doc.yaml") bytes" >&2

bench_rows apply cp+sync reapply compare
cd "$work"
for ((i = 0; i < runs; i++)); do
    rm -rf dest
    timed apply "$ours" -config doc.yaml -apply
    logged apply "File written from YAML config:" "$files"
    timed reapply "$ours" -config doc.yaml -apply
    logged reapply "File unchanged:" "$files"
    timed compare "$ours" -config doc.yaml -compare
    logged compare "Configs are identical:" "$files"
    rm -rf dest
    timed cp+sync sh -c 'cp -r tree dest && sync -f dest'
done

echo "== $files files on $(findmnt -n -o FSTYPE --target "$work") ($work), best of $runs"
printf '%-9s %8s %8s\n' row wall-s cpu-s
for row in "${rows[@]}"; do printf '%-9s %8s %8s\n' "$row" "${wall[$row]}" "${cpu[$row]}"; done
echo "wall time, apply / cp+sync:     $(ratio "${wall[apply]}" "${wall[cp+sync]}")  (aim <= 2)"
echo "wall time, reapply / compare:   $(ratio "${wall[reapply]}" "${wall[compare]}")  (aim <= 1.2)"
echo "processor time, apply / cp+sync:   $(ratio "${cpu[apply]}" "${cpu[cp+sync]}")"
echo "processor time, reapply / compare: $(ratio "${cpu[reapply]}" "${cpu[compare]}")"
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
