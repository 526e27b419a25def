#!/bin/sh
# Runs every fleet playbook over SSH against four test hosts that it starts on this machine:
# web1, web2 and web3 with Python, and core1 without, like Fedora CoreOS: it has the binary
# that the RPM would have layered, and the playbooks log in as core and become root with
# sudo. Each host is an sshd in mount, UTS and PID namespaces of its own, with its own host
# name, its own /etc, /usr and /var (overlays whose upper layers are in a temporary
# directory; core1's hides every python), its own /root and /run, and its own loopback
# address. The whole check runs in a network namespace that it makes, whose only interface is
# loopback, so nothing leaves the machine; at the end it stops the hosts and removes all it
# made. It prints each playbook's time, and what failed.
#
# The scenarios, in order: backups (first run, runs again timed against the raw-only backup,
# a broken source document); compare with all hosts in sync; compare with a changed file, a
# missing file and a broken document on three hosts; apply in check mode; a rollout whose
# second host fails; an apply that brings every host back to its backup, and the same again,
# which changes nothing.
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
if [ -z "${TARNWICK_FLEET_NETNS:-}" ]; then
    export TARNWICK_FLEET_NETNS=1
    exec unshare --net -- sh "$here/check.sh" "$binary"
fi
ip link set lo up
began=$(date +%s.%N)

# What the playbooks change on a host, as this machine has it before the check: the same after.
machine() { ls -ld /etc/app /var/lib/tarnwick /usr/bin/tarnwick 2>/dev/null || true; }
machine_before=$(machine)
tmp=$(mktemp -d /tmp/tarnwick-fleet.XXXXXX)
pids=
# Each host's sshd is the first process of its PID namespace: killing it ends every process
# there, and its unshare (which holds back SIGTERM) then reaps it and ends.
cleanup() {
    for pid in $pids; do
        for child in $(cat "/proc/$pid/task/$pid/children" 2>/dev/null); do kill -KILL "$child" 2>/dev/null || true; done
    done
    for pid in $pids; do wait "$pid" 2>/dev/null || true; done
    if [ -n "${KEEP:-}" ]; then echo "kept $tmp" >&2; else rm -rf "$tmp"; fi
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# Ansible keeps its files under HOME; no ansible.cfg of this machine or the working directory
# applies.
export HOME="$tmp/home" LC_ALL=C.UTF-8 ANSIBLE_NOCOLOR=1 ANSIBLE_RETRY_FILES_ENABLED=0
export ANSIBLE_CONFIG="$tmp/ansible.cfg"
# The playbooks' own temporary files on the control node go to TMPDIR, which must be empty at
# the end.
export TMPDIR="$tmp/control-tmp"
mkdir -p "$HOME" "$TMPDIR"
printf '[defaults]\n' >"$ANSIBLE_CONFIG"

failed=0
fail() {
    printf 'FAILED: %s\n' "$*"
    failed=1
}

# The playbooks' filters first, on their own: what the hosts hand back, and reports.
python3 -B "$here/tests/filters_test.py" >"$tmp/filters.log" 2>&1 ||
    fail "the playbooks' filters: $(cat "$tmp/filters.log")"

hosts="web1 web2 web3 core1"
address() {
    case $1 in web1) echo 127.0.0.2 ;; web2) echo 127.0.0.3 ;; web3) echo 127.0.0.4 ;; core1) echo 127.0.0.5 ;; esac
}
# Runs a command on a test host, as root, over SSH.
on() {
    to=$(address "$1")
    shift
    ssh -q -i "$tmp/id" -o UserKnownHostsFile="$tmp/known_hosts" -o GlobalKnownHostsFile=/dev/null \
        -o StrictHostKeyChecking=yes -o BatchMode=yes "root@$to" "$@"
}
ssh-keygen -q -t ed25519 -N '' -C check -f "$tmp/id"
strip -o "$tmp/tarnwick.stripped" "$binary"
today=$(date +%F)

# The hosts' own files: /etc/app, with a name that needs escaping in a web page on web2.
awkward='a<b>&"c.conf'
for host in $hosts; do
    h=$tmp/hosts/$host
    for dir in etc usr var; do mkdir -p "$h/upper/$dir" "$h/work/$dir"; done
    mkdir -p "$h/upper/etc/app" "$h/root/.ssh"
    printf 'host = %s\nworkers = 2\n' "$host" >"$h/upper/etc/app/app.conf"
    printf 'keep\n' >"$h/upper/etc/app/keep.conf"
    chmod 700 "$h/root" "$h/root/.ssh"
    cp "$tmp/id.pub" "$h/root/.ssh/authorized_keys"
    ssh-keygen -q -t ed25519 -N '' -C "$host" -f "$h/host_key"
    printf '%s %s\n' "$(address "$host")" "$(cut -d' ' -f1,2 "$h/host_key.pub")" >>"$tmp/known_hosts"
    cat >"$h/sshd_config" <<END
ListenAddress $(address "$host"):22
HostKey $h/host_key
PidFile none
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
PrintMotd no
Subsystem sftp internal-sftp
END
done
printf 'x = 1\n' >"$tmp/hosts/web2/upper/etc/app/$awkward"
# core1 has no python (an overlay whiteout hides each), and the binary where the RPM puts it.
for python in /usr/bin/python* /usr/local/bin/python*; do
    if [ -e "$python" ]; then
        mkdir -p "$tmp/hosts/core1/upper$(dirname "$python")"
        mknod "$tmp/hosts/core1/upper$python" c 0 0
    fi
done
# On core1, as on Fedora CoreOS, the playbooks log in as core and become root with sudo.
c=$tmp/hosts/core1/upper
mkdir -p "$c/etc/sudoers.d" "$c/var/home/core/.ssh"
for file in passwd group shadow hosts; do cp -p "/etc/$file" "$c/etc/$file"; done
echo 'core:x:2701:2701::/var/home/core:/bin/sh' >>"$c/etc/passwd"
echo 'core:x:2701:' >>"$c/etc/group"
echo 'core:*:20000::::::' >>"$c/etc/shadow"
echo '127.0.1.1 core1' >>"$c/etc/hosts"
echo 'core ALL=(ALL) NOPASSWD: ALL' >"$c/etc/sudoers.d/core"
chmod 0440 "$c/etc/sudoers.d/core"
cp "$tmp/id.pub" "$c/var/home/core/.ssh/authorized_keys"
chown -R 2701:2701 "$c/var/home/core"
chmod 700 "$c/var/home/core" "$c/var/home/core/.ssh"
# web1 has the staged binary that an earlier version of backup.yml left behind.
mkdir -p "$tmp/hosts/web1/upper/var/lib/tarnwick"
printf 'old\n' >"$tmp/hosts/web1/upper/var/lib/tarnwick/.tarnwick.staged"
mkdir -p "$tmp/hosts/core1/upper/usr/bin"
cp "$tmp/tarnwick.stripped" "$tmp/hosts/core1/upper/usr/bin/tarnwick"

for host in $hosts; do
    unshare --mount --uts --pid --fork --kill-child --mount-proc --propagation private sh -c '
        host=$1 h=$2
        hostname "$host"
        for dir in etc usr var; do
            mount -t overlay overlay -o "lowerdir=/$dir,upperdir=$h/upper/$dir,workdir=$h/work/$dir" "/$dir"
        done
        mount --bind "$h/root" /root
        mount -t tmpfs -o mode=0755 tmpfs /run
        mkdir /run/sshd
        exec /usr/sbin/sshd -D -e -f "$h/sshd_config"' sh "$host" "$tmp/hosts/$host" \
        >"$tmp/hosts/$host/sshd.log" 2>&1 &
    pids="$pids $!"
done
for host in $hosts; do
    tries=0
    until [ "$(on "$host" uname -n 2>/dev/null)" = "$host" ]; do
        tries=$((tries + 1))
        if [ $tries -ge 100 ]; then
            echo "test host $host did not come up: $(cat "$tmp/hosts/$host/sshd.log")" >&2
            exit 1
        fi
        sleep 0.1
    done
done
on web1 python3 -c 'pass' || fail "web1 has no python3"
found=$(on core1 'command -v python3 python3.11 python; ls /usr/bin/python* /usr/local/bin/python* 2>/dev/null' || true)
[ -z "$found" ] || fail "core1 has python: $found"

cat >"$tmp/inventory.yml" <<END
all:
  hosts:
    web1: {ansible_host: 127.0.0.2}
    web2: {ansible_host: 127.0.0.3}
    web3: {ansible_host: 127.0.0.4}
    core1: {ansible_host: 127.0.0.5, ansible_user: core, tarnwick_become: true, tarnwick_raw: true}
  vars:
    ansible_user: root
    ansible_ssh_private_key_file: $tmp/id
    ansible_ssh_common_args: >-
      -o UserKnownHostsFile=$tmp/known_hosts -o GlobalKnownHostsFile=/dev/null
      -o StrictHostKeyChecking=yes
    ansible_python_interpreter: /usr/bin/python3
    tarnwick_become: false
    tarnwick_binary: $binary
    tarnwick_new_document_paths: [/etc/app]
    tarnwick_backups_dir: $tmp/backups
END

# Runs a playbook, keeping its output in $tmp/NAME.log, and prints its time; returns its status.
play() {
    name=$1
    shift
    start=$(date +%s.%N)
    status=0
    ansible-playbook -i "$tmp/inventory.yml" "$@" >"$tmp/$name.log" 2>&1 || status=$?
    seconds=$(echo "$start $(date +%s.%N)" | awk '{ printf "%.1f", $2 - $1 }')
    printf '%-36s %6s s  status %d\n' "$name" "$seconds" "$status"
    echo "$seconds" >"$tmp/$name.seconds"
    return $status
}
# A number of the play recap: recap LOG HOST FIELD (ok, changed, failed, ...); empty when
# the host is not in the recap.
recap() {
    sed -n "s/^$2 *: .* $3=\([0-9]*\) .*/\1/p" "$tmp/$1.log"
}
# The state of a host's /etc/app: every file with its contents.
state() {
    on "$1" 'cd /etc/app && for f in *; do printf "== %s\n" "$f"; cat "$f"; done'
}
mode() { stat -c %a "$1" 2>/dev/null || echo missing; }

# -- Backup, first run: installs the stripped binary on the hosts with Python, writes each
# host's first source document and fetches the dated one, private on the control node.
if play backup-first "$here/backup.yml"; then
    [ "$(mode "$tmp/backups")" = 700 ] || fail "backups folder mode $(mode "$tmp/backups")"
    for host in $hosts; do
        fetched=$tmp/backups/$host/$today-$host.yaml
        [ "$(mode "$tmp/backups/$host")" = 700 ] && [ "$(mode "$fetched")" = 600 ] ||
            fail "$host's backup: folder $(mode "$tmp/backups/$host"), file $(mode "$fetched"), 700 and 600 wanted"
        grep -q "host = $host" "$fetched" 2>/dev/null || fail "$host's fetched document does not hold its files"
        on "$host" cat "/var/lib/tarnwick/$today-$host.yaml" | cmp -s - "$fetched" ||
            fail "$host's fetched document differs from the one on the host"
        [ "$(on "$host" stat -c %a "/var/lib/tarnwick" "/var/lib/tarnwick/$today-$host.yaml" | tr '\n' ' ')" = '700 600 ' ] ||
            fail "$host's state directory or dated document is not private"
        listing=$(on "$host" ls -A /var/lib/tarnwick | tr '\n' ' ')
        [ "$listing" = "$today-$host.yaml $host.yaml " ] ||
            fail "$host's state directory holds more than its documents: $listing"
        [ "$(on "$host" stat -c %U /var/lib/tarnwick "/var/lib/tarnwick/$host.yaml" | tr '\n' ' ')" = 'root root ' ] ||
            fail "$host's state directory or source document is not root's"
        on "$host" cat /usr/bin/tarnwick | cmp -s - "$tmp/tarnwick.stripped" ||
            fail "$host's /usr/bin/tarnwick is not the stripped binary"
    done
else
    fail "backup.yml failed: $(cat "$tmp/backup-first.log")"
fi

on core1 test -d /var/home/core/.ansible || fail "the playbooks did not log in to core1 as core"

# -- Backup, second run the same day over the hosts with Python, against the raw-only
# backup over the same hosts: the binary is not copied again. Each runs twice, in turns, and
# the faster run of each counts, so that a moment's load on the machine weighs less.
installed() { for host in web1 web2 web3; do on "$host" stat -c %i.%Y /usr/bin/tarnwick; done; }
before=$(installed)
for round in 1 2; do
    play "backup-again-$round" "$here/backup.yml" --limit web1,web2,web3 ||
        fail "backup.yml, run again, failed: $(cat "$tmp/backup-again-$round.log")"
    if play "backup-raw-$round" "$here/backup-raw.yml" --limit web1,web2,web3 -e "tarnwick_backups_dir=$tmp/backups-raw"; then
        for host in web1 web2 web3; do
            cmp -s "$tmp/backups-raw/$host/$today-$host.yaml" "$tmp/backups/$host/$today-$host.yaml" &&
                [ "$(mode "$tmp/backups-raw/$host/$today-$host.yaml")" = 600 ] ||
                fail "backup-raw.yml did not fetch $host's document whole and private"
        done
    else
        fail "backup-raw.yml failed: $(cat "$tmp/backup-raw-$round.log")"
    fi
done
[ "$(installed)" = "$before" ] || fail "backup.yml, run again, installed the binary again"
ratio=$(cat "$tmp"/backup-again-?.seconds "$tmp"/backup-raw-?.seconds | awk '
    NR <= 2 && (a == "" || $1 < a) { a = $1 } NR > 2 && (r == "" || $1 < r) { r = $1 }
    END { printf "%.1f s against %.1f s: %.2f", a, r, a / r }')
echo "backup.yml run again / backup-raw.yml, same three hosts, faster of two runs each: $ratio (1.5 at most wanted)"

# -- Backup from a broken source document: the host fails with the tool's last log line, and
# the day's document stays as it was, on the host and on the control node.
on core1 'cd /var/lib/tarnwick && cp core1.yaml good.yaml && printf "storage: [\n" >core1.yaml'
play backup-broken "$here/backup.yml" --limit core1 && fail "backup.yml succeeded although core1's source document does not load"
grep -q '^fatal: \[core1\]: FAILED! => {"changed": false, "msg": "[0-9/: ]*Error loading YAML file: ' "$tmp/backup-broken.log" ||
    fail "core1's backup did not fail with the tool's last log line: $(grep -A2 'fatal:' "$tmp/backup-broken.log")"
on core1 cat "/var/lib/tarnwick/$today-core1.yaml" | cmp -s - "$tmp/backups/core1/$today-core1.yaml" ||
    fail "the failed backup changed core1's document of the day"
on core1 'cd /var/lib/tarnwick && mv good.yaml core1.yaml'

# The documents of compare and apply: each host's fresh backup, in a folder of their own.
docs=$tmp/documents
mkdir -p "$docs"
restore_documents() {
    for host in $hosts; do cp "$tmp/backups/$host/$today-$host.yaml" "$docs/$host.yaml"; done
}
restore_documents
with_documents="tarnwick_document=$docs/{{ inventory_hostname }}.yaml"

# -- Compare, all in sync: no host differs, none fails, the page says so of each.
reports=$tmp/reports-sync
if play compare-in-sync "$here/compare.yml" -e "$with_documents" -e "tarnwick_reports_dir=$reports"; then
    [ -e "$reports/differing-hosts" ] && [ ! -s "$reports/differing-hosts" ] ||
        fail "differing hosts when all are in sync: $(cat "$reports/differing-hosts")"
    [ -z "$(ls "$reports" | grep '\.diff$')" ] || fail "reports of hosts in sync: $(ls "$reports")"
    for host in $hosts; do
        grep -qF "<tr class=\"in-sync\"><td class=\"host\">$host</td>" "$reports/report.html" ||
            fail "the page does not show $host in sync"
    done
    [ "$(grep -c '<tr class=' "$reports/report.html")" = 4 ] || fail "the page does not show four hosts"
else
    fail "compare.yml failed with all hosts in sync: $(cat "$tmp/compare-in-sync.log")"
fi

# -- Compare: web2 has a changed file and a changed file with an awkward name, core1 a missing
# file, web3 a broken document. Exactly web2 and core1 differ, with exactly those files;
# web3 fails with the tool's last log line; the page agrees, with the names escaped.
on web2 "echo 'workers = 3' >>/etc/app/app.conf && echo 'x = 2' >'/etc/app/$awkward'"
on core1 rm /etc/app/keep.conf
printf 'storage: [\n' >"$docs/web3.yaml"
reports=$tmp/reports-differ
play compare-differ "$here/compare.yml" -e "$with_documents" -e "tarnwick_reports_dir=$reports" &&
    fail "compare.yml succeeded although web3's document does not load"
[ "$(cat "$reports/differing-hosts")" = "web2
core1" ] || fail "differing hosts: $(cat "$reports/differing-hosts"), web2 and core1 wanted"
[ "$(ls "$reports" | grep '\.diff$' | tr '\n' ' ')" = "core1.diff web2.diff " ] ||
    fail "reports written: $(ls "$reports")"
[ "$(grep '^--- ' "$reports/web2.diff" | sort)" = "--- system: /etc/app/$awkward
--- system: /etc/app/app.conf" ] || fail "web2's report: $(cat "$reports/web2.diff")"
[ "$(cat "$reports/core1.diff")" = "--- system: /etc/app/keep.conf
+++ yaml: /etc/app/keep.conf
@@ -1 +1 @@
+keep" ] || fail "core1's report: $(cat "$reports/core1.diff")"
[ "$(mode "$reports")" = 700 ] && [ "$(mode "$reports/web2.diff")" = 600 ] && [ "$(mode "$reports/report.html")" = 600 ] ||
    fail "the reports are not private"
[ "$(recap compare-differ web3 failed)" = 1 ] && [ "$(recap compare-differ web1 failed)" = 0 ] &&
    [ "$(recap compare-differ web2 failed)" = 0 ] && [ "$(recap compare-differ core1 failed)" = 0 ] ||
    fail "only web3 should fail: $(grep -A5 'PLAY RECAP' "$tmp/compare-differ.log")"
grep -q '^fatal: \[web3\]: FAILED! => {"changed": false, "msg": "[0-9/: ]*Error loading YAML file: ' \
    "$tmp/compare-differ.log" || fail "web3 did not fail with the tool's last log line: $(grep -A2 'fatal:' "$tmp/compare-differ.log")"
page=$reports/report.html
escaped='a&lt;b&gt;&amp;&#34;c.conf'
for row in \
    '<tr class="in-sync"><td class="host">web1</td>' \
    '<tr class="differs"><td class="host">web2</td>' \
    '<tr class="failed"><td class="host">web3</td>' \
    '<tr class="differs"><td class="host">core1</td>' \
    "<tr><td class=\"path\">/etc/app/$escaped</td><td class=\"added\">+1</td><td class=\"removed\">&minus;1</td></tr>" \
    '<tr><td class="path">/etc/app/app.conf</td><td class="added">+0</td><td class="removed">&minus;1</td></tr>' \
    '<tr><td class="path">/etc/app/keep.conf</td><td class="added">+1</td><td class="removed">&minus;0</td></tr>' \
    '<a href="web2.diff">web2.diff</a>' '<a href="core1.diff">core1.diff</a>'; do
    grep -qF "$row" "$page" || fail "the page lacks: $row"
done
[ "$(grep -c '<td class="path">' "$page")" = 3 ] || fail "the page does not list exactly three files"
grep -q 'class="message">[0-9/: ]*Error loading YAML file: ' "$page" || fail "the page does not say why web3 failed"
grep -qiE '<script|src=|https?:|@import|url\(|<b>' "$page" && fail "the page loads or runs something, or holds a name unescaped"

# -- Apply in check mode: a preview on each host; the hosts with changes pending (web2 and
# core1) are reported changed, with their plans shown, and nothing changes.
restore_documents
before=$(for host in $hosts; do state "$host"; done)
if play apply-check "$here/apply.yml" --check --diff -e "$with_documents"; then
    for host in web1 web2 web3 core1; do
        want=0
        case $host in web2 | core1) want=1 ;; esac
        [ "$(recap apply-check "$host" changed)" = $want ] ||
            fail "apply --check: $host changed=$(recap apply-check "$host" changed), $want wanted"
    done
    # The plan shown for a host: the lines of its debug output.
    shown() { sed -n "/^ok: \[$1\] => {/,/^}/p" "$tmp/apply-check.log"; }
    shown web2 | grep -q '/etc/app/app.conf' && shown core1 | grep -q '/etc/app/keep.conf' &&
        [ -z "$(shown web1)$(shown web3)" ] || fail "apply --check --diff did not show the plans of web2 and core1 alone"
else
    fail "apply.yml --check failed: $(cat "$tmp/apply-check.log")"
fi
[ "$(for host in $hosts; do state "$host"; done)" = "$before" ] || fail "apply --check changed a host"
[ -z "$(for host in $hosts; do on "$host" find /etc/app -name '*.bak'; done)" ] || fail "apply --check made copies"

# -- A rollout that fails on its second host: web1 is applied, web2's document cannot be
# applied (a file below a regular file), web3 and core1 are never touched.
for host in $hosts; do sed -i 's/workers = 2/workers = 8/' "$docs/$host.yaml"; done
printf 'storage:\n    files:\n        - path: /etc/app/keep.conf/below\n          contents:\n            inline: x\n' >"$docs/web2.yaml"
before=$(for host in web2 web3 core1; do state "$host"; done)
play apply-stop "$here/apply.yml" -e "$with_documents" && fail "apply.yml succeeded although web2's document cannot be applied"
on web1 cat /etc/app/app.conf | grep -q 'workers = 8' || fail "the rollout did not apply web1"
grep -q '^fatal: \[web2\]: FAILED! => {"changed": false, "msg": "[0-9/: ]*.*not a directory' "$tmp/apply-stop.log" ||
    fail "web2 did not fail with the tool's last log line: $(grep -A2 'fatal:' "$tmp/apply-stop.log")"
[ "$(for host in web2 web3 core1; do state "$host"; done)" = "$before" ] || fail "the rollout went on after web2 failed"
[ -z "$(recap apply-stop web3 ok)$(recap apply-stop core1 ok)" ] || fail "the rollout reached web3 or core1"

# -- Apply: every host back to its backup, core1 through the same path as the others; web3
# differs in a file's mode alone, which counts as a change too. Then, applied again, no
# host has anything to change, so none is changed and no file is copied aside.
restore_documents
on web3 chmod 0600 /etc/app/keep.conf
if play apply "$here/apply.yml" -e "$with_documents"; then
    for host in $hosts; do
        [ "$(recap apply "$host" changed)" = 1 ] ||
            fail "apply: $host changed=$(recap apply "$host" changed), 1 wanted"
        [ "$(on "$host" cat /etc/app/app.conf)" = "host = $host
workers = 2" ] || fail "apply did not restore $host's app.conf"
    done
    [ "$(on core1 cat /etc/app/keep.conf)" = keep ] || fail "apply did not restore core1's keep.conf"
    [ "$(on web2 "cat '/etc/app/$awkward'")" = 'x = 1' ] || fail "apply did not restore web2's $awkward"
    [ "$(on web3 stat -c %a /etc/app/keep.conf)" = 644 ] || fail "apply did not restore the mode of web3's keep.conf"
else
    fail "apply.yml failed: $(cat "$tmp/apply.log")"
fi
copies() { for host in $hosts; do on "$host" find /etc/app -name '*.bak'; done; }
before=$(copies)
if play apply-again "$here/apply.yml" -e "$with_documents"; then
    for host in $hosts; do
        [ "$(recap apply-again "$host" changed)" = 0 ] ||
            fail "apply, again: $host changed=$(recap apply-again "$host" changed), 0 wanted"
    done
    [ "$(copies)" = "$before" ] || fail "apply, again, copied files aside"
else
    fail "apply.yml, again, failed: $(cat "$tmp/apply-again.log")"
fi

[ -z "$(ls -A "$TMPDIR")" ] || fail "the playbooks left temporary files on the control node: $(ls -A "$TMPDIR")"
left=$(on web1 'ls -A /root/.ansible/tmp'; on core1 'ls -A /var/home/core/.ansible/tmp')
[ -z "$left" ] || fail "the playbooks left temporary files on the hosts: $left"
[ "$(machine)" = "$machine_before" ] || fail "the check changed this machine: $(machine)"
printf 'fleet check: %s s in all\n' "$(echo "$began $(date +%s.%N)" | awk '{ printf "%.0f", $2 - $1 }')"
exit $failed
