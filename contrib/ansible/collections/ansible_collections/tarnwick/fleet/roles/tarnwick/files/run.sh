#!/bin/sh
# Runs tarnwick on a host for compare.yml and apply.yml, as the action tarnwick_run starts it:
#
#     sh -c "$(cat run.sh)" tarnwick TOOL MODE DIR
#
# DIR is the run's private folder on the host (0700, made by Ansible), into which the
# connection's file transfer put the host's document as document.yaml; the script removes
# DIR, whatever happens. MODE is plan (the preview, tarnwick -apply -dry-run -json) or apply
# (the same preview, then the apply where it finds changes pending, and after a failed apply
# the preview again, which tells whether the host changed). It prints the exit status (that of
# the preview, or of the apply where it ran), whether the apply ran, and the plans (JSON), the
# log and the tool's version in base64, so that the terminal through which Ansible reads them
# changes no byte. The tool runs with the login's file-creation mask, as by hand:
# directories that an apply creates keep the mode of their creation reduced by it.
tool=$1 mode=$2 dir=$3
trap 'rm -rf -- "$dir"' EXIT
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
"$tool" -version >"$dir/version" 2>/dev/null || : >"$dir/version"
printf '\ntarnwick-status: %s\ntarnwick-applied: %s\n' "$status" "$applied"
for field in plan after log version; do
    printf 'tarnwick-%s: %s\n' "$field" "$(base64 -w 0 <"$dir/$field")"
done
