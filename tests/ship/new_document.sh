#!/bin/sh
# contrib/new-document on a tree of awkward names: the tool loads the document it writes, and
# a backup from it captures exactly the regular files and directories of the tree, no
# symbolic link, FIFO (whose reading would block), socket or device; the backup compares
# identical with the host. A run that hangs fails after a minute.
#   new_document.sh NEW_DOCUMENT TOOL
set -u
new_document=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
tool=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
LC_ALL=C
export LC_ALL
failed=0
fail() {
    printf '%s\n' "$*"
    failed=1
}

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
tree=$root/tree
mkdir -p "$tree/sub dir" "$tree/-dashdir" "$tree/extra" "$root/work"

# Names as printf %b reads them, one a line: \t is a tab and \0377 a byte that is not UTF-8.
files='plain.conf
with space.conf
q"uote.conf
s'\''q.conf
co:lon.conf
#hash.conf
café.conf
-dash.conf
back\\slash.conf
tab\tname.conf
bad\0377byte.conf
sub dir/inner.conf
-dashdir/: colon first
extra/one.conf
extra/two.conf'
printf '%s\n' "$files" | while IFS= read -r name; do
    name=$(printf '%b' "$name")
    printf 'contents of %s\n' "$name" >"$tree/$name"
done
ln -s plain.conf "$tree/link"
ln -s "sub dir" "$tree/dirlink"
mkfifo "$tree/fifo"
if command -v python3 >/dev/null; then
    python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' "$tree/socket"
fi
[ "$(id -u)" -eq 0 ] && mknod "$tree/null" c 1 3

expected_files=$(printf '%s\n' "$files" | grep -v '^extra/' | while IFS= read -r name; do
    printf '%b\n' "$tree/$name"
done
printf '%s\n' "$tree/extra/one.conf" "$tree/extra/two.conf")
expected_files=$(printf '%s\n' "$expected_files" | sort)
expected_dirs=$(printf '%s\n' "$tree" "$tree/-dashdir" "$tree/extra" "$tree/sub dir" | sort)

# The tree itself, a quoted pattern the script expands, and a path that does not exist.
cd "$root/work"
"$new_document" -o source.yaml "$tree" "$tree/extra/*.conf" "$root/missing" 2>notes ||
    fail "new-document failed: $(cat notes)"
for skipped in link dirlink fifo; do
    grep -q "left out, not a directory or regular file: $tree/$skipped\$" notes ||
        fail "no note that $skipped was left out"
done
grep -q "left out, no such file or directory: $root/missing\$" notes ||
    fail "no note on the missing path"

timeout 60 "$tool" -config source.yaml -backup 2>log || fail "backup failed: $(cat log)"
grep -q 'Error loading YAML file' log && fail "the document did not load: $(cat log)"
captured=$(sed -n 's/^[0-9/]* [0-9:]* Config read and written: //p' log | sort)
[ "$captured" = "$expected_files" ] || fail "backed up files:
$captured
expected:
$expected_files"
dirs=$(sed -n 's/^[0-9/]* [0-9:]* Directory exists: //p' log | sort)
[ "$dirs" = "$expected_dirs" ] || fail "directories:
$dirs
expected:
$expected_dirs"

backup=$(sed -n 's/^[0-9/]* [0-9:]* Resulting YAML file: //p' log)
timeout 60 "$tool" -config "$backup" -compare >report 2>log || fail "compare failed: $(cat log)"
[ -s report ] && fail "the backup differs from the tree: $(cat report)"
identical=$(sed -n 's/^[0-9/]* [0-9:]* Configs are identical: //p' log | sort)
[ "$identical" = "$expected_files" ] || fail "compared as identical:
$identical"
exit $failed
