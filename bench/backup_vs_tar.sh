#!/usr/bin/env bash
# Times a whole backup run of tarnwick against `tar -cf` of the same files, on a tmpfs and on the
# disk file system, and reports wall time, processor time and peak memory.
#
#     bench/backup_vs_tar.sh [RUNS]
#
# The tree: 2,000 files of about 100 MB in all under one directory: mostly text configuration
# files (a few with CR LF line ends or a leading blank line), about a tenth of the volume in
# YAML files, which backup re-serialises, and a few binary files. The source document lists
# every file. The tree is generated once on a private tmpfs and copied to a directory on the
# disk file system (under $TMPDIR, default /var/tmp); each tool then works beside its tree and
# writes its output there: backup its document, tar an archive.
#
# Peers on each file system:
#   tar        tar -cf of the tree
#   tar+sync   the same, then the archive flushed to stable storage (`sync FILE`), as backup
#              flushes its document before renaming it into place
#   cat        every file read once and written to one file (no flush)
#   hold       every file read into memory that is kept until all are read, as the record keeps
#              captured contents, then all written to one file (capture_floor hold)
#   parse      libyaml's event parse of the YAML files alone (capture_floor parse): the part of
#              re-serialising them that is not the tool's own work
# hold + parse is the floor of a single-threaded backup on this machine: the same bytes read,
# held and written, and the YAML files parsed, with nothing else done.
# All tools of one file system run RUNS times (default 5), interleaved, with warm caches. The
# tables show the shortest wall time, the smallest processor time (user and system, less
# disturbed by other load on the machine) and the largest peak resident size; below them the
# ratios that matter: backup's wall time against each peer, and its peak memory against the
# size of the document it wrote. The load average at the start and the end is printed too.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}

if [ "${BACKUP_BENCH_IN_NAMESPACE:-}" != 1 ]; then
    # A private tmpfs in a private mount namespace: nothing is left behind, whatever happens.
    if [ -z "${TARNWICK_BINARY:-}" ]; then
        cmake --preset default >/dev/null
        cmake --build --preset default --target tarnwick -j 2 >/dev/null
    fi
    cmake --build --preset default --target capture_floor -j 2 >/dev/null
    [ -x /usr/bin/time ] || { echo "/usr/bin/time is missing (package time)" >&2; exit 1; }
    exec unshare --mount --propagation private env BACKUP_BENCH_IN_NAMESPACE=1 "$0" "$@"
fi

# TARNWICK_BINARY measures another build of tarnwick (an older one, say) instead.
ours=$(realpath "${TARNWICK_BINARY:-build/default/tarnwick}")
floor=$(realpath build/default/capture_floor)
work=$(mktemp -d "${TMPDIR:-/tmp}/backup_vs_tar.XXXXXX")
disk=$(mktemp -d "${TMPDIR:-/var/tmp}/backup_vs_tar_disk.XXXXXX")
trap 'cd /; umount "$work" 2>/dev/null; rm -rf "$work" "$disk"' EXIT
mount -t tmpfs -o size=2g tmpfs "$work"
echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)" >&2

echo "generating the tree in $work" >&2
mkdir "$work/tree" "$work/run"
python3 - "$work/tree" >"$work/source.yaml" <<'PY'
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

# 1,780 text files of about 48 KB, 200 YAML files of about 50 KB, 20 binary files of 250 KB,
# listed by paths relative to the directory that holds the tree.
print("variant: fcos\nversion: 1.4.0\nstorage:\n    files:")
for i in range(2000):
    directory = "d%02d" % (i % 40)
    os.makedirs(os.path.join(root, directory), exist_ok=True)
    if i < 20:
        name, data = "blob%d.bin" % i, rng.randbytes(250_000)
    elif i < 220:
        name, data = "app%d.yaml" % i, yaml_config(50_000).encode()
    else:
        text = text_config(rng.randrange(30_000, 66_000))
        if i % 50 == 0:
            text = text.replace("\n", "\r\n")
        elif i % 50 == 1:
            text = "\n" + text
        name, data = "conf%d.conf" % i, text.encode()
    with open(os.path.join(root, directory, name), "wb") as f:
        f.write(data)
    print("        - path: ../tree/%s/%s" % (directory, name))
PY
echo "tree: $(find "$work/tree" -type f | wc -l) files, $(du -sb "$work/tree" | cut -f1) bytes" >&2
cp -a "$work/tree" "$work/source.yaml" "$disk/"
mkdir "$disk/run"
(cd "$work/tree" && find . -type f | sort) >"$work/files.txt"
sed 's|^\.|../tree|' "$work/files.txt" >"$work/paths.txt"
grep '\.yaml$' "$work/paths.txt" >"$work/yaml_paths.txt"

min() { awk -v a="$1" -v b="$2" 'BEGIN { print (b == "" || a < b) ? a : b }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
mib() { awk -v b="$1" 'BEGIN { printf "%.1f", b / 1048576 }'; }

tools=(backup tar tar+sync cat hold parse)
# bench PLACE NAME: runs every tool RUNS times, interleaved, in PLACE/run and prints a table.
bench() {
    local place=$1 name=$2 tool i seconds user system kb output
    declare -A wall cpu peak bytes
    for tool in "${tools[@]}"; do wall[$tool]=""; cpu[$tool]=""; peak[$tool]=0; done
    cd "$place/run"
    for ((i = 0; i < runs; i++)); do
        for tool in "${tools[@]}"; do
            rm -f ./*
            case $tool in
                backup) /usr/bin/time -f "%e %U %S %M" -o ../time.txt \
                    "$ours" -config ../source.yaml -backup 2>../log.txt ;;
                tar) /usr/bin/time -f "%e %U %S %M" -o ../time.txt \
                    tar -cf archive.tar -C ../tree . ;;
                tar+sync) /usr/bin/time -f "%e %U %S %M" -o ../time.txt \
                    sh -c 'tar -cf archive.tar -C ../tree . && sync archive.tar' ;;
                cat) /usr/bin/time -f "%e %U %S %M" -o ../time.txt \
                    sh -c 'cd ../tree && xargs -d "\n" cat <"$0" >../run/all.bin' "$work/files.txt" ;;
                hold) /usr/bin/time -f "%e %U %S %M" -o ../time.txt \
                    "$floor" hold all.bin <"$work/paths.txt" ;;
                parse) /usr/bin/time -f "%e %U %S %M" -o ../time.txt \
                    "$floor" parse <"$work/yaml_paths.txt" >parsed.txt ;;
            esac
            read -r seconds user system kb < <(tail -n 1 ../time.txt)
            wall[$tool]=$(min "$seconds" "${wall[$tool]}")
            cpu[$tool]=$(min "$(awk -v u="$user" -v s="$system" 'BEGIN { print u + s }')" "${cpu[$tool]}")
            if [ "$kb" -gt "${peak[$tool]}" ]; then peak[$tool]=$kb; fi
            output=$(ls)
            bytes[$tool]=$(stat -c %s "$output")
            if [ "$tool" = backup ]; then
                captured=$(grep -c "Config read and written:" ../log.txt || true)
                [ "$captured" = 2000 ] || { echo "backup captured $captured files" >&2; tail -5 ../log.txt >&2; exit 1; }
            fi
        done
    done
    echo "== $name"
    printf '%-9s %8s %8s %9s %11s\n' tool wall-s cpu-s peak-MiB output-MiB
    for tool in "${tools[@]}"; do
        printf '%-9s %8s %8s %9s %11s\n' "$tool" "${wall[$tool]}" "${cpu[$tool]}" \
            "$(mib $((peak[$tool] * 1024)))" "$(mib "${bytes[$tool]}")"
    done
    echo "wall time, backup / tar:        $(ratio "${wall[backup]}" "${wall[tar]}")  (aim <= 3)"
    echo "wall time, backup / tar+sync:   $(ratio "${wall[backup]}" "${wall[tar+sync]}")"
    echo "wall time, backup / cat:        $(ratio "${wall[backup]}" "${wall[cat]}")"
    local floorWall
    floorWall=$(awk -v a="${wall[hold]}" -v b="${wall[parse]}" 'BEGIN { print a + b }')
    echo "floor (hold + parse) / tar:     $(ratio "$floorWall" "${wall[tar]}")"
    echo "wall time, backup / floor:      $(ratio "${wall[backup]}" "$floorWall")"
    echo "processor time, backup / tar:   $(ratio "${cpu[backup]}" "${cpu[tar]}")"
    echo "peak memory / document size:    $(ratio "$((peak[backup] * 1024))" "${bytes[backup]}")  (aim <= 1.5)"
    echo
}

bench "$work" "tmpfs ($work)"
bench "$disk" "disk, $(findmnt -n -o FSTYPE --target "$disk") ($disk)"
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
