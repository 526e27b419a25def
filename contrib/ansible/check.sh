#!/bin/sh
# Runs every fleet playbook over SSH against four test hosts that it starts on this machine
# (tests/hosts.sh): web1, web2 and web3 with Python, and core1 without, like Fedora CoreOS:
# it has the binary that the RPM would have layered, and the playbooks log in as core and
# become root with sudo. The whole check runs in a network namespace of its own whose only
# interface is loopback, so nothing leaves the machine; at the end it stops the hosts and
# removes all it made. It prints each playbook's time, and what failed.
#
# The scenarios, each in tests/check_NAME.sh, run in this order and share the hosts and the
# documents that the backups fetch:
#   backup        first run, run again (no second install), a broken source document; a
#                 document with bytes that are not UTF-8 fetched identical, at -vvv with no
#                 byte of a document in the log and nothing left in the private folder
#   compare       all in sync; a changed, a missing and a mode-only file, a broken document
#                 (with Ansible's pipelining: documents on standard input); a secret file
#                 that differs: no contents on the console, with or without --diff or -v;
#                 drifting hosts changed, and failed with tarnwick_fail_on_drift
#   page          the compare page in headless Chromium, as a person sees it
#   apply         check mode; a run stopped by a failing preview and by an unreachable host
#                 (Ansible's reason on the page), a rollout stopped at its second batch, with
#                 the page listing every host; an apply that restores every host (pipelined),
#                 and again
#   records       those two rollouts and the idle run: three records, report.json, latest,
#                 and the index in headless Chromium
#   secrets       a watcher of every process's arguments on a host during compare and apply,
#                 pipelined or not, and the -vvv logs searched, plain and decoded: no byte of a
#                 document; no private folder left
#   new_document  contrib/new-document /etc on a host: hashes and identity left out,
#                 directory modes, overwrite: true, nothing left for a backup to guess
#
# The playbooks run from copies of the entry points, with the collection built and installed
# as operators install it (ansible-galaxy collection build, then install).
#
# Needs root (it skips without); KEEP=1 keeps the temporary directory.
#   contrib/ansible/check.sh TARNWICK_BINARY
set -eu
if [ "$(id -u)" -ne 0 ]; then
    echo "contrib/ansible/check.sh: skipped: the test hosts need root" >&2
    exit 0
fi
[ $# -eq 1 ] || { echo "usage: contrib/ansible/check.sh TARNWICK_BINARY" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
binary=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
# shellcheck source=contrib/ansible/tests/hosts.sh
. "$here/tests/hosts.sh"
hosts_isolate "$here/check.sh" "$binary"
began=$(date +%s.%N)

# What the playbooks change on a host, as this machine has it before the check: the same after.
machine() { ls -ld /etc/app /var/lib/tarnwick /usr/bin/tarnwick 2>/dev/null || true; }
machine_before=$(machine)
tmp=$(mktemp -d /tmp/tarnwick-fleet.XXXXXX)
cleanup() {
    hosts_stop
    if [ -n "${KEEP:-}" ]; then echo "kept $tmp" >&2; else rm -rf "$tmp"; fi
}
trap cleanup EXIT
trap 'exit 1' INT TERM

failed=0
fail() {
    printf 'FAILED: %s\n' "$*"
    failed=1
}
# Runs a playbook, keeping its output in $tmp/NAME.log, and prints its time; returns its status.
play() {
    name=$1
    shift
    start=$(date +%s.%N)
    status=0
    ansible-playbook -i "$tmp/inventory.yml" "$@" >"$tmp/$name.log" 2>&1 || status=$?
    printf '%-36s %6s s  status %d\n' "$name" "$(echo "$start $(date +%s.%N)" | awk '{ printf "%.1f", $2 - $1 }')" "$status"
    return $status
}
# A number of the play recap: recap LOG HOST FIELD (ok, changed, failed, ...); empty when
# the host is not in the recap.
recap() {
    sed -n "s/^$2 *: .* $3=\([0-9]*\) .*/\1/p" "$tmp/$1.log"
}
# The state of a host's /etc/app: every file with its mode and contents.
state() {
    on "$1" 'cd /etc/app && for f in *; do printf "== %s %s\n" "$f" "$(stat -c %a "$f")"; cat "$f"; done'
}
mode() { stat -c %a "$1" 2>/dev/null || echo missing; }
# Whether the tool withholds in its preview the contents of a file that is not readable by
# others; until it does, the checks that rely on it say so instead of running.
withholds() {
    mkdir "$tmp/probe"
    printf 'a\n' >"$tmp/probe/secret"
    chmod 0600 "$tmp/probe/secret"
    printf 'storage:\n  files:\n    - path: %s\n      mode: "0600"\n      contents:\n        inline: b\n' \
        "$tmp/probe/secret" >"$tmp/probe/document.yaml"
    "$binary" -config "$tmp/probe/document.yaml" -apply -dry-run 2>/dev/null | grep -q ' (contents not shown)$'
}
pending() {
    printf 'NOT CHECKED until the tool withholds secret contents in its preview: %s\n' "$*"
}

hosts="web1 web2 web3 core1"
hosts_keys
# The collection, built and installed as operators install it. The scenarios run copies of
# the entry points, with no collection beside them, so that they run the installed one.
ansible-galaxy collection build --output-path "$tmp/dist" "$here/collections/ansible_collections/tarnwick/fleet" >"$tmp/collection.log" 2>&1 &&
    ansible-galaxy collection install -p "$tmp/collections" "$tmp/dist/tarnwick-fleet-1.0.0.tar.gz" >>"$tmp/collection.log" 2>&1 ||
    { cat "$tmp/collection.log"; exit 1; }
export ANSIBLE_COLLECTIONS_PATH="$tmp/collections"
playbooks=$tmp/playbooks
mkdir "$playbooks"
cp "$here/backup.yml" "$here/backup-raw.yml" "$here/compare.yml" "$here/apply.yml" "$playbooks/"
withheld=no
withholds && withheld=yes
# The tool's version, as the pages name it, where the tool tells it.
version=$("$binary" -version 2>/dev/null | sed -n '1s/^tarnwick //p') || version=
strip -o "$tmp/tarnwick.stripped" "$binary"
today=$(date +%F)
hosts_prepare $hosts
# A name that needs escaping in a web page, on web2; secret files, readable by root only,
# on web1, whose contents no log and no process's arguments may show ($secrets).
awkward='a<b>&"c.conf'
secrets='old-secret-7f3a db-pass-5e1d apikey-0c4e $6$saltsalt$hash9d2b'
printf 'x = 1\n' >"$tmp/hosts/web2/upper/etc/app/$awkward"
printf 'token = old-secret-7f3a\n' >"$tmp/hosts/web1/upper/etc/app/secret.conf"
printf 'password = db-pass-5e1d\n' >"$tmp/hosts/web1/upper/etc/app/db.conf"
printf 'key = apikey-0c4e\n' >"$tmp/hosts/web1/upper/etc/app/license.dat"
printf 'app:$6$saltsalt$hash9d2b:20000::::::\n' >"$tmp/hosts/web1/upper/etc/app/users.db"
chmod 0600 "$tmp/hosts/web1/upper/etc/app/secret.conf" "$tmp/hosts/web1/upper/etc/app/db.conf" \
    "$tmp/hosts/web1/upper/etc/app/license.dat" "$tmp/hosts/web1/upper/etc/app/users.db"
# web1 has the staged binary that an earlier version of backup.yml left behind; core1 the
# binary where the RPM puts it.
mkdir -p "$tmp/hosts/web1/upper/var/lib/tarnwick" "$tmp/hosts/core1/upper/usr/bin"
printf 'old\n' >"$tmp/hosts/web1/upper/var/lib/tarnwick/.tarnwick.staged"
cp "$tmp/tarnwick.stripped" "$tmp/hosts/core1/upper/usr/bin/tarnwick"
# shellcheck disable=SC2086 # the names split into arguments
hosts_start $hosts
on web1 python3 -c 'pass' || fail "web1 has no python3"
found=$(on core1 'command -v python3 python3.11 python; ls /usr/bin/python* /usr/local/bin/python* 2>/dev/null' || true)
[ -z "$found" ] || fail "core1 has python: $found"

# shellcheck disable=SC2086
hosts_inventory $hosts >"$tmp/inventory.yml" <<END
tarnwick_binary: $binary
tarnwick_new_document_paths: [/etc/app]
tarnwick_backups_dir: $tmp/backups
tarnwick_reports_dir: ""
END

# shellcheck source=contrib/ansible/tests/check_backup.sh
. "$here/tests/check_backup.sh"
# shellcheck source=contrib/ansible/tests/check_compare.sh
. "$here/tests/check_compare.sh"
# shellcheck source=contrib/ansible/tests/check_page.sh
. "$here/tests/check_page.sh"
# shellcheck source=contrib/ansible/tests/check_apply.sh
. "$here/tests/check_apply.sh"
# shellcheck source=contrib/ansible/tests/check_records.sh
. "$here/tests/check_records.sh"
# shellcheck source=contrib/ansible/tests/check_secrets.sh
. "$here/tests/check_secrets.sh"
# shellcheck source=contrib/ansible/tests/check_new_document.sh
. "$here/tests/check_new_document.sh"

[ -z "$(ls -A "$TMPDIR")" ] || fail "the playbooks left temporary files on the control node: $(ls -A "$TMPDIR")"
left=$(on web1 'ls -A /root/.ansible/tmp'; on core1 'ls -A /var/home/core/.ansible/tmp')
[ -z "$left" ] || fail "the playbooks left temporary files on the hosts: $left"
[ "$(machine)" = "$machine_before" ] || fail "the check changed this machine: $(machine)"
printf 'fleet check: %s s in all\n' "$(echo "$began $(date +%s.%N)" | awk '{ printf "%.0f", $2 - $1 }')"
exit $failed
