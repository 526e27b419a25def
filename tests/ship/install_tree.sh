#!/bin/sh
# `cmake --install` into a DESTDIR with the prefix moved at install time gives exactly the
# shipped tree: the binary and the starter-document script executable, the manual page and
# the example as in the sources, and a service that starts the installed binary.
#   install_tree.sh BUILD_DIR SOURCE_DIR
set -u
build=$1
source=$2
failed=0
fail() {
    echo "$*"
    failed=1
}

dest=$(mktemp -d)
trap 'rm -rf "$dest"' EXIT
DESTDIR=$dest cmake --install "$build" --prefix /usr >"$dest.log" 2>&1 || {
    cat "$dest.log"
    rm -f "$dest.log"
    exit 1
}
rm -f "$dest.log"

expected='usr/bin/tarnwick 755
usr/lib/systemd/system/tarnwick-backup.service 644
usr/lib/systemd/system/tarnwick-backup.timer 644
usr/share/doc/tarnwick/examples/etc-basics.yaml 644
usr/share/man/man1/tarnwick.1 644
usr/share/tarnwick/new-document 755'
actual=$(cd "$dest" && find . ! -type d -exec stat -c '%n %a' {} + | sed 's|^\./||' | LC_ALL=C sort)
[ "$actual" = "$expected" ] || fail "installed tree:
$actual
expected:
$expected"

for pair in "doc/tarnwick.1 usr/share/man/man1/tarnwick.1" \
            "examples/etc-basics.yaml usr/share/doc/tarnwick/examples/etc-basics.yaml" \
            "contrib/new-document usr/share/tarnwick/new-document" \
            "packaging/systemd/tarnwick-backup.timer usr/lib/systemd/system/tarnwick-backup.timer"; do
    set -- $pair
    cmp -s "$source/$1" "$dest/$2" || fail "$2 differs from $1"
done

service=$dest/usr/lib/systemd/system/tarnwick-backup.service
grep -qx 'ExecStart=/usr/bin/tarnwick -config %H.yaml -backup' "$service" ||
    fail "the service does not start /usr/bin/tarnwick: $(grep '^ExecStart=' "$service")"
"$dest/usr/bin/tarnwick" -h 2>/dev/null || fail "the installed binary does not run"
exit $failed
