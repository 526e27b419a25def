# shellcheck shell=sh disable=SC2154,SC2034 # sourced by check.sh, which sets the variables and uses those set here
# The secrets scenario of check.sh, sourced by it: documents travel as files, so no byte of
# one is in any process's arguments on a host, nor in the -vvv logs that an operator keeps,
# plain or decoded (base64, gzip). web1's document holds the secrets planted before its
# backup (a token, a database password, an API key and a password hash, each in a file
# readable by root only). While compare, apply --check --diff and an apply that rewrites
# two of them run at -vvv (the last two with Ansible's pipelining, which sends each document
# on a command's standard input), a watcher on web1 reads every process's arguments in a
# loop. No run leaves a private folder behind.

restore_documents
on web1 "echo 'token = drifted' >/etc/app/secret.conf && echo 'password = drifted' >/etc/app/db.conf"
on web1 'rm -f /tmp/watch.stop && exec python3 -c "
import os, time
seen = set()
while not os.path.exists(\"/tmp/watch.stop\"):
    for pid in os.listdir(\"/proc\"):
        try:
            with open(\"/proc/%s/cmdline\" % pid, \"rb\") as f:
                seen.add(f.read())
        except OSError:
            pass
for args in sorted(seen):
    print(args.replace(b\"\\0\", b\" \").decode(\"utf-8\", \"replace\"))
"' >"$tmp/watched" 2>&1 &
watcher=$!
sleep 1
play secrets-compare "$playbooks/compare.yml" -vvv -e "$with_documents" -e tarnwick_reports_dir= || :
play secrets-check "$playbooks/apply.yml" -vvv --check --diff -e ansible_pipelining=true -e "$with_documents" \
    -e tarnwick_reports_dir= || :
play secrets-apply "$playbooks/apply.yml" -vvv -e ansible_pipelining=true -e "$with_documents" -e tarnwick_reports_dir= ||
    fail "apply.yml -vvv failed: $(tail -n 20 "$tmp/secrets-apply.log")"
on web1 touch /tmp/watch.stop
wait "$watcher" || :
[ "$(on web1 cat /etc/app/secret.conf)" = 'token = old-secret-7f3a' ] || fail "apply -vvv did not restore web1's secret file"
# (The hosts share this machine's /tmp: only names of the script's form are the run's.)
left=$(on web1 'ls -d /tmp/tarnwick-???????? /root/.ansible/tmp/tarnwick-* 2>/dev/null' || :)
[ -z "$left" ] || fail "private folders left on web1: $left"
grep -q 'tarnwick-[a-z]* -apply\|/tarnwick -config .*/document.yaml -apply' "$tmp/watched" ||
    fail "the watcher saw no run of the tool: $(grep -c '' "$tmp/watched") command lines"
grep -q ' -config /tmp/tarnwick-[A-Za-z0-9]\{8\}/document.yaml -apply' "$tmp/watched" ||
    fail "no pipelined run wrote its document into a private folder of its own"
# shellcheck disable=SC2086 # the secrets split into arguments
python3 "$here/tests/find_secrets.py" "$tmp/watched" "$tmp/secrets-compare.log" "$tmp/secrets-check.log" \
    "$tmp/secrets-apply.log" -- $secrets >"$tmp/secrets-found" || fail "a document's secret was seen: $(cat "$tmp/secrets-found")"
