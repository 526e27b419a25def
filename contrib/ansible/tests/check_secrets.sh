# shellcheck shell=sh disable=SC2154,SC2034 # sourced by check.sh, which sets the variables and uses those set here
# The secrets scenario of check.sh, sourced by it: documents travel as files, so no byte of
# one is in any process's arguments on a host, nor in the -vvv logs that an operator keeps,
# plain or decoded (base64, gzip). web1's document holds the secrets planted before its
# backup (a token, a database password, an API key and a password hash, each in a file
# readable by root only). While compare, apply --check --diff and an apply that rewrites
# two of them run at -vvv, a watcher on web1 reads every process's arguments in a loop.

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
play secrets-check "$playbooks/apply.yml" -vvv --check --diff -e "$with_documents" -e tarnwick_reports_dir= || :
play secrets-apply "$playbooks/apply.yml" -vvv -e "$with_documents" -e tarnwick_reports_dir= ||
    fail "apply.yml -vvv failed: $(tail -n 20 "$tmp/secrets-apply.log")"
on web1 touch /tmp/watch.stop
wait "$watcher" || :
[ "$(on web1 cat /etc/app/secret.conf)" = 'token = old-secret-7f3a' ] || fail "apply -vvv did not restore web1's secret file"
grep -q 'tarnwick-[a-z]* -apply\|/tarnwick -config .*/document.yaml -apply' "$tmp/watched" ||
    fail "the watcher saw no run of the tool: $(grep -c '' "$tmp/watched") command lines"
# shellcheck disable=SC2086 # the secrets split into arguments
python3 "$here/tests/find_secrets.py" "$tmp/watched" "$tmp/secrets-compare.log" "$tmp/secrets-check.log" \
    "$tmp/secrets-apply.log" -- $secrets >"$tmp/secrets-found" || fail "a document's secret was seen: $(cat "$tmp/secrets-found")"
