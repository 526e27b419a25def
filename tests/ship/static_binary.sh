#!/bin/sh
# The static binary asks nothing of the host: no program interpreter (PT_INTERP) and no
# shared library (NEEDED), so it starts on any x86-64 Linux whatever its C library. And it runs.
#   static_binary.sh BINARY
set -u
binary=$1
failed=0

headers=$(readelf --wide --program-headers "$binary") || exit 1
if ! printf '%s\n' "$headers" | grep -q ' LOAD '; then
    echo "$binary: readelf shows no loadable segment"
    exit 1
fi
if printf '%s\n' "$headers" | grep -q ' INTERP '; then
    echo "$binary has a program interpreter:"
    printf '%s\n' "$headers" | grep -A1 ' INTERP '
    failed=1
fi
needed=$(readelf --wide --dynamic "$binary" | grep '(NEEDED)')
if [ -n "$needed" ]; then
    printf '%s needs shared libraries:\n%s\n' "$binary" "$needed"
    failed=1
fi
usage=$(env -i "$binary" -h 2>&1)
status=$?
case $status:$usage in
"0:Usage of $binary:"*) ;;
*)
    printf '%s -h ended with status %s and printed:\n%s\n' "$binary" $status "$usage"
    failed=1
    ;;
esac
exit $failed
