#!/bin/sh
# contrib/new-document on a tree of awkward names: the tool loads the document it writes; a
# backup from it captures exactly the regular files and directories of the tree, no FIFO
# (whose reading would block), socket, device or private key; the backup compares identical
# with the host; its symbolic links, applied where the links were removed, come back with
# the same content byte for byte. -k takes the private keys in, and a run over a thousand
# entries shows its progress. A run that hangs fails after a minute.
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
mkdir -p "$tree/sub dir" "$tree/-dashdir" "$tree/extra" "$tree/ssh" "$tree/pki/tls/private" \
    "$tree/ssl/certs" "$root/work"

# Names as printf %b reads them, one a line: \t is a tab, \n a line break, \0377 a byte that
# is not UTF-8 and \0302\0205 the character NEL, a line break to YAML 1.1.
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
new\nline.conf
nel\0302\0205.conf
bad\0377byte.conf
sub dir/inner.conf
-dashdir/: colon first
ssh/ssh_host_ed25519_key.pub
ssl/certs/ca.pem
extra/one.conf
extra/two.conf'
keys='ssh/ssh_host_ed25519_key
ssh/id_ed25519
pki/tls/private/localhost.pem
extra/server.key'
printf '%s\n%s\n' "$files" "$keys" | while IFS= read -r name; do
    name=$(printf '%b' "$name")
    printf 'contents of %s\n' "$name" >"$tree/$name"
done
# Links: relative, to a directory, absolute, and dangling with an awkward content.
links='link
dirlink
abslink
-odd link'
ln -s plain.conf "$tree/link"
ln -s "sub dir" "$tree/dirlink"
ln -s "$tree/café.conf" "$tree/abslink"
ln -s -- "$(printf -- '-to "nowhere"\n\\ \377')" "$tree/-odd link"
mkfifo "$tree/fifo"
if command -v python3 >/dev/null; then
    python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' "$tree/socket"
fi
[ "$(id -u)" -eq 0 ] && mknod "$tree/null" c 1 3

# The paths a log line names, one a line; a line break inside a path is written \n, here and
# in the expected lists, so that each path stays one line.
logged() {
    awk -v what="$1" '
        /^[0-9][0-9][0-9][0-9]\/[0-9][0-9]\/[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9] / {
            if (NR > 1) print line
            line = $0
            next
        }
        { line = line "\\n" $0 }
        END { if (NR > 0) print line }' "$2" |
        sed -n "s/^[0-9/]* [0-9:]* $1: //p" | sort
}
paths() {
    printf '%s\n' "$1" | while IFS= read -r name; do
        printf '%b\n' "$tree/$(printf '%s' "$name" | sed 's/\\n/\\\\n/g')"
    done | sort
}
expected_files=$(paths "$files")
expected_dirs=$(printf '%s\n' "$tree" "$tree/-dashdir" "$tree/extra" "$tree/pki" \
    "$tree/pki/tls" "$tree/pki/tls/private" "$tree/ssh" "$tree/ssl" "$tree/ssl/certs" \
    "$tree/sub dir" | sort)

# The tree itself, a quoted pattern the script expands, and a path that does not exist.
cd "$root/work"
timeout 60 "$new_document" -o source.yaml "$tree" "$tree/extra/*.conf" "$root/missing" \
    2>notes || fail "new-document failed: $(cat notes)"
for skipped in fifo $(command -v python3 >/dev/null && echo socket) \
    $([ "$(id -u)" -eq 0 ] && echo null); do
    grep -q "left out, not a directory, regular file or symbolic link: $tree/$skipped\$" notes ||
        fail "no note that $skipped was left out"
done
grep -q "left out, no such file or directory: $root/missing\$" notes ||
    fail "no note on the missing path"
noted_keys=$(sed -n 's/^new-document: left out, a private key: //p' notes | sort)
[ "$noted_keys" = "$(paths "$keys")" ] || fail "private keys noted as left out:
$noted_keys"
grep -q '^new-document: left out 4 private keys; -k takes them in$' notes ||
    fail "no note on the option that takes the keys in: $(cat notes)"

timeout 60 "$tool" -config source.yaml -backup 2>log || fail "backup failed: $(cat log)"
grep -q 'Error loading YAML file' log && fail "the document did not load: $(cat log)"
captured=$(logged 'Config read and written' log)
[ "$captured" = "$expected_files" ] || fail "backed up files:
$captured
expected:
$expected_files"
dirs=$(logged 'Directory exists' log)
[ "$dirs" = "$expected_dirs" ] || fail "directories:
$dirs
expected:
$expected_dirs"

backup=$(sed -n 's/^[0-9/]* [0-9:]* Resulting YAML file: //p' log)
timeout 60 "$tool" -config "$backup" -compare >report 2>log || fail "compare failed: $(cat log)"
[ -s report ] && fail "the backup differs from the tree: $(cat report)"
identical=$(logged 'Configs are identical' log)
[ "$identical" = "$expected_files" ] || fail "compared as identical:
$identical"

# The links, removed and applied from the backup, hold what they held.
contents() {
    printf '%s\n' "$links" | while IFS= read -r name; do
        readlink -- "$tree/$name" || echo "(no link $name)"
    done
}
contents >links.before
grep -q '^(no link' links.before && fail "the tree's links were not made: $(cat links.before)"
printf '%s\n' "$links" | while IFS= read -r name; do rm -f -- "$tree/$name"; done
timeout 60 "$tool" -config "$backup" -apply >/dev/null 2>log || fail "apply failed: $(cat log)"
contents >links.after
cmp -s links.before links.after || fail "links after apply:
$(cat links.after)
before:
$(cat links.before)"

# -k lists the keys too.
timeout 60 "$new_document" -k -o keys.yaml "$tree" 2>notes || fail "new-document -k failed"
grep -q 'private key' notes && fail "-k left keys out: $(cat notes)"
printf '%s\n' "$keys" | while IFS= read -r name; do
    grep -qxF "        - path: \"$tree/$name\"" keys.yaml || echo "$name"
done >missing
[ -s missing ] && fail "-k left out: $(cat missing)"

# An output that is not a regular file is written to, not replaced by a file.
mkfifo out.fifo
timeout 60 cat out.fifo >from-fifo &
reader=$!
timeout 60 "$new_document" -o out.fifo "$tree/extra" 2>notes || fail "new-document -o FIFO failed"
wait $reader
[ -p out.fifo ] || fail "-o replaced the FIFO"
grep -q '^storage:$' from-fifo || fail "no document through the FIFO: $(cat from-fifo)"

# A thousand entries and more: progress on standard error.
mkdir "$root/many"
(cd "$root/many" && seq 1 1200 | xargs touch)
timeout 60 "$new_document" "$root/many" >/dev/null 2>notes || fail "new-document failed on many"
grep -q '^new-document: 1000 entries so far$' notes || fail "no progress shown: $(cat notes)"
exit $failed
