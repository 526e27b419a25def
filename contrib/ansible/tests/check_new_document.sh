# shellcheck shell=sh disable=SC2154,SC2034 # sourced by check.sh, which sets the variables and uses those set here
# The first-document scenario of check.sh, sourced by it: contrib/new-document /etc, run on
# web1 as an operator would on a fresh host. By default it leaves out the password hashes and
# the host's identity (/etc/shadow, /etc/gshadow, their - copies, /etc/machine-id,
# /etc/hostname) and private keys, naming each on standard error; -s takes the hashes and
# identity in. Every directory carries its mode and every file overwrite: true, so that a
# rollout keeps a dated copy of each file it replaces; a backup from the document fills in
# the rest, and the preview of that backup finds nothing to change and no mode missing.
identity='/etc/shadow /etc/gshadow /etc/shadow- /etc/gshadow- /etc/machine-id /etc/hostname'
on web1 "cd /etc && for f in $identity; do [ -e \"\$f\" ] || { echo x >\"\$f\"; chmod 0600 \"\$f\"; }; done"
on web1 'cat >/var/tmp/new-document' <"$here/../new-document"
# The listing of a document: KIND PATH MODE OVERWRITE, one entry a line.
entries() {
    python3 -c '
import sys, yaml
storage = (yaml.safe_load(open(sys.argv[1])) or {}).get("storage") or {}
for kind in ("directories", "files", "symlinks"):
    for entry in storage.get(kind) or []:
        print(kind, entry.get("path"), entry.get("mode"), entry.get("overwrite"))' "$1"
}
if on web1 'cd /var/tmp && sh new-document -o etc.yaml /etc && cat etc.yaml' >"$tmp/etc.yaml" 2>"$tmp/new-document.err"; then
    entries "$tmp/etc.yaml" >"$tmp/etc.entries"
    for path in $identity /etc/ssh/ssh_host_ed25519_key; do
        grep -q " $path " "$tmp/etc.entries" && fail "new-document /etc took $path in"
        grep -qF "$path" "$tmp/new-document.err" || fail "new-document /etc did not name $path as left out"
    done
    grep -q '^directories /etc ' "$tmp/etc.entries" || fail "new-document /etc does not list /etc"
    grep '^directories [^ ]* None ' "$tmp/etc.entries" | head -n 3 | grep . &&
        fail "new-document /etc lists directories without a mode"
    grep '^files ' "$tmp/etc.entries" | grep -v ' True$' | head -n 3 | grep . &&
        fail "new-document /etc lists files not marked overwrite: true"
    # A backup from the document, then the preview of the backup.
    on web1 'cd /var/tmp && tarnwick -config etc.yaml -backup >/dev/null 2>&1 && set -- ????-??-??-web1.yaml &&
             tarnwick -config "$1" -apply -dry-run' >"$tmp/etc.plan" 2>"$tmp/etc.log" ||
        fail "the preview of a backup of new-document /etc finds changes or fails: $(tail -n 3 "$tmp/etc.plan" "$tmp/etc.log")"
    grep -q 'Invalid or no mode' "$tmp/etc.log" && fail "the backup of new-document /etc leaves modes out: $(grep -c 'Invalid or no mode' "$tmp/etc.log") lines"
else
    fail "new-document /etc failed: $(cat "$tmp/new-document.err")"
fi
if on web1 'cd /var/tmp && sh new-document -s -o etc-s.yaml /etc && cat etc-s.yaml' >"$tmp/etc-s.yaml" 2>/dev/null; then
    entries "$tmp/etc-s.yaml" >"$tmp/etc-s.entries"
    for path in $identity; do
        grep -q "^files $path " "$tmp/etc-s.entries" || fail "new-document -s /etc left $path out"
    done
else
    fail "new-document -s /etc failed"
fi
on web1 'rm -f /var/tmp/new-document /var/tmp/etc.yaml /var/tmp/etc-s.yaml /var/tmp/????-??-??-web1.yaml'
