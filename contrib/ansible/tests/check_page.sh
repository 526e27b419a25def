# shellcheck shell=sh disable=SC2154,SC2034 # sourced by check.sh, which sets the variables and uses those set here
# The page scenario of check.sh, sourced by it: the page that compare wrote with a failed
# host and three differing ones, loaded in headless Chromium as a person sees it. A harness
# page frames it and hands back its rendered text (innerText: what the eye gets, so no diff
# of a closed <details>), then the same with every <details> opened, and what each link of
# the page leads to.
page_dir=$tmp/reports-differ/latest
cat >"$page_dir/harness.html" <<'END'
<!DOCTYPE html>
<html><body><iframe id="page" src="report.html" width="1200" height="900"></iframe><pre id="seen"></pre>
<script>
document.getElementById('page').onload = function () {
    var d = this.contentDocument, seen = {};
    seen.title = d.title;
    seen.counts = Array.from(d.querySelectorAll('ul.summary li'), function (li) { return li.innerText; });
    seen.rows = Array.from(d.querySelectorAll('table.hosts tbody tr'), function (tr) {
        return Array.from(tr.cells, function (td) { return td.innerText; });
    });
    seen.links = Array.from(d.querySelectorAll('a'), function (a) {
        var h = a.getAttribute('href');
        return [h, h.charAt(0) === '#' ? !!d.getElementById(h.slice(1)) : null, a.innerText];
    });
    seen.closed = d.body.innerText;
    seen.headline = d.querySelector('p.headline').innerText;
    seen.chips = Array.from(d.querySelectorAll('ul.summary li'), function (li) {
        return [li.innerText, getComputedStyle(li).backgroundColor];
    });
    // Each change's link, followed, opens the diff that it leads to.
    var followed = Array.from(d.querySelectorAll('a[href^="#"]'));
    seen.opens = [];
    followed.forEach(function (a) { a.click(); });
    setTimeout(function () {
        seen.opens = followed.map(function (a) {
            var target = d.getElementById(a.getAttribute('href').slice(1));
            return !!(target && target.closest('details') && target.closest('details').open);
        });
        d.querySelectorAll('details').forEach(function (x) { x.open = true; });
        seen.opened = d.body.innerText;
        document.getElementById('seen').textContent = JSON.stringify(seen);
    }, 300);
};
</script></body></html>
END
if chromium --headless --no-sandbox --disable-gpu --allow-file-access-from-files --virtual-time-budget=5000 --dump-dom \
    "file://$page_dir/harness.html" >"$tmp/page-dom.html" 2>"$tmp/page-chromium.log"; then
    python3 - "$tmp/page-dom.html" "$page_dir" "$withheld" "$version" "$today" >"$tmp/page-check.log" 2>&1 <<'END' ||
import html, json, os, re, sys
dom, folder, withheld, version, today = sys.argv[1:]
seen = json.loads(html.unescape(re.search(r'<pre id="seen">(.*?)</pre>', open(dom).read(), re.S).group(1)))
problems = []
def want(ok, what):
    if not ok:
        problems.append(what)
want(seen['title'] == 'tarnwick compare: 1 failed, 3 differing', 'title: %r' % seen['title'])
want(seen['counts'] == ['1 failed', '3 differing', '0 in sync'], 'counts: %r' % seen['counts'])
rows = [(row[0], row[1]) for row in seen['rows']]
want(rows == [('web3', 'failed'), ('web1', 'differs'), ('web2', 'differs'), ('core1', 'differs')], 'rows: %r' % rows)
changes = {row[0]: row[2] for row in seen['rows']}
want('Error loading YAML file: yaml: unmarshal errors:\n  line 1: ' in changes.get('web3', ''), "web3's message: %r" % changes.get('web3'))
want(re.search(r'replace file "?/etc/app/a<b>&\\?"c\.conf"? \+1 \u22121', changes.get('web2', '')), "web2's changes: %r" % changes.get('web2'))
want('update file /etc/app/app.conf, mode 0600 -> 0644' in changes.get('core1', ''), "core1's mode-only drift: %r" % changes.get('core1'))
want(all(row[3].endswith('backed up ' + today) for row in seen['rows']), 'document dates: %r' % [r[3] for r in seen['rows']])
want(seen['headline'] == 'Done: 1 failed, 3 differing, 0 in sync', 'headline: %r' % seen['headline'])
want('Compared: no host was changed.' in seen['closed'], "the run's shape")
want(re.search(r'by \S+, over 4 hosts,\s+in [0-9.]+ s', seen['closed']), 'who ran it and how long it took')
# Chips in colour: failed red, differing amber, in sync green.
colours = {text.split(' ', 1)[1]: colour for text, colour in seen['chips']}
want(colours.get('failed') == 'rgb(251, 227, 227)' and colours.get('differing') == 'rgb(253, 240, 216)'
     and colours.get('in sync') == 'rgb(227, 244, 232)', 'chips: %r' % seen['chips'])
want(seen['opens'] and all(seen['opens']), 'links that do not open their diff: %r' % seen['opens'])
want(re.search(r'Run at \d{4}-\d\d-\d\d \d\d:\d\d:\d\d \S+ \(UTC[+-]\d{4}\)', seen['closed']), 'the run time with its zone')
if version:
    want('with tarnwick %s.' % version in seen['closed'], "the tool's version %s" % version)
for href, target, text in seen['links']:
    if href.startswith('#'):
        want(target, 'link %s (%s) leads nowhere' % (href, text))
    else:
        want(os.path.isfile(os.path.join(folder, href)), 'link %s names no file' % href)
# Every change of the plan links to its place, the copies that new-document's overwrite marks
# bring included.
want(len([l for l in seen['links'] if l[0].startswith('#')]) == 8, 'links to changes: %r' % seen['links'])
want('-workers = 3' not in seen['closed'], 'a diff shows before its <details> is opened')
want('-workers = 3' in seen['opened'] and '+x = 1' in seen['opened'], 'an opened <details> shows no diff')
if withheld == 'yes':
    want('secret-' not in seen['opened'], "the page shows the secret file's contents")
print('\n'.join(problems))
sys.exit(1 if problems else 0)
END
        fail "the page in Chromium: $(cat "$tmp/page-check.log")"
else
    fail "chromium could not load the page: $(tail -n 5 "$tmp/page-chromium.log")"
fi
[ "$withheld" = yes ] || pending "the page in Chromium shows no secret contents"
[ -n "$version" ] || echo "NOT CHECKED until the tool tells its version (tarnwick -version): the page names it"
