# shellcheck shell=sh disable=SC2154,SC2034 # sourced by check.sh, which sets the variables and uses those set here
# The compare scenarios of check.sh, sourced by it.

# -- All in sync: no host differs, none fails or counts as changed, the page says so of each.
reports=$tmp/reports-sync
if play compare-in-sync "$playbooks/compare.yml" -e "$with_documents" -e "tarnwick_reports_dir=$reports"; then
    for host in $hosts; do
        [ "$(recap compare-in-sync "$host" changed)" = 0 ] || fail "compare: $host in sync counts as changed"
    done
    [ -e "$reports/latest/differing-hosts" ] && [ ! -s "$reports/latest/differing-hosts" ] ||
        fail "differing hosts when all are in sync: $(cat "$reports/latest/differing-hosts")"
    [ -z "$(find "$reports/latest/" -name '*.diff')" ] || fail "reports of hosts in sync: $(ls "$reports/latest")"
    for host in $hosts; do
        grep -qF "<tr class=\"in-sync\"><td class=\"host\">$host</td>" "$reports/latest/report.html" ||
            fail "the page does not show $host in sync"
        grep -qF "\"$host: in sync\"" "$tmp/compare-in-sync.log" || fail "the console does not show $host in sync"
    done
    [ "$(grep -c '<tr class=' "$reports/latest/report.html")" = 4 ] || fail "the page does not show four hosts"
else
    fail "compare.yml failed with all hosts in sync: $(cat "$tmp/compare-in-sync.log")"
fi

# -- web1's secret file (0600) differs; web2 has a changed file and a changed file with an
# awkward name; web3 a broken document; core1 a missing file and a file that differs in
# mode alone. Exactly web1, web2 and core1 differ, with exactly those changes; web3 fails
# with the tool's message; the page agrees, failed and differing hosts first, names escaped.
on web1 "echo 'token = new-secret-91c2' >/etc/app/secret.conf"
on web2 "echo 'workers = 3' >>/etc/app/app.conf && echo 'x = 2' >'/etc/app/$awkward'"
on core1 'rm /etc/app/keep.conf && chmod 0600 /etc/app/app.conf'
printf 'storage: 5\n' >"$docs/$today-web3.yaml"
reports=$tmp/reports-differ
# With Ansible's pipelining, each document travels on the standard input of the one command
# that runs the tool (core1's through sudo).
play compare-differ "$playbooks/compare.yml" -e ansible_pipelining=true -e "$with_documents" -e "tarnwick_reports_dir=$reports" &&
    fail "compare.yml succeeded although web3's document does not load"
[ "$(cat "$reports/latest/differing-hosts")" = "web1
web2
core1" ] || fail "differing hosts: $(cat "$reports/latest/differing-hosts"), web1, web2 and core1 wanted"
[ "$(cd "$reports/latest" && echo *.diff)" = "core1.diff web1.diff web2.diff" ] || fail "reports written: $(ls "$reports/latest")"
# (The tool quotes a path that holds characters such as a double quote.)
# new-document marks every file overwrite: true, so each replaced file is copied first.
grep -v '^[-+@ ]\|unchanged$\|^copy ' "$reports/latest/web2.diff" | sed 's/^\(replace file \)"\(.*\)"$/\1\2/; s/\\"/"/g' >"$tmp/web2.plan"
[ "$(cat "$tmp/web2.plan")" = "replace file /etc/app/$awkward
replace file /etc/app/app.conf
4 changes" ] || fail "web2's plan: $(cat "$reports/latest/web2.diff")"
[ "$(grep -c '^copy ' "$reports/latest/web2.diff")" = 2 ] || fail "web2's copies: $(cat "$reports/latest/web2.diff")"
grep -qx -- '-workers = 3' "$reports/latest/web2.diff" || fail "web2's plan lacks its diff: $(cat "$reports/latest/web2.diff")"
[ "$(grep -c '^update file /etc/app/app.conf, mode 0600 -> 0644$\|^create file /etc/app/keep.conf, mode 0644$' "$reports/latest/core1.diff")" = 2 ] ||
    fail "core1's plan: $(cat "$reports/latest/core1.diff")"
[ "$(mode "$reports")" = 700 ] && [ "$(mode "$reports/latest/web2.diff")" = 600 ] && [ "$(mode "$reports/latest/report.html")" = 600 ] ||
    fail "the reports are not private"
# A host that differs counts as changed, so that a job tells drift from the recap.
for host in $hosts; do
    want_failed=0 want_changed=1
    [ "$host" = web3 ] && want_failed=1 want_changed=0
    [ "$(recap compare-differ "$host" failed)" = $want_failed ] && [ "$(recap compare-differ "$host" changed)" = $want_changed ] ||
        fail "compare: $host failed=$(recap compare-differ "$host" failed) changed=$(recap compare-differ "$host" changed), failed=$want_failed changed=$want_changed wanted"
done
every_host_failed() {
    for host in $hosts; do
        [ "$(recap "$1" "$host" failed)" = 1 ] || fail "$1: $host did not fail"
    done
}
# With tarnwick_fail_on_drift, the hosts that differ fail too, so that a job alerts.
play compare-drift "$playbooks/compare.yml" -e "$with_documents" -e tarnwick_reports_dir= -e tarnwick_fail_on_drift=true &&
    fail "compare.yml with tarnwick_fail_on_drift succeeded although hosts differ"
every_host_failed compare-drift
grep -qF '"msg": "web2: differs, 4 changes (2 copies kept, 2 files replaced)"' "$tmp/compare-drift.log" ||
    fail "compare with tarnwick_fail_on_drift does not say why web2 failed: $(grep -A3 'fatal: \[web2' "$tmp/compare-drift.log")"
# A setting that the role's argument spec refuses fails every host, with why, though the
# playbooks spare the hosts Ansible's own check (a task on every host).
play compare-settings "$playbooks/compare.yml" -e "$with_documents" -e tarnwick_reports_dir= -e tarnwick_keep_runs=many &&
    fail "compare.yml succeeded with tarnwick_keep_runs=many"
every_host_failed compare-settings
grep -qF "\"web1: failed: Validation of arguments failed:\\nargument 'tarnwick_keep_runs' is of type" "$tmp/compare-settings.log" ||
    fail "compare with tarnwick_keep_runs=many does not say why: $(grep -A4 'fatal:' "$tmp/compare-settings.log")"
grep -q '^fatal: \[web3\]: FAILED! => {$' "$tmp/compare-differ.log" &&
    grep -q '^ *"msg": "web3: failed: [0-9/: ]*Error loading YAML file: yaml: unmarshal errors:\\n  line 1: ' \
    "$tmp/compare-differ.log" || fail "web3 did not fail with the tool's whole message: $(grep -A2 'fatal:' "$tmp/compare-differ.log")"
for line in '"web3: failed: ' '"web1: differs, 2 changes (1 copy kept, 1 file replaced)"' \
    '"web2: differs, 4 changes (2 copies kept, 2 files replaced)"' \
    '"core1: differs, 2 changes (1 file updated, 1 file created)"'; do
    grep -qF "$line" "$tmp/compare-differ.log" || fail "the console lacks: $line"
done
page=$reports/latest/report.html
[ "$(sed -n 's/^<tr class="\([a-z-]*\)"><td class="host">\([^<]*\)<.*/\2 \1/p' "$page" | tr '\n' ' ')" = \
    'web3 failed web1 differs web2 differs core1 differs ' ] || fail "the page's rows: $(grep '^<tr class=' "$page")"
for row in 'replace file \(&#34;\)\?/etc/app/a&lt;b&gt;&amp;\\\?&#34;c.conf\(&#34;\)\?</a> <span class="added">+1</span> <span class="removed">&minus;1</span>' \
    'replace file /etc/app/app.conf</a> <span class="added">+0</span> <span class="removed">&minus;1</span>' \
    'update file /etc/app/app.conf, mode 0600 -&gt; 0644</a></li>' \
    'create file /etc/app/keep.conf, mode 0644</a> <span class="added">+1</span>' \
    '<a class="report" href="web2.diff">web2.diff</a>' 'class="message">[0-9/: ]*Error loading YAML file: '; do
    grep -q "$row" "$page" || fail "the page lacks: $row"
done
grep -qiE '<script|src=|https?:|@import|url\(|<b>' "$page" && fail "the page loads or runs something, or holds a name unescaped"

# -- No contents on the console: without --diff no line of any file; with -v none either
# (the results that hold them are not logged); with --diff the plans, in which the tool
# withholds the secret file's contents, on the console as on the page and in HOST.diff.
play compare-verbose "$playbooks/compare.yml" -v -e "$with_documents" -e "tarnwick_reports_dir=$reports" || :
play compare-diff "$playbooks/compare.yml" --diff -e "$with_documents" -e "tarnwick_reports_dir=$reports" || :
for log in compare-differ compare-verbose; do
    grep -E 'workers = 3|secret-' "$tmp/$log.log" && fail "$log shows the contents of files"
done
grep -q -- '-workers = 3' "$tmp/compare-diff.log" || fail "compare --diff does not show web2's diff"
if [ "$withheld" = yes ]; then
    grep -E 'secret-' "$tmp/compare-diff.log" "$page" "$reports/latest/web1.diff" && fail "compare --diff or the reports show the secret file's contents"
    grep -qF 'replace file /etc/app/secret.conf (contents not shown)' "$reports/latest/web1.diff" ||
        fail "web1's plan does not say that the secret file's contents are withheld: $(cat "$reports/latest/web1.diff")"
else
    pending "compare --diff and the reports withhold the secret file's contents"
fi
