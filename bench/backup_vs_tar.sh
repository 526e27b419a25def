#!/usr/bin/env bash
# Times a whole backup run of tarnwick against `tar -cf` of the same files, both on a tmpfs, and
# reports wall time and peak memory.
#
#     bench/backup_vs_tar.sh [RUNS]
#
# The tree: 2,000 files of about 100 MB in all under one directory: mostly text configuration
# files (a few with CR LF line ends or a leading blank line), about a tenth of the volume in
# YAML files, which backup re-serialises, and a few binary files. The source document lists
# every file. Each tool runs RUNS times (default 5), alternating, in the same working directory
# on the tmpfs; tar writes an archive there as backup writes its document. The table shows the
# shortest wall time, the smallest processor time (user and system, less disturbed by other load
# on the machine) and the largest peak resident size of each, and the ratios that matter: wall
# time against tar, and backup's peak memory against the size of the document it wrote.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}

if [ "${BACKUP_BENCH_IN_NAMESPACE:-}" != 1 ]; then
    # A private tmpfs in a private mount namespace: nothing is left behind, whatever happens.
    cmake --preset default >/dev/null
    cmake --build --preset default --target tarnwick -j 2 >/dev/null
    [ -x /usr/bin/time ] || { echo "/usr/bin/time is missing (package time)" >&2; exit 1; }
    exec unshare --mount --propagation private env BACKUP_BENCH_IN_NAMESPACE=1 "$0" "$@"
fi

ours=$PWD/build/default/tarnwick
work=$(mktemp -d "${TMPDIR:-/tmp}/backup_vs_tar.XXXXXX")
trap 'cd /; umount "$work" 2>/dev/null; rm -rf "$work"' EXIT
mount -t tmpfs -o size=2g tmpfs "$work"
cd "$work"
mkdir tree run

echo "generating the tree in $work" >&2
python3 - "$work/tree" >source.yaml <<'PY'
import os, random, sys

root = sys.argv[1]
rng = random.Random(20261215)
words = ("alpha beta gamma delta server client timeout retry path level cache user group "
         "listen port socket buffer limit enable disable log file size mode").split()

def text_config(size):
    lines, total, n = [], 0, 0
    while total < size:
        n += 1
        if n % 17 == 1:
            line = "[section_%d]" % n
        elif n % 11 == 0:
            line = "# %s" % " ".join(rng.choice(words) for _ in range(8))
        else:
            line = "%s_%d = %s" % (rng.choice(words), n, "-".join(rng.choice(words) for _ in range(3)))
        lines.append(line)
        total += len(line) + 1
    return "\n".join(lines) + "\n"

def yaml_config(size):
    out, total, n = [], 0, 0
    while total < size:
        n += 1
        block = "%s_%d:\n    name: %s\n    port: %d\n    enabled: %s\n    tags: [%s, %s]\n    list:\n        - %s\n        - %d\n" % (
            rng.choice(words), n, rng.choice(words), rng.randrange(1, 65535),
            rng.choice(["true", "false"]), rng.choice(words), rng.choice(words),
            rng.choice(words), rng.randrange(1000))
        out.append(block)
        total += len(block)
    return "".join(out)

files = []
# 1,780 text files of about 48 KB, 200 YAML files of about 50 KB, 20 binary files of 250 KB.
for i in range(2000):
    directory = os.path.join(root, "d%02d" % (i % 40))
    os.makedirs(directory, exist_ok=True)
    if i < 20:
        path, data = os.path.join(directory, "blob%d.bin" % i), rng.randbytes(250_000)
    elif i < 220:
        path, data = os.path.join(directory, "app%d.yaml" % i), yaml_config(50_000).encode()
    else:
        text = text_config(rng.randrange(30_000, 66_000))
        if i % 50 == 0:
            text = text.replace("\n", "\r\n")
        elif i % 50 == 1:
            text = "\n" + text
        path, data = os.path.join(directory, "conf%d.conf" % i), text.encode()
    with open(path, "wb") as f:
        f.write(data)
    files.append(path)

print("variant: fcos\nversion: 1.4.0\nstorage:\n    files:")
for path in files:
    print("        - path: %s" % path)
PY
echo "tree: $(find tree -type f | wc -l) files, $(du -sb tree | cut -f1) bytes" >&2

min() { awk -v a="$1" -v b="$2" 'BEGIN { print (b == "" || a < b) ? a : b }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

declare -A wall cpu peak
for tool in ours tar; do wall[$tool]=""; cpu[$tool]=""; peak[$tool]=0; done
for ((i = 0; i < runs; i++)); do
    for tool in ours tar; do
        rm -f run/*
        if [ $tool = ours ]; then
            (cd run && /usr/bin/time -f "%e %U %S %M" -o ../time.txt \
                "$ours" -config ../source.yaml -backup 2>../log.txt)
        else
            (cd run && /usr/bin/time -f "%e %U %S %M" -o ../time.txt \
                tar -cf archive.tar -C ../tree .)
        fi
        read -r seconds user system kb < <(tail -n 1 time.txt)
        wall[$tool]=$(min "$seconds" "${wall[$tool]}")
        cpu[$tool]=$(min "$(awk -v u="$user" -v s="$system" 'BEGIN { print u + s }')" "${cpu[$tool]}")
        if [ "$kb" -gt "${peak[$tool]}" ]; then peak[$tool]=$kb; fi
        if [ $tool = ours ]; then
            document=$(ls run/*.yaml)
            captured=$(grep -c "Config read and written:" log.txt || true)
            [ "$captured" = 2000 ] || { echo "backup captured $captured files" >&2; tail -5 log.txt >&2; exit 1; }
            docBytes=$(stat -c %s "$document")
        else
            tarBytes=$(stat -c %s run/archive.tar)
        fi
    done
done

docMiB=$(awk -v b="$docBytes" 'BEGIN { printf "%.1f", b / 1048576 }')
printf '%-8s %9s %9s %10s %12s\n' tool wall-s cpu-s peak-MiB output-MiB
printf '%-8s %9s %9s %10s %12s\n' backup "${wall[ours]}" "${cpu[ours]}" \
    "$(awk -v k="${peak[ours]}" 'BEGIN { printf "%.1f", k / 1024 }')" "$docMiB"
printf '%-8s %9s %9s %10s %12s\n' tar "${wall[tar]}" "${cpu[tar]}" \
    "$(awk -v k="${peak[tar]}" 'BEGIN { printf "%.1f", k / 1024 }')" \
    "$(awk -v b="$tarBytes" 'BEGIN { printf "%.1f", b / 1048576 }')"
echo
echo "wall time, backup / tar:            $(ratio "${wall[ours]}" "${wall[tar]}")  (aim <= 3)"
echo "processor time, backup / tar:       $(ratio "${cpu[ours]}" "${cpu[tar]}")"
echo "peak memory / document size:        $(ratio "$((peak[ours] * 1024))" "$docBytes")  (aim <= 3)"
