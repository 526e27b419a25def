#!/usr/bin/env bash
# Builds tarnwick and runs its main job on the shipped example document: a backup of a few
# world-readable files under /etc into a new temporary working directory, then a comparison
# of this host with the document that the backup wrote. Nothing outside that directory
# changes, and it needs no root (except to install missing build dependencies: only the
# compiler, CMake, Ninja and the libraries that the build looks for).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

scripts/deps.sh build
cmake --preset default >/dev/null
cmake --build --preset default --target tarnwick >/dev/null
tool=$root/build/default/tarnwick

work=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-example.XXXXXX")
cp examples/etc-basics.yaml "$work/"
cd "$work"

echo "== $tool -config etc-basics.yaml -backup   (in $work)" >&2
"$tool" -config etc-basics.yaml -backup
backup=$(date +%Y-%m-%d)-$(uname -n).yaml
# The backup names itself after the date and the host; the one other document is it.
if [ ! -f "$backup" ]; then
    for written in *.yaml; do
        [ "$written" = etc-basics.yaml ] || backup=$written
    done
fi

echo "== the written document, $work/$backup" >&2
cat -- "$backup"

echo "== $tool -config $backup -compare" >&2
"$tool" -config "$backup" -compare

echo "== $tool -config etc-basics.yaml -compare   (its files have empty contents)" >&2
"$tool" -config etc-basics.yaml -compare
