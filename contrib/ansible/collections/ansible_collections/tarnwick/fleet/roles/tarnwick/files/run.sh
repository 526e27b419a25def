#!/bin/sh
# Runs tarnwick on a host for compare.yml and apply.yml, as the action tarnwick_run starts it:
#
#     sh -c "$(cat run.sh)" tarnwick TOOL MODE DIR
#
# DIR is the run's private folder on the host (0700, made by Ansible), into which the
# connection's file transfer put the host's document as document.yaml; or -, where the
# document comes on standard input (Ansible's pipelining) and the script writes it into a
# private folder of its own below /tmp. The script removes the folder, whatever happens.
# MODE is plan (the preview, tarnwick -apply -dry-run -json) or apply
# (the same preview, then the apply where it finds changes pending, and after a failed apply
# the preview again, which tells whether the host changed). It prints the exit status (that of
# the preview, or of the apply where it ran), whether the apply ran, and the plans (JSON), the
# log and the tool's version in base64, so that the terminal through which Ansible reads them
# changes no byte. The tool runs with the login's file-creation mask, as by hand:
# directories that an apply creates keep the mode of their creation reduced by it.
tool=$1 mode=$2 dir=$3
# /tmp, not $TMPDIR: its sticky bit keeps others from moving the folder away.
[ "$dir" != - ] || dir=$(mktemp -d /tmp/tarnwick-XXXXXXXX) || exit 1
trap 'rm -rf -- "$dir"' EXIT
[ "$3" != - ] || cat >"$dir/document.yaml" || exit 1
[ -d "$dir" ] && [ ! -L "$dir" ] && [ -f "$dir/document.yaml" ] || {
    echo "$dir holds no document" >&2
    exit 1
}
document=$dir/document.yaml
"$tool" -config "$document" -apply -dry-run -json >"$dir/plan" 2>"$dir/log"
status=$? applied=no
: >"$dir/after"
if [ "$mode" = apply ] && [ $status -eq 3 ]; then
    "$tool" -config "$document" -apply >>"$dir/log" 2>&1
    status=$? applied=yes
    if [ $status -ne 0 ]; then
        "$tool" -config "$document" -apply -dry-run -json >"$dir/after" 2>/dev/null
    fi
fi
# The JSON plan names the tool's version; where there is none (the document did not load), the
# tool says it.
: >"$dir/version"
[ -s "$dir/plan" ] || "$tool" -version >"$dir/version" 2>/dev/null || :
printf '\ntarnwick-status: %s\ntarnwick-applied: %s\n' "$status" "$applied"
for field in plan after log version; do
    printf 'tarnwick-%s: ' "$field"
    # An empty field costs no process.
    [ ! -s "$dir/$field" ] || base64 -w 0 <"$dir/$field"
    echo
done
