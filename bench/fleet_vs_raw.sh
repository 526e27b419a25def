#!/bin/sh
# What the fleet playbooks cost against Ansible's own floor: compare.yml, and apply.yml with
# nothing to change, each against a one-task playbook (raw: true on every host) over the same
# hosts, at 1, 4, 8 and 12 hosts. The hosts are sshd's in namespaces on loopback, as the fleet
# check starts them (contrib/ansible/tests/hosts.sh), each with the binary in /usr/bin and a
# document of its /etc/app that its own backup wrote, so that every host is in sync.
#
#     bench/fleet_vs_raw.sh TARNWICK_BINARY [ROUNDS]
#
# Each row runs ROUNDS times (default 3) the playbooks in turns, with Ansible's defaults (5
# forks, apply one host at a time): the one-task playbook, compare.yml and apply.yml, then
# compare.yml and apply.yml again with Ansible's pipelining on (ANSIBLE_PIPELINING=1), with
# which each document travels on the standard input of the one command that runs the tool
# rather than by a private folder made, a put and a run. (Pipelining changes nothing for a raw
# task.) The table shows the shortest wall time of each with the ratios; every round's times
# follow, each with the load average as it ended, since other work on the machine slows every
# row. The aims at 12 hosts: compare.yml within 1.5x and an idle apply.yml within 2x the
# one-task playbook. Needs root (network, mount and PID namespaces).
set -eu
[ "$(id -u)" -eq 0 ] || { echo "bench/fleet_vs_raw.sh: needs root for the test hosts" >&2; exit 1; }
[ $# -ge 1 ] || { echo "usage: bench/fleet_vs_raw.sh TARNWICK_BINARY [ROUNDS]" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
ansible=$here/../contrib/ansible
binary=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
rounds=${2:-3}
# shellcheck source=contrib/ansible/tests/hosts.sh
. "$ansible/tests/hosts.sh"
hosts_isolate "$here/fleet_vs_raw.sh" "$binary" "$rounds"
echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)" >&2

tmp=$(mktemp -d /tmp/tarnwick-fleet-bench.XXXXXX)
trap 'hosts_stop; rm -rf "$tmp"' EXIT
trap 'exit 1' INT TERM
hosts_keys
names=$(seq -f 'web%02g' 1 12)
# shellcheck disable=SC2086 # the names split into arguments
hosts_prepare $names
for host in $names; do
    mkdir -p "$tmp/hosts/$host/upper/usr/bin"
    cp "$binary" "$tmp/hosts/$host/upper/usr/bin/tarnwick"
done
# shellcheck disable=SC2086
hosts_start $names
mkdir "$tmp/documents"
for host in $names; do
    on "$host" 'cd /var/tmp && printf "storage:\n  files:\n    - path: /etc/app/app.conf\n    - path: /etc/app/keep.conf\n" >source.yaml &&
        tarnwick -config source.yaml -backup >/dev/null 2>&1 && cat ????-??-??-*.yaml && rm -f -- *.yaml' \
        >"$tmp/documents/$host.yaml"
done
# shellcheck disable=SC2086
hosts_inventory $names >"$tmp/inventory.yml" <<END
tarnwick_document: $tmp/documents/{{ inventory_hostname }}.yaml
tarnwick_reports_dir: $tmp/reports
tarnwick_keep_runs: 3
END
cat >"$tmp/raw.yml" <<'END'
- name: One task on every host
  hosts: all
  gather_facts: false
  tasks:
    - name: Run true
      ansible.builtin.raw: "true"
      changed_when: false
END

# Runs a playbook over the first N hosts, with Ansible's pipelining where a third argument
# says "piped"; prints its wall time, or fails with its output.
run() {
    pipelining=0
    [ "${3:-}" != piped ] || pipelining=1
    start=$(date +%s.%N)
    ANSIBLE_PIPELINING=$pipelining ansible-playbook -i "$tmp/inventory.yml" \
        --limit "$(echo "$names" | head -n "$2" | paste -sd, -)" "$1" >"$tmp/play.log" 2>&1 ||
        { cat "$tmp/play.log" >&2; exit 1; }
    echo "$start $(date +%s.%N)" | awk '{ printf "%.2f\n", $2 - $1 }'
}
# Fails where the last apply.yml changed a host: every host is in sync.
idle() { if grep -q 'changed=[1-9]' "$tmp/play.log"; then echo "apply.yml changed a host" >&2; exit 1; fi; }
# The least of the numbers on standard input.
least() { sort -g | head -n 1; }
# The ratio of two numbers, as the table shows it.
ratio() { echo "$1 $2" | awk '{ printf "%.2fx", $1 / $2 }'; }

runs="raw compare apply compare-piped apply-piped"
: >"$tmp/rounds"
printf '%5s %6s %8s %6s %8s %6s %8s %6s %8s %6s\n' hosts raw compare ratio apply ratio \
    'compare' ratio 'apply' ratio
printf '%5s %6s %8s %6s %8s %6s %8s %6s %8s %6s\n' '' '' '' '' '' '' piped '' piped ''
for n in 1 4 8 12; do
    for r in $runs; do : >"$tmp/$r.t"; done
    round=0
    while [ $round -lt "$rounds" ]; do
        run "$tmp/raw.yml" $n >>"$tmp/raw.t"
        run "$ansible/compare.yml" $n >>"$tmp/compare.t"
        run "$ansible/apply.yml" $n >>"$tmp/apply.t"
        idle
        run "$ansible/compare.yml" $n piped >>"$tmp/compare-piped.t"
        run "$ansible/apply.yml" $n piped >>"$tmp/apply-piped.t"
        idle
        round=$((round + 1))
        line="$n $round"
        for r in $runs; do line="$line $(tail -n 1 "$tmp/$r.t")s"; done
        echo "$line   load $(cut -d' ' -f1-3 /proc/loadavg)" >>"$tmp/rounds"
    done
    raw=$(least <"$tmp/raw.t")
    line=$(printf '%5s %5ss' $n "$raw")
    for r in compare apply compare-piped apply-piped; do
        t=$(least <"$tmp/$r.t")
        line="$line $(printf '%7ss %6s' "$t" "$(ratio "$t" "$raw")")"
    done
    echo "$line"
done
echo "aims at 12 hosts: compare/raw 1.5x at most, apply/raw 2x at most"
printf '\nevery round (hosts, round, then %s; load average (1, 5, 15 min) as it ended):\n' "$runs"
cat "$tmp/rounds"
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
