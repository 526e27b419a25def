#!/bin/sh
# Verifies the installed systemd units with systemd-analyze in a DESTDIR root: the service's
# binary must be there and executable, its manual page found, the timer's service known, and
# no key unknown. Unknown keys only warn (exit status 0), so any output at all fails. Then
# the service's sandbox is scored.
#   packaging/check-units.sh BUILD_DIR
set -u
build=$1

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
DESTDIR=$root cmake --install "$build" --prefix /usr >/dev/null || exit 1
units=usr/lib/systemd/system
# The targets that the units name (timers.target, sysinit.target, ...) come from this host.
for target in /lib/systemd/system/*.target; do
    [ -e "$root/$units/${target##*/}" ] || cp "$target" "$root/$units/"
done

cd "$root" || exit 1
out=$(MANPATH=$root/usr/share/man systemd-analyze verify --root="$root" \
    "$units/tarnwick-backup.service" "$units/tarnwick-backup.timer" 2>&1)
status=$?
if [ $status -ne 0 ] || [ -n "$out" ]; then
    printf 'systemd-analyze verify (status %s):\n%s\n' $status "$out"
    exit 1
fi

# The sandbox stays tight: an exposure level above 2.0 (of 10) fails.
if ! out=$(systemd-analyze security --offline=true --root="$root" --threshold=20 --no-pager \
    "$units/tarnwick-backup.service" 2>&1); then
    printf 'systemd-analyze security:\n%s\n' "$out"
    exit 1
fi
