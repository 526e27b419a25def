"""Filters of the tarnwick role, run on the control node: the result of a run of the tool on a
host (the script in vars/main.yml), the plan that `tarnwick -apply -dry-run` prints, and the
fleet as the console summary and the pages show it."""

import base64
import datetime
import gzip
import os
import re

_HUNK = re.compile(r'@@ -\d+(,\d+)? \+\d+(,\d+)? @@')
_LOG_LINE = re.compile(r'\d{4}/\d\d/\d\d \d\d:\d\d:\d\d ')
_TOTAL = re.compile(r'(no|\d+) changes?$')
_UNCHANGED = re.compile(r'(\d+) files? unchanged$')
_HIDDEN = ' (contents not shown)'
# What each kind of change is called once counted, by the words that begin its line.
_KINDS = [('create directory ', 'directories created'),
          ('recreate directory ', 'directories recreated'),
          ('create file ', 'files created'),
          ('copy ', 'copies kept'),
          ('create link ', 'links created'),
          ('replace file ', 'files replaced'),
          ('replace ', 'replaced by links')]
_MODES = ('compare', 'plan', 'apply')


def _decode(text):
    return base64.b64decode(text).decode('utf-8', 'surrogateescape')


def tarnwick_pack(text):
    """A document as it travels in a command: gzip, then base64 on one line."""
    return base64.b64encode(gzip.compress(text.encode('utf-8', 'surrogateescape'), mtime=0)).decode()


def tarnwick_chunks(packed, size):
    """A packed document in chunks of size characters, at least one."""
    size = int(size)
    return [packed[i:i + size] for i in range(0, len(packed), size)] or ['']


def tarnwick_run_of(run):
    """The run of the tool from the registered loop of tasks/run.yml: its last chunk's
    result, where the tool ran (None where the task never ran)."""
    if not run or run.get('skipped'):
        return None
    results = run.get('results')
    return results[-1] if results else run


def _entries(log):
    """The log's entries: a dated line with the undated lines that follow it."""
    entries = []
    for line in log.splitlines():
        if not line.strip():
            continue
        if _LOG_LINE.match(line) or not entries:
            entries.append(line)
        else:
            entries[-1] += '\n' + line
    return entries


def tarnwick_last_entry(log):
    """The last entry of a log, with the lines that continue it ('' for none)."""
    entries = _entries(log.replace('\r', ''))
    return entries[-1] if entries else ''


def tarnwick_result(run, mode):
    """Reads a registered run of the role's script (the tool's exit status, whether the host
    changed, the plan, the log and the tool's version, the texts in base64 so that the
    terminal of the script module cannot change them) into status, output, log, version,
    changed, failed and message. A run that never reached the tool (unreachable, sudo
    refused, no space for the document) fails with what Ansible or the host said.

    The script hands back status 0 (nothing to change), 3 (changes pending; a failure in
    mode 'apply', where the apply itself ran and ended 0) or the status of the failure. The
    message of a failure is the tool's whole last log entry (with the lines that continue
    it), the first line after an option error (the usage text follows it)."""
    run = run or {}
    fields = {}
    stdout = run.get('stdout', '') or ''
    for line in stdout.splitlines():
        key, sep, value = line.partition(': ')
        if sep and key in ('tarnwick-status', 'tarnwick-changed', 'tarnwick-plan',
                           'tarnwick-log', 'tarnwick-version'):
            fields[key] = value.strip()
    status = fields.get('tarnwick-status')
    status = int(status) if status is not None and status.isdigit() else None
    output = _decode(fields.get('tarnwick-plan', ''))
    log = _decode(fields.get('tarnwick-log', ''))
    version = _decode(fields.get('tarnwick-version', '')).strip().split('\n')[0]
    version = version[len('tarnwick '):] if version.startswith('tarnwick ') else version
    entries = _entries(log)
    failed = status not in ((0, 3) if mode != 'apply' else (0,))
    if status is None:
        said = [line.strip() for line in stdout.splitlines()
                if line.strip() and not line.startswith('tarnwick-')]
        said += [line.strip() for line in (run.get('stderr', '') or '').splitlines() if line.strip()]
        if run.get('unreachable'):
            message = 'unreachable: ' + (run.get('msg') or 'the host did not answer')
        elif run.get('msg') and run.get('msg') != 'non-zero return code':
            message = '\n'.join([run['msg']] + [s for s in said if s not in run['msg']])
        else:
            message = '\n'.join(said) or 'the script on the host ended before tarnwick ran'
    elif status == 2 and entries:
        message = entries[0].split('\n')[0]
    elif entries:
        message = entries[-1]
    else:
        message = 'tarnwick ended with status %d' % status
    # Compare changes nothing; a preview would change the host where changes are pending.
    changed = (fields.get('tarnwick-changed') == 'yes' if mode == 'apply'
               else mode == 'plan' and status == 3)
    return {'status': status, 'output': output, 'log': log, 'version': version,
            'changed': changed, 'failed': failed, 'message': message if failed else ''}


def _header(lines, i):
    """Whether a file's unified diff starts at line i."""
    return (i + 1 < len(lines) and lines[i].startswith('--- ')
            and lines[i + 1].startswith('+++ '))


def _diff(lines, i, change):
    """Reads the unified diff that starts at line i into change (its lines, and the lines
    that it adds and removes); returns the line after it. A hunk header leaves out a count
    of 0 or 1, so such a hunk, once it has its first line and the fewest lines it may have,
    ends where the next header or the next hunk begins."""
    change['diff'] += lines[i:i + 2]
    i += 2
    while i < len(lines):
        hunk = _HUNK.match(lines[i])
        if not hunk:
            break
        change['diff'].append(lines[i])
        i += 1
        # Lines left on each side: at least, and at most.
        old = [int(hunk.group(1)[1:]) if hunk.group(1) else 0] * 2
        new = [int(hunk.group(2)[1:]) if hunk.group(2) else 0] * 2
        old[1] += 0 if hunk.group(1) else 1
        new[1] += 0 if hunk.group(2) else 1
        first = i
        while i < len(lines) and (old[1] > 0 or new[1] > 0):
            line = lines[i]
            if i > first and old[0] <= 0 and new[0] <= 0 and (
                    _header(lines, i) or _HUNK.match(line)):
                break
            if line.startswith('-'):
                change['removed'] += 1
                old = [old[0] - 1, old[1] - 1]
            elif line.startswith('+'):
                change['added'] += 1
                new = [new[0] - 1, new[1] - 1]
            elif line.startswith(' '):
                old = [old[0] - 1, old[1] - 1]
                new = [new[0] - 1, new[1] - 1]
            elif not line.startswith('\\'):
                break
            change['diff'].append(line)
            i += 1
        while i < len(lines) and lines[i].startswith('\\'):
            change['diff'].append(lines[i])
            i += 1
    return i


def tarnwick_plan(text):
    """The plan that `tarnwick -apply -dry-run` prints: its changes in order, each with its
    line, what kind it is, whether its contents are withheld (a file that is not
    readable by others), its unified diff with the lines that it adds and removes; the count
    of files unchanged and of changes, as the plan's last lines give them (None if absent)."""
    lines = text.split('\n')
    if lines and lines[-1] == '':
        lines.pop()
    plan = {'changes': [], 'unchanged': None, 'total': None}
    i = 0
    while i < len(lines):
        line = lines[i]
        if _header(lines, i) and plan['changes']:
            i = _diff(lines, i, plan['changes'][-1])
            continue
        i += 1
        if _TOTAL.match(line):
            plan['total'] = 0 if line.startswith('no') else int(line.split()[0])
        elif _UNCHANGED.match(line):
            plan['unchanged'] = int(line.split()[0])
        elif line.strip():
            kind = next((name for words, name in _KINDS if line.startswith(words)), 'other changes')
            plan['changes'].append({'line': line, 'kind': kind,
                                    'hidden': line.endswith(_HIDDEN), 'diff': [],
                                    'added': 0, 'removed': 0})
    if plan['total'] is None and plan['changes']:
        plan['total'] = len(plan['changes'])
    return plan


def _counted(changes):
    """The changes counted by kind: '2 files replaced, 1 directory created'."""
    counts = {}
    for change in changes:
        counts[change['kind']] = counts.get(change['kind'], 0) + 1
    words = []
    for kind, count in counts.items():
        if count == 1:
            kind = kind.replace('directories', 'directory').replace('files', 'file') \
                .replace('copies', 'copy').replace('links', 'link')
        words.append('%d %s' % (count, kind))
    return ', '.join(words)


def _document_date(path):
    try:
        stamp = os.stat(path).st_mtime
    except (OSError, TypeError, ValueError):
        return ''
    return datetime.datetime.fromtimestamp(stamp).astimezone().strftime('%Y-%m-%d %H:%M %Z')


_BUSY = {'compare': 'differs', 'plan': 'would change', 'apply': 'applied'}
_CALM = {'compare': 'in sync', 'plan': 'unchanged', 'apply': 'unchanged'}


def _host(name, run, mode, reached=None, document=''):
    """One host with the result of its run: name, status, message, log, version, output (the
    plan as the tool printed it), plan (read), summary, document and its date."""
    if mode not in _MODES:
        raise ValueError('mode must be one of %s' % ', '.join(_MODES))
    host = {'name': name, 'message': '', 'log': '', 'version': '', 'summary': '', 'output': '',
            'plan': tarnwick_plan(''), 'document': document,
            'document_date': _document_date(document)}
    if not run and reached is not None and name not in reached:
        host['status'] = 'not reached'
        host['message'] = 'not reached: the rollout stopped before this host'
    elif not run:
        host['status'] = 'failed'
        host['message'] = 'the host failed before tarnwick ran (see the play output)'
    else:
        result = tarnwick_result(run, mode)
        plan = tarnwick_plan(result['output'])
        host.update({'log': result['log'], 'version': result['version'], 'plan': plan,
                     'output': result['output']})
        if result['failed']:
            host['status'] = 'failed'
            host['message'] = result['message']
        elif plan['changes'] and (mode != 'apply' or result['changed']):
            host['status'] = _BUSY[mode]
        else:
            host['status'] = _CALM[mode]
        if plan['changes']:
            host['summary'] = '%d change%s (%s)' % (
                plan['total'], '' if plan['total'] == 1 else 's', _counted(plan['changes']))
    return host


def tarnwick_fleet(hosts, hostvars, mode, reached=None):
    """Each host of the play (hosts: every host, in inventory order) as _host gives it, with
    a sort rank. Statuses: compare: 'failed', 'differs', 'in sync'; plan (apply in check
    mode): 'failed', 'would change', 'unchanged'; apply: 'failed', 'applied', 'unchanged',
    and 'not reached' for a host that the rollout never came to (reached: the hosts it came
    to). Hosts that failed come first, then those that differ or changed, then those not
    reached, then the rest, each group in inventory order."""
    rank = {'failed': 0, _BUSY.get(mode): 1, 'not reached': 2, _CALM.get(mode): 3}
    fleet = []
    for order, name in enumerate(hosts):
        facts = hostvars[name]
        host = _host(name, tarnwick_run_of(facts.get('tarnwick_run')), mode, reached,
                     facts.get('tarnwick_document', ''))
        host['rank'] = (rank[host['status']], order)
        fleet.append(host)
    return sorted(fleet, key=lambda host: host['rank'])


def tarnwick_summary(run, name, mode, diff=False):
    """What the console shows of one host (run: its run of the tool), as failed and msg: its
    status with its changes counted, or why it failed, in one line; with diff, its plan
    follows (the tool withholds the contents of files that are not readable by others), a
    line each."""
    host = _host(name, run, mode)
    if host['status'] == 'failed':
        return {'failed': True, 'msg': '%s: failed: %s' % (name, host['message'])}
    lines = ['%s: %s%s' % (name, host['status'], ', ' + host['summary'] if host['summary'] else '')]
    if diff:
        for change in host['plan']['changes']:
            lines.append('  ' + change['line'])
            lines.extend('    ' + line for line in change['diff'])
    return {'failed': False, 'msg': lines[0] if len(lines) == 1 else lines}


def tarnwick_stopped(msg, hosts, batch):
    """The message of a host that failed, with the hosts of the play after its batch, which
    a rollout that stops there does not reach."""
    later = hosts[hosts.index(batch[-1]) + 1:] if batch and batch[-1] in hosts else []
    if not later:
        return msg
    return [msg, 'not reached, as the rollout stops here: ' + ', '.join(later)]


def _b64(text):
    return base64.b64encode(text.encode('utf-8', 'surrogateescape')).decode()


def tarnwick_reports(fleet, mode, page_name, page):
    """What the reports' script (vars/main.yml) writes: the page, and for compare each
    differing host's plan (HOST.diff, removed for the play's other hosts) and their names
    (differing-hosts), a line each: "write NAME BASE64" or "remove NAME"."""
    lines = ['write %s %s' % (page_name, _b64(page))]
    if mode == 'compare':
        differing = [host for host in fleet if host['status'] == 'differs']
        lines.append('write differing-hosts ' + _b64(''.join(host['name'] + '\n' for host in differing)))
        for host in fleet:
            if host in differing:
                lines.append('write %s.diff %s' % (host['name'], _b64(host['output'])))
            else:
                lines.append('remove %s.diff' % host['name'])
    return '\n'.join(lines) + '\n'


def tarnwick_now(_=None):
    """The control node's time, with its zone."""
    return datetime.datetime.now().astimezone().strftime('%Y-%m-%d %H:%M:%S %Z (UTC%z)')


class FilterModule(object):
    def filters(self):
        return {'tarnwick_result': tarnwick_result, 'tarnwick_last_entry': tarnwick_last_entry,
                'tarnwick_plan': tarnwick_plan, 'tarnwick_fleet': tarnwick_fleet,
                'tarnwick_summary': tarnwick_summary, 'tarnwick_stopped': tarnwick_stopped,
                'tarnwick_reports': tarnwick_reports,
                'tarnwick_now': tarnwick_now, 'tarnwick_pack': tarnwick_pack,
                'tarnwick_chunks': tarnwick_chunks, 'tarnwick_run_of': tarnwick_run_of}
