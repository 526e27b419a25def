#!/bin/sh
# Runs the backup on a host for backup.yml, as the action tarnwick_backup starts it (as root
# where the play becomes root):
#
#     sh -c "$(cat backup.sh)" tarnwick TOOL WORKDIR SOURCE DIR
#
# In the state directory WORKDIR, the tool backs up the source document SOURCE with the umask
# of the nightly timer, so that the dated document is readable by its owner only. DIR is the
# run's private folder (0700, made by the login, removed by the action); the dated document is
# copied into it as document.yaml, given to DIR's owner and readable by that owner only, so
# that the connection's file transfer, which runs as the login, can fetch it. The script
# prints the tool's exit status and its log in base64, so that the terminal through which
# Ansible reads them changes no byte; after a backup that ended well, the dated document's
# name and the SHA-256 digest of the copy, against which the control node checks what it
# fetched.
tool=$1 workdir=$2 source=$3 dir=$4
umask 077
cd -- "$workdir" || exit 1
log=$("$tool" -config "$source" -backup 2>&1)
status=$?
printf '\ntarnwick-status: %s\ntarnwick-log: %s\n' "$status" "$(printf '%s\n' "$log" | base64 -w 0)"
[ "$status" -eq 0 ] || exit 0
dated=$(printf '%s\n' "$log" | sed -n 's/^.* Resulting YAML file: //p' | tail -n 1)
case $dated in
    '' | */* | .*)
        echo "the backup named no dated document" >&2
        exit 1
        ;;
esac
# The folder is the login's: a name already in it is not written through (noclobber).
[ -d "$dir" ] && [ ! -L "$dir" ] || {
    echo "$dir is not a folder" >&2
    exit 1
}
copy=$dir/document.yaml
# shellcheck disable=SC2046 # ls -n's fields split into the positional parameters
set -C -- $(ls -nd "$dir")
cat -- "$dated" >"$copy" && chown -- "$3:$4" "$copy" || exit 1
digest=$(sha256sum <"$copy") || exit 1
printf 'tarnwick-dated: %s\ntarnwick-digest: %s\n' "$dated" "${digest%% *}"
