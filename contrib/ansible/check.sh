#!/bin/sh
# Runs the fleet playbooks with ansible-core against two hosts that are this machine
# (ansible_connection=local), each with its own tree of files, state directory and document
# in a temporary directory; nothing outside it changes. Checks that a backup installs the
# binary and fetches a dated document listing the tree, that compare names the differing
# hosts (all against the shipped example, none against their fresh backups), that apply
# changes exactly what its document says, that a fatal error on the first host stops the
# rollout before the second, that apply --check changes nothing, and that the raw-only backup
# fetches the same document.
#   contrib/ansible/check.sh TARNWICK_BINARY
set -eu
here=$(cd "$(dirname "$0")" && pwd)
examples=$(cd "$here/../../examples" && pwd)
binary=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")

tmp=$(mktemp -d)
trap '[ -n "${KEEP:-}" ] || rm -rf "$tmp"' EXIT
# Ansible keeps its own files under HOME and its temporary ones in these.
export HOME="$tmp/home" ANSIBLE_LOCAL_TEMP="$tmp/ansible-local" ANSIBLE_REMOTE_TEMP="$tmp/ansible-remote"
export LC_ALL=C.UTF-8 ANSIBLE_NOCOLOR=1 ANSIBLE_RETRY_FILES_ENABLED=0 ANSIBLE_PYTHON_INTERPRETER=/usr/bin/python3
# No ansible.cfg of this machine or the working directory applies.
export ANSIBLE_CONFIG="$tmp/ansible.cfg"
mkdir -p "$HOME"
printf '[defaults]\n' >"$ANSIBLE_CONFIG"

failed=0
fail() {
    printf 'FAILED: %s\n' "$*"
    failed=1
}
play() {
    log=$tmp/$1.log
    shift
    ansible-playbook -i "$tmp/${inventory:-inventory}.yml" -e "@$tmp/vars.yml" "$@" >"$log" 2>&1
}

for host in web1 web2; do
    mkdir -p "$tmp/$host/tree/app"
    printf 'workers = 2\n' >"$tmp/$host/tree/app/app.conf"
    printf 'keep\n' >"$tmp/$host/tree/app/keep.conf"
done
cat >"$tmp/inventory.yml" <<END
all:
  hosts:
    web1:
      tarnwick_workdir: $tmp/web1/state
      tarnwick_new_document_paths: ["$tmp/web1/tree"]
    web2:
      tarnwick_workdir: $tmp/web2/state
      tarnwick_new_document_paths: ["$tmp/web2/tree"]
  vars:
    ansible_connection: local
END
# The raw-only playbook must do without Python on the hosts: there is none for it.
sed 's|^  vars:$|&\n    ansible_python_interpreter: /nonexistent/python3|' "$tmp/inventory.yml" >"$tmp/no-python.yml"
cat >"$tmp/vars.yml" <<END
tarnwick_become: false
tarnwick_binary: $binary
tarnwick_path: $tmp/bin/tarnwick
tarnwick_backups_dir: $tmp/backups
END
mkdir -p "$tmp/bin"
node=$(uname -n)

# Backup: installs the binary, writes the first source document, fetches the dated one.
if play backup "$here/backup.yml"; then
    for host in web1 web2; do
        fetched=$(ls "$tmp/backups/$host/"*"-$node.yaml" 2>/dev/null || true)
        if [ -z "$fetched" ]; then
            fail "backup.yml fetched no dated document for $host"
        elif ! grep -qF "$tmp/$host/tree/app/app.conf" "$fetched" ||
            ! grep -q 'workers = 2' "$fetched"; then
            fail "the fetched document of $host does not hold its tree: $(cat "$fetched")"
        fi
        [ -n "$fetched" ] && cp "$fetched" "$tmp/fresh-$host.yaml"
    done
    [ -x "$tmp/bin/tarnwick" ] && cmp -s "$binary" "$tmp/bin/tarnwick" ||
        fail "backup.yml did not install the binary"
else
    fail "backup.yml failed: $(cat "$tmp/backup.log")"
fi

# Compare: every host differs from the shipped example (its files hold no contents there);
# none differs from its own fresh backup.
mkdir -p "$tmp/reports-example" "$tmp/reports-backup"
play compare-example "$here/compare.yml" -e "tarnwick_document=$examples/etc-basics.yaml" \
    -e "tarnwick_reports_dir=$tmp/reports-example" ||
    fail "compare.yml failed: $(cat "$tmp/compare-example.log")"
[ "$(cat "$tmp/reports-example/differing-hosts" 2>/dev/null)" = "web1
web2" ] || fail "differing hosts against the example: $(cat "$tmp/reports-example/differing-hosts")"
grep -q '^--- system: /etc/hosts$' "$tmp/reports-example/web1.diff" ||
    fail "no report of web1 against the example"
play compare-backup "$here/compare.yml" \
    -e "tarnwick_document=$tmp/fresh-{{ inventory_hostname }}.yaml" \
    -e "tarnwick_reports_dir=$tmp/reports-backup" ||
    fail "compare.yml against the backups failed: $(cat "$tmp/compare-backup.log")"
[ -e "$tmp/reports-backup/differing-hosts" ] && [ ! -s "$tmp/reports-backup/differing-hosts" ] ||
    fail "differing hosts against the fresh backups: $(cat "$tmp/reports-backup/differing-hosts")"

# Apply: new contents and mode for one file (copied aside first), a new directory and a link.
for host in web1 web2; do
    cat >"$tmp/$host.yaml" <<END
variant: fcos
version: 1.5.0
storage:
    directories:
        - path: $tmp/$host/tree/new
          mode: "0700"
    files:
        - path: $tmp/$host/tree/app/app.conf
          mode: "0600"
          contents:
            inline: |
                workers = 8
          overwrite: true
    symlinks:
        - source: app/app.conf
          target: $tmp/$host/tree/app.conf
END
done
if play apply "$here/apply.yml" -e "tarnwick_document=$tmp/{{ inventory_hostname }}.yaml"; then
    for host in web1 web2; do
        t=$tmp/$host/tree
        [ "$(cat "$t/app/app.conf")" = 'workers = 8' ] && [ "$(stat -c %a "$t/app/app.conf")" = 600 ] ||
            fail "apply did not write $host's app.conf"
        [ "$(cat "$t/app/app.conf-"??????????.bak 2>/dev/null)" = 'workers = 2' ] ||
            fail "apply made no copy of $host's old app.conf"
        [ -d "$t/new" ] && [ "$(readlink "$t/app.conf")" = app/app.conf ] ||
            fail "apply did not make $host's directory and link"
        [ "$(cat "$t/app/keep.conf")" = keep ] || fail "apply changed a file its document does not list"
    done
    grep -q 'changed=1' "$tmp/apply.log" || fail "apply did not report its changes: $(cat "$tmp/apply.log")"
else
    fail "apply.yml failed: $(cat "$tmp/apply.log")"
fi

# A fatal error on web1 (a file below a regular file) stops the rollout: web2 is never applied.
printf 'storage:\n    files:\n        - path: %s\n          contents:\n            inline: x\n' \
    "$tmp/web1/tree/app/keep.conf/below" >"$tmp/web1.yaml"
sed -i 's/workers = 8/workers = 16/' "$tmp/web2.yaml"
if play apply-fatal "$here/apply.yml" -e "tarnwick_document=$tmp/{{ inventory_hostname }}.yaml"; then
    fail "apply.yml succeeded although web1's document cannot be applied"
fi
grep -q 'not a directory' "$tmp/apply-fatal.log" || fail "apply on web1 did not fail as it should: $(cat "$tmp/apply-fatal.log")"
[ "$(cat "$tmp/web2/tree/app/app.conf")" = 'workers = 8' ] || fail "the rollout went on to web2 after web1 failed"

# With --check, apply only compares: the difference shows, and nothing changes.
play apply-check "$here/apply.yml" --check -e "tarnwick_document=$tmp/{{ inventory_hostname }}.yaml" ||
    fail "apply.yml --check failed: $(cat "$tmp/apply-check.log")"
grep -q '"+workers = 16"' "$tmp/apply-check.log" || fail "apply.yml --check showed no difference"
[ "$(cat "$tmp/web2/tree/app/app.conf")" = 'workers = 8' ] || fail "apply.yml --check changed web2"

# The raw-only backup: no Python module runs on the hosts, the document travels as base64.
inventory=no-python
if play backup-raw "$here/backup-raw.yml" -e "tarnwick_backups_dir=$tmp/backups-raw"; then
    for host in web1 web2; do
        fetched=$(ls "$tmp/backups-raw/$host/"*"-$node.yaml" 2>/dev/null || true)
        [ -n "$fetched" ] && cmp -s "$fetched" "$tmp/$host/state/$(basename "$fetched")" ||
            fail "backup-raw.yml did not fetch $host's dated document whole"
    done
else
    fail "backup-raw.yml failed: $(cat "$tmp/backup-raw.log")"
fi
exit $failed
