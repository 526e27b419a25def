# shellcheck shell=sh disable=SC2154,SC2034 # sourced by check.sh, which sets the variables and uses those set here
# The apply scenarios of check.sh, sourced by it. The hosts start as compare left them:
# web1's secret file, web2's two files and core1's missing and mode-only files differ from
# their backups.

# The status of each row of an apply page, in order: "HOST STATUS ...".
rows() { sed -n 's/^<tr class="\([a-z-]*\)"><td class="host">\([^<]*\)<.*/\2 \1/p' "$1" | tr '\n' ' '; }

# -- Check mode: a preview on each host; the hosts with changes pending are reported
# changed, nothing changes, and the console shows each host's changes counted, with --diff
# the plans too, never the secret file's contents.
restore_documents
before=$(for host in $hosts; do state "$host"; done)
reports=$tmp/reports-apply-check
if play apply-check "$playbooks/apply.yml" --check --diff -e "$with_documents" -e "tarnwick_reports_dir=$reports"; then
    for host in $hosts; do
        want=1
        [ "$host" = web3 ] && want=0
        [ "$(recap apply-check "$host" changed)" = $want ] ||
            fail "apply --check: $host changed=$(recap apply-check "$host" changed), $want wanted"
    done
    grep -qF '"web2: would change, 4 changes (2 copies kept, 2 files replaced)"' "$tmp/apply-check.log" &&
        grep -q -- '-workers = 3' "$tmp/apply-check.log" ||
        fail "apply --check --diff did not show web2's plan"
    [ "$(rows "$reports/latest/apply-report.html")" = 'web1 would-change web2 would-change core1 would-change web3 unchanged ' ] ||
        fail "the check-mode page's rows: $(rows "$reports/latest/apply-report.html")"
else
    fail "apply.yml --check failed: $(cat "$tmp/apply-check.log")"
fi
if [ "$withheld" = yes ]; then
    grep 'secret-' "$tmp/apply-check.log" && fail "apply --check --diff shows the secret file's contents"
else
    pending "apply --check --diff withholds the secret file's contents"
fi
[ "$(for host in $hosts; do state "$host"; done)" = "$before" ] || fail "apply --check changed a host"
[ -z "$(for host in $hosts; do on "$host" find /etc/app -name '*.bak'; done)" ] || fail "apply --check made copies"

# -- A host whose preview fails stops the run before any host is applied: web2's document
# cannot be applied (a file below a regular file). web2 fails with the tool's message, no
# host changes, and the page lists every host, those with changes pending not reached.
printf 'storage:\n    files:\n        - path: /etc/app/keep.conf/below\n          contents:\n            inline: x\n' >"$docs/$today-web2.yaml"
before=$(for host in $hosts; do state "$host"; done)
reports=$tmp/reports-apply-preview
play apply-preview "$playbooks/apply.yml" -e "$with_documents" -e "tarnwick_reports_dir=$reports" &&
    fail "apply.yml succeeded although web2's document cannot be applied"
[ "$(for host in $hosts; do state "$host"; done)" = "$before" ] || fail "the rollout went on after web2's preview failed"
grep -q '^fatal: \[web2\]: FAILED! => {$' "$tmp/apply-preview.log" &&
    grep -q '^ *"web2: failed: [0-9/: ]*.*not a directory' "$tmp/apply-preview.log" ||
    fail "web2 did not fail with the tool's message: $(grep -A2 'fatal:' "$tmp/apply-preview.log")"
for host in $hosts; do
    [ "$(recap apply-preview "$host" changed)" = 0 ] || fail "apply-preview: $host counts as changed"
done
grep -qF '"not reached, as the rollout stops here: web1, core1"' "$tmp/apply-preview.log" ||
    fail "the console does not name the hosts not reached: $(grep -A4 'fatal:' "$tmp/apply-preview.log")"
[ "$(rows "$reports/latest/apply-report.html")" = 'web2 failed web1 not-reached core1 not-reached web3 unchanged ' ] ||
    fail "the page of the stopped run: $(rows "$reports/latest/apply-report.html")"
grep -q 'class="headline stopped">Stopped before the first batch, as the preview failed on web2: [0-9/: ]*.*not a directory' \
    "$reports/latest/apply-report.html" || fail "the page's headline: $(grep headline "$reports/latest/apply-report.html")"

# -- An unreachable host stops the run just the same, and the page gives Ansible's own
# reason: web2 is down; web3 and core1 (8 workers now) and web1 are not reached.
restore_documents
hosts_stop web2
sed -i 's/workers = 2/workers = 8/' "$docs/$today-web3.yaml" "$docs/$today-core1.yaml"
before=$(for host in web1 web3 core1; do state "$host"; done)
reports=$tmp/reports-apply-unreachable
play apply-unreachable "$playbooks/apply.yml" -e "$with_documents" -e "tarnwick_reports_dir=$reports" &&
    fail "apply.yml succeeded although web2 cannot be reached"
[ "$(for host in web1 web3 core1; do state "$host"; done)" = "$before" ] || fail "the rollout went on past the unreachable web2"
[ "$(recap apply-unreachable web2 failed)" = 1 ] ||
    fail "the unreachable rollout's recap: $(grep -A5 'PLAY RECAP' "$tmp/apply-unreachable.log")"
[ "$(rows "$reports/latest/apply-report.html")" = 'web2 failed web1 not-reached web3 not-reached core1 not-reached ' ] ||
    fail "the unreachable rollout's page: $(rows "$reports/latest/apply-report.html")"
grep -q 'class="message">unreachable: Failed to connect to the host via ssh: .*Connection refused' "$reports/latest/apply-report.html" ||
    fail "the page does not give Ansible's reason: $(grep 'class="message"' "$reports/latest/apply-report.html")"
hosts_start web2

# -- Records: two rollouts and an idle run, each in a folder of its own under one reports
# folder, which keeps the last three (a run older than those goes). The first rollout
# stops at its second batch: every host runs a wrapper of the tool whose apply fails on web2
# after a clean preview, as where a disk fills up. web1 is applied (batch 1 of 4), web2
# fails and is not changed, web3 and core1 are not reached.
records=$tmp/records
mkdir -p "$records/2000-01-01T000000Z"
printf '#!/bin/sh\ncase " $* " in *" -dry-run "*) ;; *) %s ;; esac\nexec /usr/bin/tarnwick "$@"\n' \
    'echo "2026/01/01 00:00:00 open /etc/app/app.conf: no space left on device" >&2; exit 1' >"$tmp/flaky"
for host in $hosts; do
    if [ "$host" = web2 ]; then wrapper=$tmp/flaky; else wrapper=$tmp/steady; fi
    printf '#!/bin/sh\nexec /usr/bin/tarnwick "$@"\n' >"$tmp/steady"
    on "$host" 'cat >/usr/local/bin/tarnwick-test && chmod 0755 /usr/local/bin/tarnwick-test' <"$wrapper"
done
before=$(for host in web2 web3 core1; do state "$host"; done)
play apply-stop "$playbooks/apply.yml" -e "$with_documents" -e "tarnwick_reports_dir=$records" -e tarnwick_keep_runs=3 \
    -e tarnwick_path=/usr/local/bin/tarnwick-test && fail "apply.yml succeeded although web2's apply fails"
[ "$(on web1 cat /etc/app/secret.conf)" = 'token = old-secret-7f3a' ] || fail "the rollout did not apply web1"
[ "$(for host in web2 web3 core1; do state "$host"; done)" = "$before" ] || fail "the rollout went on after web2 failed"
[ "$(recap apply-stop web1 changed)" = 1 ] && [ "$(recap apply-stop web2 changed)" = 0 ] &&
    [ "$(recap apply-stop web2 failed)" = 1 ] && [ "$(recap apply-stop web3 changed)" = 0 ] ||
    fail "the rollout's recap: $(grep -A5 'PLAY RECAP' "$tmp/apply-stop.log")"
grep -qF '"not reached, as the rollout stops here: web3, core1"' "$tmp/apply-stop.log" ||
    fail "the console does not name the hosts not reached"
[ "$(rows "$records/latest/apply-report.html")" = 'web2 failed web1 applied web3 not-reached core1 not-reached ' ] ||
    fail "the stopped rollout's page: $(rows "$records/latest/apply-report.html")"
grep -q 'class="headline stopped">Stopped at web2 in batch 2 of 4: [0-9/: ]*open /etc/app/app.conf: no space left on device<' \
    "$records/latest/apply-report.html" || fail "the stopped rollout's headline: $(grep headline "$records/latest/apply-report.html")"
for host in $hosts; do on "$host" rm /usr/local/bin/tarnwick-test; done

# -- Apply: every host back to its backup (web3 and core1 with 8 workers), core1 through the
# same path as the others, modes included. Then, applied again, no host has anything to
# change, so none is changed and no file is copied aside. The first runs with Ansible's
# pipelining, the second without.
if play apply "$playbooks/apply.yml" -e ansible_pipelining=true -e "$with_documents" -e "tarnwick_reports_dir=$records" -e tarnwick_keep_runs=3; then
    for host in $hosts; do
        want=1
        [ "$host" = web1 ] && want=0
        [ "$(recap apply "$host" changed)" = $want ] || fail "apply: $host changed=$(recap apply "$host" changed), $want wanted"
    done
    [ "$(on web2 cat /etc/app/app.conf)" = "host = web2
workers = 2" ] || fail "apply did not restore web2's app.conf"
    [ "$(on core1 cat /etc/app/keep.conf)" = keep ] && [ "$(on core1 stat -c %a /etc/app/app.conf)" = 644 ] ||
        fail "apply did not restore core1's keep.conf and the mode of its app.conf"
    [ "$(on web2 "cat '/etc/app/$awkward'")" = 'x = 1' ] || fail "apply did not restore web2's $awkward"
    [ "$(rows "$records/latest/apply-report.html")" = 'web2 applied web3 applied core1 applied web1 unchanged ' ] ||
        fail "the rollout's page: $(rows "$records/latest/apply-report.html")"
else
    fail "apply.yml failed: $(cat "$tmp/apply.log")"
fi
copies() { for host in $hosts; do on "$host" find /etc/app -name '*.bak'; done; }
before=$(copies)
if play apply-again "$playbooks/apply.yml" -e "$with_documents" -e "tarnwick_reports_dir=$records" -e tarnwick_keep_runs=3; then
    for host in $hosts; do
        [ "$(recap apply-again "$host" changed)" = 0 ] ||
            fail "apply, again: $host changed=$(recap apply-again "$host" changed), 0 wanted"
    done
    [ "$(copies)" = "$before" ] || fail "apply, again, copied files aside"
else
    fail "apply.yml, again, failed: $(cat "$tmp/apply-again.log")"
fi
if grep -E 'secret-|workers = ' "$tmp/apply.log" "$tmp/apply-stop.log"; then
    fail "apply shows the contents of files"
fi
