# What the file-tree benchmarks share (sourced by bash scripts run from the project's root): the
# binary under test, a work folder removed on exit, and a row's best times and largest resident
# size in one run.
#
#   bench_setup NAME     sets `ours` (TARNWICK_BINARY, or the default preset's build) and
#                        `work` (a new folder under $TMPDIR, default /var/tmp, a disk file system)
#   bench_rows ROW...    starts the tables `wall`, `cpu` and `peak` empty for these rows
#   timed ROW CMD...     runs CMD under GNU time in $work (output in out.txt and log.txt),
#                        ends the benchmark where it fails, keeps the row's shortest wall time,
#                        smallest processor time (user and system) and largest resident size;
#                        with `bench_nofile` set, under that `ulimit -n`
#   logged ROW TEXT N    ends the benchmark unless the row's last log holds N lines with TEXT
#   ratio A B            A / B to two places

# shellcheck shell=bash
bench_setup() {
    [ -x /usr/bin/time ] || { echo "GNU time is needed (/usr/bin/time; scripts/deps.sh installs it)" >&2; exit 1; }
    if [ -z "${TARNWICK_BINARY:-}" ]; then
        cmake --preset default >/dev/null
        cmake --build --preset default --target tarnwick -j 2 >/dev/null
    fi
    # shellcheck disable=SC2034 # the sourcing script runs them
    ours=$(realpath "${TARNWICK_BINARY:-build/default/tarnwick}")
    work=$(mktemp -d "${TMPDIR:-/var/tmp}/$1.XXXXXX")
    # shellcheck disable=SC2064 # the folder's name is known now
    trap "rm -rf '$work'" EXIT
    echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
}

min() { awk -v a="$1" -v b="$2" 'BEGIN { print (b == "" || a < b) ? a : b }'; }
max() { awk -v a="$1" -v b="$2" 'BEGIN { print (b == "" || a > b) ? a : b }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

declare -A wall cpu peak
bench_rows() {
    # shellcheck disable=SC2034
    rows=("$@")
    for row in "${rows[@]}"; do wall[$row]=""; cpu[$row]=""; peak[$row]=""; done
}

bench_nofile=""
timed() {
    local row=$1 seconds user system kib status=0
    shift
    (if [ -n "$bench_nofile" ]; then ulimit -n "$bench_nofile"; fi &&
        exec /usr/bin/time -f '%e %U %S %M' -o "$work/time.txt" "$@") \
        >"$work/out.txt" 2>"$work/log.txt" || status=$?
    # Every row here ends with status 0: a preview that says 3 found changes pending.
    if [ "$status" -ne 0 ]; then
        echo "$row failed ($status):" >&2; tail -5 "$work/log.txt" >&2; exit 1
    fi
    read -r seconds user system kib <"$work/time.txt"
    wall[$row]=$(min "$seconds" "${wall[$row]}")
    cpu[$row]=$(min "$(awk -v u="$user" -v s="$system" 'BEGIN { print u + s }')" "${cpu[$row]}")
    peak[$row]=$(max "$kib" "${peak[$row]}")
}

logged() {
    local found
    found=$(grep -c "$2" "$work/log.txt" || true)
    [ "$found" = "$3" ] || { echo "$1 logged $found lines of \"$2\", $3 wanted" >&2; exit 1; }
}
