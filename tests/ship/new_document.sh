#!/bin/sh
# contrib/new-document on a tree of awkward names, run with the tool under test:
# - what it leaves out, and says so: FIFOs (whose reading would block), sockets, devices,
#   a file named like YAML that is not (which would end every backup), and from a tree with
#   an /etc as a Red Hat family host has it, each file of a host's keys (private keys by
#   name or by contents, Kerberos keytabs), secrets and identity (password hashes, machine-id,
#   hostname, the iSCSI initiator name, network connection profiles, SSSD's configuration);
#   -k and -s each take in their own kind, and a file of both kinds needs both;
# - the document is the tool's own backup of the listed paths with each directory's mode
#   added: a backup from it writes it again byte for byte, mode lines aside, capturing exactly
#   the tree's regular files and directories; it compares identical with the tree;
# - every file is marked overwrite, so that an apply keeps a dated copy of what it replaces;
# - applied where the tree was removed, it makes the tree again: directories with their
#   modes, files with their contents and modes, links with their contents, byte for byte;
# - every awk at hand (mawk, gawk, busybox) writes the same document;
# - a failed backup, or a directory that goes away meanwhile, leaves no document;
# - output through a FIFO, and progress over a thousand entries.
# A run that hangs fails after a minute.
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
new_document() {
    timeout 60 "$new_document" -t "$tool" "$@"
}

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
tree=$root/tree
mkdir -p "$tree/sub dir" "$tree/-dashdir" "$tree/extra" "$tree/ssh" "$tree/pki/tls/private" \
    "$tree/ssl/certs" "$tree/etc/pki/tls/certs" "$tree/etc/NetworkManager/system-connections" \
    "$tree/etc/sysconfig/network-scripts" "$tree/etc/security" "$tree/etc/iscsi" \
    "$tree/etc/sssd/conf.d" "$tree/etc/httpd/conf" "$tree/etc/ppp" "$tree/etc/ipsec.d" \
    "$tree/etc/wpa_supplicant" "$tree/etc/postfix" "$root/work"
chmod 0750 "$tree/sub dir"
chmod 0700 "$tree/pki/tls/private" "$tree/etc/NetworkManager/system-connections" \
    "$tree/etc/sssd"
# Directories of awkward names, each with a mode of its own; the last looks like an entry.
odd_dirs='0711 two\n\nbreaks
0703 trail\n
0705 ls\0342\0200\0250dir
0701 d\0377ir
0702 -x\n        - path: y'
printf '%s\n' "$odd_dirs" | while read -r mode name; do
    name=$(printf '%bx' "$name")
    mkdir -m "$mode" "$tree/${name%x}"
done

# Names as printf %b reads them, one a line: \t is a tab, \n a line break, \0377 a byte that
# is not UTF-8, \0302\0205 the character NEL and \0342\0200\0250 LS, line breaks to YAML 1.1.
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
ls\0342\0200\0250.conf
bad\0377byte.conf
sub dir/inner.conf
sub dir/good.yml
-dashdir/: colon first
ssh/ssh_host_ed25519_key.pub
ssl/certs/ca.pem
etc/hosts
etc/krb5.conf
etc/sysconfig/network-scripts/ifcfg-lo
extra/one.conf
extra/two.conf'
# What belongs to the host alone, one "REASON: NAME" a line as new-document names it: keys,
# which -k takes in, and secrets and host identity, which -s takes in. The files of "held"
# hold a private key; the VPN profile is of both kinds.
keys='a private key: ssh/ssh_host_ed25519_key
a private key: ssh/id_ed25519
a private key: pki/tls/private/localhost.pem
a private key: extra/server.key
a private key: etc/pki/tls/certs/localhost.crt
a private key: etc/pki/tls/certs/with\ttab.crt
a private key: etc/NetworkManager/system-connections/vpn.nmconnection
a Kerberos keytab: etc/krb5.keytab
a Kerberos keytab: etc/httpd/conf/http.keytab'
secrets='password hashes: etc/shadow
password hashes: etc/shadow-
password hashes: etc/gshadow
password hashes: etc/gshadow-
password hashes: etc/security/opasswd
host identity: etc/machine-id
host identity: etc/hostname
host identity: etc/iscsi/initiatorname.iscsi
a network connection profile: etc/NetworkManager/system-connections/eth0.nmconnection
a network connection profile: etc/NetworkManager/system-connections/vpn.nmconnection
a network connection profile: etc/sysconfig/network-scripts/ifcfg-eth0
a network connection profile: etc/sysconfig/network-scripts/keys-wlan0
an SSSD configuration: etc/sssd/sssd.conf
an SSSD configuration: etc/sssd/conf.d/ad.conf
a shared secret: etc/chrony.keys
a shared secret: etc/ppp/chap-secrets
a shared secret: etc/ppp/pap-secrets
a shared secret: etc/ipsec.secrets
a shared secret: etc/ipsec.d/site.secrets
a shared secret: etc/wpa_supplicant/wpa_supplicant.conf
a shared secret: etc/postfix/sasl_passwd'
held='etc/pki/tls/certs/localhost.crt
etc/pki/tls/certs/with\ttab.crt
etc/NetworkManager/system-connections/vpn.nmconnection'
# The names of lists of "REASON: NAME" lines.
names() {
    printf '%s\n' "$@" | sed 's/^[^:]*: //'
}
printf '%s\n' "$files" "$(names "$keys" "$secrets")" | while IFS= read -r name; do
    name=$(printf '%b' "$name")
    printf 'contents of %s\n' "$name" >"$tree/$name"
done
printf '%s\n' "$held" | while IFS= read -r name; do
    printf 'cert\n-----BEGIN PRIVATE KEY-----\nMC4CAQAwBQYDK2VwBCIEIA==\n-----END PRIVATE KEY-----\n' \
        >"$tree/$(printf '%b' "$name")"
done
# A certificate and a public key are no secret.
printf -- '-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n-----BEGIN PUBLIC KEY-----\nMCow\n-----END PUBLIC KEY-----\n' \
    >"$tree/ssl/certs/ca.pem"
# A file named like YAML that is not YAML would end every backup.
printf 'key: [unclosed\n' >"$tree/sub dir/bad.yaml"
chmod 0600 "$tree/-dash.conf"
chmod 0755 "$tree/plain.conf"
# Links: relative, to a directory, absolute, and dangling with an awkward content.
ln -s plain.conf "$tree/link"
ln -s "sub dir" "$tree/dirlink"
ln -s "$tree/café.conf" "$tree/abslink"
ln -s -- "$(printf -- '-to "nowhere"\n\\ \377')" "$tree/-odd link"
mkfifo "$tree/fifo"
others=fifo
if command -v python3 >/dev/null; then
    python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' "$tree/socket"
    others="$others
socket"
fi
if [ "$(id -u)" -eq 0 ]; then
    mknod "$tree/null" c 1 3
    others="$others
null"
fi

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
        sed -n "s/^[0-9/]* [0-9:]* $1: //p" | unquote | sort
}
# The log quotes a path with escapes where it holds a control character or a byte that is not
# UTF-8: each such quoted path back as its bytes, a line break as the two characters \n as the
# log's own lines are joined above.
unquote() {
    python3 -c '
import re, sys
simple = {"n": b"\\n", "t": b"\t", "r": b"\r", "a": b"\a", "b": b"\b", "f": b"\f",
          "v": b"\v", "\\": b"\\", "\"": b"\""}
def decode(match):
    body, out, i = match.group(1), b"", 0
    while i < len(body):
        if body[i:i + 1] != b"\\":
            out += body[i:i + 1]; i += 1; continue
        kind = body[i + 1:i + 2].decode()
        if kind in simple:
            out += simple[kind]; i += 2
        elif kind == "x":
            out += bytes([int(body[i + 2:i + 4], 16)]); i += 4
        else:
            width = 4 if kind == "u" else 8
            out += chr(int(body[i + 2:i + 2 + width], 16)).encode(); i += 2 + width
    return out
for line in sys.stdin.buffer:
    sys.stdout.buffer.write(re.sub(rb"\"((?:[^\"\\]|\\.)*)\"", decode, line))
'
}
paths() {
    printf '%s\n' "$@" | sed -e '/^$/d' -e 's/\\n/\\\\n/g' | while IFS= read -r name; do
        printf '%b\n' "$tree/$name"
    done | sort -u
}
expected_files=$(paths "$files")
# The notes that name the files of lists of "REASON: NAME" lines as left out, sorted.
expected_notes() {
    printf '%s\n' "$@" | while IFS= read -r line; do
        [ -n "$line" ] && paths "${line#*: }" | sed "s/^/new-document: left out, ${line%%: *}: /"
    done | sort -u
}
# The lines of list $1 whose names list $2 does not hold.
only() {
    names "$2" >skip
    printf '%s\n' "$1" | awk 'NR == FNR { skip[$0] = 1; next }
        { name = $0; sub(/^[^:]*: /, "", name) } !(name in skip)' skip -
}
expected_dirs=$({
    printf '%s\n' "$tree" "$tree/-dashdir" "$tree/etc" "$tree/extra" "$tree/pki" \
        "$tree/pki/tls" "$tree/pki/tls/private" "$tree/ssh" "$tree/ssl" "$tree/ssl/certs" \
        "$tree/sub dir"
    for dir in pki pki/tls pki/tls/certs NetworkManager NetworkManager/system-connections \
        sysconfig sysconfig/network-scripts security iscsi sssd sssd/conf.d httpd httpd/conf \
        ppp ipsec.d wpa_supplicant postfix; do
        printf '%s\n' "$tree/etc/$dir"
    done
    paths "$(printf '%s\n' "$odd_dirs" | cut -d' ' -f2-)"
} | sort)
# The backup from DOCUMENT: its log in backup.log, its document named in $dated.
backup() {
    timeout 60 "$tool" -config "$1" -backup 2>backup.log || fail "backup failed: $(cat backup.log)"
    grep -q 'Error loading YAML file' backup.log &&
        fail "the document did not load: $(cat backup.log)"
    dated=$(sed -n 's/^[0-9/]* [0-9:]* Resulting YAML file: //p' backup.log)
}

# The tree itself, a quoted pattern the script expands, and a path that does not exist.
cd "$root/work" || exit 1
new_document -o source.yaml "$tree" "$tree/extra/*.conf" "$root/missing" 2>notes ||
    fail "new-document failed: $(cat notes)"
printf '%s\n' "$others" | while IFS= read -r skipped; do
    grep -q "left out, not a directory, regular file or symbolic link: $tree/$skipped\$" notes ||
        echo "no note that $skipped was left out"
done >wrong
[ -s wrong ] && fail "$(cat wrong)"
grep -q "left out, no such file or directory: $root/missing\$" notes ||
    fail "no note on the missing path"
# The VPN profile is counted with the keys alone.
for line in "left out $(printf '%s\n' "$keys" | wc -l) files of private keys; -k takes them in" \
    "left out $(($(printf '%s\n' "$secrets" | wc -l) - 1)) files of secrets or host identity; -s takes them in" \
    "left out, not YAML that tarnwick reads: $tree/sub dir/bad.yaml" \
    "$(printf '%s\n' "$expected_dirs" | wc -l) directories, 24 files, 4 symbolic links"; do
    grep -qxF "new-document: $line" notes || fail "no note \"$line\": $(cat notes)"
done

backup source.yaml
captured=$(logged 'Config read and written' backup.log)
[ "$captured" = "$expected_files" ] || fail "backed up files:
$captured
expected:
$expected_files"
dirs=$(logged 'Directory exists' backup.log)
[ "$dirs" = "$expected_dirs" ] || fail "directories:
$dirs
expected:
$expected_dirs"
# Written by the tool: its next backup gives the same bytes, the directories' modes included.
cmp -s source.yaml "$dated" || fail "not the tool's own document: $(diff source.yaml "$dated")"
[ "$(grep -c '^          overwrite: true$' source.yaml)" -eq 24 ] ||
    fail "files not all marked overwrite: $(cat source.yaml)"

timeout 60 "$tool" -config source.yaml -compare >report 2>log || fail "compare failed: $(cat log)"
[ -s report ] && fail "the document differs from the tree: $(cat report)"
identical=$(logged 'Configs are identical' log)
[ "$identical" = "$expected_files" ] || fail "compared as identical:
$identical"

# Every awk at hand writes the same document.
for awk in mawk gawk busybox; do
    command -v "$awk" >/dev/null || continue
    mkdir -p "awk-$awk"
    ln -sf "$(command -v "$awk")" "awk-$awk/awk"
    PATH="$PWD/awk-$awk:$PATH" new_document -o "by-$awk.yaml" "$tree" "$tree/extra/*.conf" \
        2>/dev/null || fail "new-document failed with $awk"
    cmp -s source.yaml "by-$awk.yaml" || fail "$awk wrote another document:
$(diff source.yaml "by-$awk.yaml")"
done

# Each file of the host's own is left out and named with its reason; -k takes the keys in and
# -s the secrets and identity, each only its own kind, and a file of both kinds needs both.
for option in '' -k -s -ks; do
    case $option in
    '') in='' out="$keys
$(only "$secrets" "$keys")" ;;
    -k) in=$(only "$keys" "$secrets") out=$secrets ;;
    -s) in=$(only "$secrets" "$keys") out=$keys ;;
    -ks) in="$keys
$secrets" out='' ;;
    esac
    new_document ${option:+"$option"} -o taken.yaml "$tree" 2>notes ||
        fail "new-document $option failed"
    backup taken.yaml
    taken=$(logged 'Config read and written' backup.log)
    [ "$taken" = "$(paths "$files" "$(names "$in")")" ] || fail "new-document $option took in:
$taken"
    noted=$(grep '^new-document: left out, ' notes | grep -v '^new-document: left out, not ' |
        sort)
    [ "$noted" = "$(expected_notes "$out")" ] || fail "new-document $option left out:
$noted"
done

# An apply keeps a dated copy of each file it replaces, and finds every directory's mode; the
# links, removed, come back with the same content byte for byte. The document's links are
# made only where there is none.
changed='plain.conf
new\nline.conf
bad\0377byte.conf'
printf '%s\n' "$changed" | while IFS= read -r name; do
    echo changed >"$tree/$(printf '%b' "$name")"
done
links='link
dirlink
abslink
-odd link'
contents() {
    printf '%s\n' "$links" | while IFS= read -r name; do
        readlink -- "$tree/$name" || echo "(no link $name)"
    done
}
contents >links.before
grep -q '^(no link' links.before && fail "the tree's links were not made: $(cat links.before)"
printf '%s\n' "$links" | while IFS= read -r name; do rm -f -- "$tree/$name"; done
(umask 0 && timeout 60 "$tool" -config source.yaml -apply >/dev/null 2>log) ||
    fail "apply failed: $(cat log)"
grep -q 'Invalid or no mode' log && fail "a mode is missing: $(cat log)"
copies=$(logged 'File backed up' log | sed 's/-[0-9]\{10\}\.bak$//')
expected_copies=$(printf '%s\n' "$tree/plain.conf" "$tree/new\\nline.conf" \
    "$tree/bad$(printf '\377')byte.conf" | sort)
[ "$copies" = "$expected_copies" ] || fail "copies kept:
$copies"
printf '%s\n' "$changed" | while IFS= read -r name; do
    name=$tree/$(printf '%b' "$name")
    [ "$(cat "$name"-[0-9]*.bak)" = changed ] || echo "no copy of $name"
    [ "$(cat "$name")" = "contents of ${name#"$tree"/}" ] || echo "not restored: $name"
done >wrong
[ -s wrong ] && fail "$(cat wrong)"
find "$tree" -name '*-[0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9].bak' -exec rm -f {} +
contents >links.after
cmp -s links.before links.after || fail "links after apply:
$(cat links.after)
before:
$(cat links.before)"

# Applied where the tree was, the document makes it again as it was, less what it left out.
printf '%s\n' "$(names "$keys" "$secrets")" "$others" 'sub dir/bad.yaml' |
    while IFS= read -r name; do
        rm -f "$tree/$(printf '%b' "$name")"
    done
snapshot() {
    find "$tree" -printf '%y %m %p -> %l\n' | sort
    find "$tree" -type f -exec cksum {} + | sort
}
snapshot >tree.before
rm -rf "$tree"
(umask 0 && timeout 60 "$tool" -config source.yaml -apply >/dev/null 2>log) ||
    fail "apply on nothing failed: $(cat log)"
snapshot >tree.after
cmp -s tree.before tree.after || fail "the tree made again differs: $(diff tree.before tree.after)"

# A backup that fails, and a directory that goes away between the listing and the backup:
# no document, and the reason said.
mkdir -p "$root/small/gone"
printf '#!/bin/sh\nrmdir %s && exec %s "$@"\n' "$root/small/gone" "$tool" >gone-tool
chmod +x gone-tool
for case in "false:the backup by false failed" \
    "$PWD/gone-tool:2 directories listed, 1 backed up: a directory went away meanwhile"; do
    rm -f small.yaml
    timeout 60 "$new_document" -t "${case%%:*}" -o small.yaml "$root/small" 2>notes &&
        fail "new-document succeeded with ${case%%:*}"
    [ -e small.yaml ] && fail "new-document wrote a document with ${case%%:*}"
    grep -qF "${case#*:}" notes || fail "no reason given: $(cat notes)"
done
mkdir -p "$root/small/gone"

# Directory modes as find gives them, set-group-ID included.
chmod 02750 "$root/small/gone"
new_document "$root/small" 2>/dev/null | grep -A1 -xF "        - path: $root/small/gone" |
    grep -qxF '          mode: "02750"' || fail "no mode 02750 for a set-group-ID directory"

# An output that is not a regular file is written to, not replaced by a file.
mkfifo out.fifo
timeout 60 cat out.fifo >from-fifo &
reader=$!
new_document -o out.fifo "$tree/extra" 2>notes || fail "new-document -o FIFO failed"
wait $reader
[ -p out.fifo ] || fail "-o replaced the FIFO"
grep -q '^storage:$' from-fifo || fail "no document through the FIFO: $(cat from-fifo)"

# A thousand entries and more: progress on standard error.
mkdir "$root/many"
(cd "$root/many" && seq 1 1200 | xargs touch)
new_document "$root/many" >/dev/null 2>notes || fail "new-document failed on many"
grep -q '^new-document: 1000 entries so far$' notes || fail "no progress shown: $(cat notes)"
exit $failed
