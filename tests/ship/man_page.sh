#!/bin/sh
# The manual page renders without a single warning, through groff and through man (both exit
# 0 after a warning, so any output at all fails), and it names the project's version.
#   man_page.sh PAGE VERSION
set -u
page=$1
version=$2
failed=0

out=$(groff -ww -z -man -Tutf8 "$page" 2>&1)
if [ -n "$out" ]; then
    printf 'groff -ww -z -man -Tutf8 %s said:\n%s\n' "$page" "$out"
    failed=1
fi
out=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
if [ $? -ne 0 ] || [ -n "$out" ]; then
    printf 'MANWIDTH=80 man --warnings -l %s said:\n%s\n' "$page" "$out"
    failed=1
fi
if ! grep -q "^\.TH TARNWICK 1 [0-9-]* \"tarnwick $version\"" "$page"; then
    echo "$page: its .TH line does not name tarnwick $version"
    failed=1
fi
exit $failed
