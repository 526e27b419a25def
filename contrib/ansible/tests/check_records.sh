# shellcheck shell=sh disable=SC2154,SC2034 # sourced by check.sh, which sets the variables and uses those set here
# The records scenario of check.sh, sourced by it after the apply scenarios, which left in
# $records two rollouts (one stopped at web2, one that restored every host) and an idle run,
# with tarnwick_keep_runs=3 and a run older than those planted there: three folders, named by
# time, private, `latest` leading to the newest, report.json beside each page, and the index
# listing the three, checked in headless Chromium as a person sees it.
runs=$(cd "$records" && ls -d ????-??-??T??????Z* 2>/dev/null | tr '\n' ' ')
set -- $runs
if [ $# -ne 3 ]; then
    fail "the records: $runs, three runs wanted"
else
    [ "$(readlink "$records/latest")" = "$3" ] || fail "latest leads to $(readlink "$records/latest"), not the newest run $3"
    [ "$(mode "$records")$(mode "$records/$1")$(mode "$records/$1/report.json")$(mode "$records/index.html")" = 700700600600 ] ||
        fail "the records are not private"
    python3 - "$records" "$today" "$@" >"$tmp/records-check.log" 2>&1 <<'END' || fail "the records: $(cat "$tmp/records-check.log")"
import json, os, sys
records, today, runs = sys.argv[1], sys.argv[2], sys.argv[3:]
problems = []
def want(ok, what):
    if not ok:
        problems.append(what)
facts = [json.load(open(os.path.join(records, run, 'report.json'))) for run in runs]
want([f['counts'] for f in facts] == [{'failed': 1, 'changed': 1, 'unchanged': 0, 'not_reached': 2},
                                      {'failed': 0, 'changed': 3, 'unchanged': 1, 'not_reached': 0},
                                      {'failed': 0, 'changed': 0, 'unchanged': 4, 'not_reached': 0}],
     'counts: %r' % [f['counts'] for f in facts])
want(facts[0]['headline'].startswith('Stopped at web2 in batch 2 of 4: '), 'headline: %r' % facts[0]['headline'])
want(facts[2]['headline'] == 'Done: 0 changed, 4 unchanged', 'idle headline: %r' % facts[2]['headline'])
want(all(f['playbook'] == 'apply.yml' and f['check_mode'] is False and f['user'] and f['duration_seconds'] > 0
         and str(f['serial']) == '1' for f in facts), 'shape: %r' % [(f['playbook'], f['check_mode'], f['user'], f['serial']) for f in facts])
want([(h['name'], h['status']) for h in facts[0]['hosts']] ==
     [('web2', 'failed'), ('web1', 'applied'), ('web3', 'not reached'), ('core1', 'not reached')],
     'hosts: %r' % facts[0]['hosts'])
want(all(h['document_date'] == today for f in facts for h in f['hosts']), 'document dates')
print('\n'.join(problems))
sys.exit(1 if problems else 0)
END
    cat >"$records/harness.html" <<'END'
<!DOCTYPE html>
<html><body><iframe id="page" src="index.html" width="1200" height="900"></iframe><pre id="seen"></pre>
<script>
document.getElementById('page').onload = function () {
    var d = this.contentDocument;
    var seen = Array.from(d.querySelectorAll('table.runs tbody tr'), function (tr) {
        return {cells: Array.from(tr.cells, function (td) { return td.innerText; }),
                failed: getComputedStyle(tr.cells[3]).backgroundColor,
                link: tr.querySelector('a').getAttribute('href')};
    });
    document.getElementById('seen').textContent = JSON.stringify(seen);
};
</script></body></html>
END
    if chromium --headless --no-sandbox --disable-gpu --allow-file-access-from-files --dump-dom \
        "file://$records/harness.html" >"$tmp/index-dom.html" 2>"$tmp/index-chromium.log"; then
        python3 - "$tmp/index-dom.html" "$records" "$@" >"$tmp/index-check.log" 2>&1 <<'END' ||
import html, json, os, re, sys
dom, records, runs = sys.argv[1], sys.argv[2], sys.argv[3:]
seen = json.loads(html.unescape(re.search(r'<pre id="seen">(.*?)</pre>', open(dom).read(), re.S).group(1)))
problems = []
def want(ok, what):
    if not ok:
        problems.append(what)
want([row['link'] for row in seen] == ['%s/apply-report.html' % run for run in reversed(runs)], 'links: %r' % seen)
want(all(os.path.isfile(os.path.join(records, row['link'])) for row in seen), 'links that lead nowhere')
want(all(re.match(r'\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \S+ \(UTC[+-]\d{4}\)$', row['cells'][0]) for row in seen), 'times: %r' % seen)
want([row['cells'][1:8] for row in seen] == [['apply.yml', 'no', '0', '0', '4', '0', row['cells'][7]] for row in seen[:1]] +
     [['apply.yml', 'no', '0', '3', '1', '0', seen[1]['cells'][7]], ['apply.yml', 'no', '1', '1', '0', '2', seen[2]['cells'][7]]],
     'rows: %r' % [row['cells'] for row in seen])
want(seen[2]['failed'] == 'rgb(251, 227, 227)' and seen[0]['failed'] != seen[2]['failed'], 'the failed count in colour')
print('\n'.join(problems))
sys.exit(1 if problems else 0)
END
            fail "the index in Chromium: $(cat "$tmp/index-check.log")"
    else
        fail "chromium could not load the index: $(tail -n 5 "$tmp/index-chromium.log")"
    fi
fi
