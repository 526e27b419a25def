# shellcheck shell=sh disable=SC2154,SC2034 # sourced by check.sh, which sets the variables and uses those set here
# The first-document scenario of check.sh, sourced by it: contrib/new-document /etc, run on
# web1 as an operator would on a fresh host whose /etc has, as a Red Hat family host's may, a
# file of each kind that belongs to this host alone. By default it leaves out each of them
# and names it with its reason on standard error; -k takes in only the keys, -s only the
# secrets and identity. Every directory carries its mode and every file overwrite: true, so
# that a rollout keeps a dated copy of each file it replaces; a backup from the document fills
# in the rest, and the preview of that backup finds nothing to change and no mode missing.
#
# What belongs to web1 alone, one "FLAG REASON: PATH" a line: the flag that takes it in and
# the reason new-document gives. Files missing on web1 are made there, mode 0600; the bundle
# holds a private key under a name that does not say so.
own='s password hashes: /etc/shadow
s password hashes: /etc/gshadow
s password hashes: /etc/shadow-
s password hashes: /etc/gshadow-
s password hashes: /etc/security/opasswd
s host identity: /etc/machine-id
s host identity: /etc/hostname
s host identity: /etc/iscsi/initiatorname.iscsi
s a network connection profile: /etc/NetworkManager/system-connections/office.nmconnection
s a network connection profile: /etc/sysconfig/network-scripts/ifcfg-eth0
s a network connection profile: /etc/sysconfig/network-scripts/keys-eth0
s an SSSD configuration: /etc/sssd/sssd.conf
s an SSSD configuration: /etc/sssd/conf.d/ad.conf
k a private key: /etc/ssh/ssh_host_ed25519_key
k a private key: /etc/pki/tls/certs/web1-bundle.pem
k a Kerberos keytab: /etc/krb5.keytab'
# The loopback's profile is the same on every host, and is taken in.
shared=/etc/sysconfig/network-scripts/ifcfg-lo
printf '%s\n' "$own" | sed 's/.*: //' | on web1 'umask 077
while read -r path; do
    if [ ! -e "$path" ]; then
        mkdir -p "${path%/*}"
        case $path in
        *bundle.pem) printf "%s\n" "-----BEGIN CERTIFICATE-----" MIIB "-----END CERTIFICATE-----" \
            "-----BEGIN EC PRIVATE KEY-----" MHcC "-----END EC PRIVATE KEY-----" >"$path" ;;
        *) echo x >"$path" ;;
        esac
    fi
done'
on web1 "mkdir -p ${shared%/*} && printf 'DEVICE=lo\\nIPADDR=127.0.0.1\\n' >$shared"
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
# Whether the listing $2 holds a file at path $1.
listed() {
    awk -v path="$1" '$1 == "files" && $2 == path { found = 1 } END { exit !found }' "$2"
}
# new-document /etc with FLAG (none, k or s) on web1: its document in $tmp/etcFLAG.yaml, its
# listing in .entries and its notes in .err. Each file of web1's own is taken in where FLAG
# is its flag, else left out and named with its reason.
first_document() {
    if ! on web1 "cd /var/tmp && sh new-document ${1:+-$1} -o etc$1.yaml /etc && cat etc$1.yaml" \
        >"$tmp/etc$1.yaml" 2>"$tmp/etc$1.err"; then
        fail "new-document ${1:+-$1 }/etc failed: $(cat "$tmp/etc$1.err")"
        return 1
    fi
    entries "$tmp/etc$1.yaml" >"$tmp/etc$1.entries"
    printf '%s\n' "$own" | while read -r flag line; do
        path=${line#*: }
        if [ "$flag" = "$1" ]; then
            listed "$path" "$tmp/etc$1.entries" || echo "new-document -$1 /etc left $path out"
        else
            if listed "$path" "$tmp/etc$1.entries"; then
                echo "new-document ${1:+-$1 }/etc took $path in"
            fi
            grep -qxF "new-document: left out, $line" "$tmp/etc$1.err" ||
                echo "new-document ${1:+-$1 }/etc did not name $path as left out, ${line%%: *}"
        fi
    done >"$tmp/etc$1.wrong"
    listed "$shared" "$tmp/etc$1.entries" || echo "new-document ${1:+-$1 }/etc left $shared out" \
        >>"$tmp/etc$1.wrong"
    [ -s "$tmp/etc$1.wrong" ] && fail "$(cat "$tmp/etc$1.wrong")"
    return 0
}
if first_document ''; then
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
fi
first_document s || :
first_document k || :
on web1 'rm -f /var/tmp/new-document /var/tmp/etc.yaml /var/tmp/etcs.yaml /var/tmp/etck.yaml /var/tmp/????-??-??-web1.yaml'
