"""Filters of the tarnwick role, run on the control node: the result of a run of the tool on a
host (the role's files/run.sh), the plan that `tarnwick -apply -dry-run` prints, and the
fleet as the console summary and the pages show it."""

import base64
import json
import os
import re

_LOG_LINE = re.compile(r'\d{4}/\d\d/\d\d \d\d:\d\d:\d\d ')
_HIDDEN = ' (contents not shown)'
_MODES = ('compare', 'plan', 'apply')


def _decode(text):
    return base64.b64decode(text).decode('utf-8', 'surrogateescape')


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


def _fields(stdout):
    """The fields that the role's files/run.sh prints, the texts decoded."""
    fields = {}
    for line in stdout.splitlines():
        key, sep, value = line.partition(': ')
        if sep and key.startswith('tarnwick-'):
            fields[key[len('tarnwick-'):]] = value.strip()
    for key in ('plan', 'after', 'log', 'version'):
        fields[key] = _decode(fields.get(key, ''))
    return fields


def _plan_version(text):
    """The tool's version, as its JSON plan names it ('' where there is none)."""
    try:
        plan = json.loads(text) if text.strip() else {}
    except ValueError:
        return ''
    return plan.get('version', '') if isinstance(plan, dict) else ''


def _without_copies(text):
    """The changes of a JSON plan but for its dated copies, whose names carry the time."""
    try:
        changes = json.loads(text).get('changes', []) if text.strip() else []
    except ValueError:
        return None
    return [change for change in changes if change.get('kind') != 'copy']


def tarnwick_result(run, mode):
    """Reads a run of the role's files/run.sh (the tool's exit status, whether the apply ran,
    the plans, the log and the tool's version) into status, output, log, version, changed,
    failed and message. A run that never reached the tool (unreachable, sudo refused, no
    space for the document) fails with what Ansible or the host said.

    The script hands back status 0 (nothing to change), 3 (changes pending; a failure in
    mode 'apply', where the apply itself ran and ended 0) or the status of the failure. The
    message of a failure is the tool's whole last log entry (with the lines that continue
    it), the first line after an option error (the usage text follows it). Compare and the
    preview count a host with changes pending as changed; an apply counts where it ran and
    succeeded, or failed leaving the host's plan other than it was (the dated copies aside)."""
    run = run or {}
    stdout = run.get('stdout', '') or ''
    fields = _fields(stdout)
    status = fields.get('status')
    status = int(status) if status is not None and status.isdigit() else None
    output, log = fields['plan'], fields['log']
    version = fields['version'].strip().split('\n')[0]
    version = version[len('tarnwick '):] if version.startswith('tarnwick ') else version
    version = version or _plan_version(output)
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
    if mode == 'apply':
        changed = fields.get('applied') == 'yes' and (
            status == 0 or _without_copies(output) != _without_copies(fields['after']))
    else:
        changed = status == 3
    return {'status': status, 'output': output, 'log': log, 'version': version,
            'changed': changed, 'failed': failed, 'message': message if failed else ''}


# What each kind of change of the JSON plan is called: its line, in the text preview's words,
# and its name once counted.
_KINDS = {
    'create_directory': ('create directory %(path)s', 'directories created'),
    'recreate_directory': ('recreate directory %(path)s', 'directories recreated'),
    'update_directory': ('update directory %(path)s', 'directories updated'),
    'remove_leftover': ('remove %(path)s, a temporary file that an interrupted run left', 'leftovers removed'),
    'copy': ('copy %(path)s to %(to)s', 'copies kept'),
    'create_file': ('create file %(path)s', 'files created'),
    'replace_file': ('replace %(present)s %(path)s by a file', 'files replaced'),
    'update_file': ('update file %(path)s', 'files updated'),
    'create_link': ('create link %(path)s pointing to %(source)s', 'links created'),
    'replace_link': ('replace %(present)s %(path)s by a link pointing to %(source)s', 'links replaced'),
}


def _pair(change, key):
    value = change.get(key) or {}
    if 'new' not in value:
        return ''
    return ', %s %s' % (key, '%s -> %s' % (value['old'], value['new']) if 'old' in value else value['new'])


_ESCAPES = {'"': '\\"', '\\': '\\\\', '\a': '\\a', '\b': '\\b', '\f': '\\f', '\n': '\\n',
            '\r': '\\r', '\t': '\\t', '\v': '\\v'}


def _shown(path):
    """A path as the tool shows it: as it is, or quoted with escapes where it holds a control
    character, a byte that is not UTF-8 (read as surrogateescape does) or another character
    that a terminal would not show as itself, so that a host's file name cannot erase or
    fake lines where the plan is read."""
    out, plain = [], True
    for char in path:
        code = ord(char)
        if 0xDC80 <= code <= 0xDCFF:
            out.append('\\x%02x' % (code - 0xDC00))
        elif char in _ESCAPES:
            out.append(_ESCAPES[char])
        elif not char.isprintable():
            out.append('\\x%02x' % code if code < 0x80 else '\\u%04x' % code if code < 0x10000 else '\\U%08x' % code)
        else:
            out.append(char)
            continue
        plain = False
    return path if plain else '"' + ''.join(out) + '"'


def _json_line(change):
    """A change of the JSON plan in one line, as the text preview words it."""
    fields = dict(change, present=change.get('present', 'something'))
    for key in ('path', 'to', 'source'):
        if key in fields:
            fields[key] = _shown(fields[key])
    line = _KINDS.get(change['kind'], (change['kind'] + ' %(path)s', ''))[0] % fields
    if change['kind'] == 'replace_file' and change.get('present') == 'regular file':
        line = 'replace file %s' % fields['path']
    if change.get('in_place'):
        line += ' in place (%s)' % change['in_place']
    line += _pair(change, 'mode') + _pair(change, 'owner')
    if change['kind'] == 'recreate_directory':
        if change.get('present', 'directory') != 'directory':
            line += ', removing the %s there' % change['present']
        elif change.get('removed_entries'):
            count = change['removed_entries']
            line += ', removing %d %s below it' % (count, 'entry' if count == 1 else 'entries')
        else:
            line += ', removing nothing below it'
    if change.get('withheld'):
        line += _HIDDEN
    return line


def tarnwick_plan(text):
    """The plan that `tarnwick -apply -dry-run -json` prints: its changes in order, each with
    its line (the text preview's words), its kind once counted, whether its contents are
    withheld (a file that is not readable by others), its unified diff and the lines it adds
    and removes; the count of files unchanged and of changes, the problems and the notes.
    What is not a plan (a tool that failed before it printed one) reads as no changes."""
    try:
        document = json.loads(text) if text.strip() else {}
    except ValueError:
        document = {}
    plan = {'changes': [], 'unchanged': document.get('unchanged_files'), 'total': None,
            'problems': document.get('problems', []), 'notes': document.get('notes', [])}
    for change in document.get('changes', []):
        diff = change.get('diff', '')
        plan['changes'].append({
            'line': _json_line(change), 'kind': _KINDS.get(change['kind'], ('', 'other changes'))[1],
            'hidden': bool(change.get('withheld')),
            'diff': diff.split('\n')[:-1] if diff.endswith('\n') else diff.split('\n') if diff else [],
            'added': change.get('lines_added', 0), 'removed': change.get('lines_removed', 0)})
    plan['total'] = len(plan['changes'])
    return plan


def _plan_text(plan):
    """A plan as the text preview gives it: each change with its diff, then the counts."""
    lines = []
    for change in plan['changes']:
        lines.append(change['line'])
        lines.extend(change['diff'])
    if plan['unchanged']:
        lines.append('%d file%s unchanged' % (plan['unchanged'], '' if plan['unchanged'] == 1 else 's'))
    if plan['changes'] or plan['unchanged'] is not None:
        total = plan['total']
        lines.append('no changes' if not total else '%d change%s' % (total, '' if total == 1 else 's'))
    return ''.join(line + '\n' for line in lines)


def _counted(changes):
    """The changes counted by kind: '2 files replaced, 1 directory created'."""
    counts = {}
    for change in changes:
        counts[change['kind']] = counts.get(change['kind'], 0) + 1
    words = []
    for kind, count in counts.items():
        if count == 1:
            kind = kind.replace('directories', 'directory').replace('files', 'file') \
                .replace('copies', 'copy').replace('links', 'link').replace('leftovers', 'leftover')
        words.append('%d %s' % (count, kind))
    return ', '.join(words)


_DATED = re.compile(r'(\d{4}-\d\d-\d\d)-')


def _document_date(path):
    """The date of a document that a backup wrote: the date that its name begins with."""
    dated = _DATED.match(os.path.basename(path or ''))
    return dated.group(1) if dated else ''


_BUSY = {'compare': 'differs', 'plan': 'would change', 'apply': 'applied'}
_CALM = {'compare': 'in sync', 'plan': 'unchanged', 'apply': 'unchanged'}
_NOT_REACHED = 'not reached: the rollout stopped before this host'


def _empty_host(name, document):
    return {'name': name, 'status': '', 'message': '', 'log': '', 'version': '', 'summary': '',
            'output': '', 'plan': tarnwick_plan(''), 'document': document,
            'document_date': _document_date(document), 'changed': False, 'failed': False}


def tarnwick_host(name, run, mode, document=''):
    """One host with the result of its run (run: what files/run.sh printed, or the registered
    result of a task that never ran it): name, status, message, log, version, output (the
    plan as text, as the preview words it), plan (read), summary, document and its date, changed,
    failed, and msg, the console's line. Made once per host, by the action that ran it."""
    if mode not in _MODES:
        raise ValueError('mode must be one of %s' % ', '.join(_MODES))
    host = _empty_host(name, document)
    if not run:
        host.update(status='failed', failed=True,
                    message='the host failed before tarnwick ran (see the play output)')
    else:
        result = tarnwick_result(run, mode)
        plan = tarnwick_plan(result['output'])
        host['output'] = _plan_text(plan)
        host.update({'log': result['log'], 'version': result['version'], 'plan': plan,
                     'changed': result['changed'], 'failed': result['failed']})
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
    return _console(host)


def _console(host):
    if host['failed']:
        host['msg'] = '%s: failed: %s' % (host['name'], host['message'])
    else:
        host['msg'] = '%s: %s%s' % (host['name'], host['status'],
                                    ', ' + host['summary'] if host['summary'] else '')
    return host


def _registered(facts, key, name, mode):
    registered = facts.get(key)
    if not registered or registered.get('skipped'):
        return None
    if 'tarnwick' in registered:
        return registered['tarnwick']
    return tarnwick_host(name, registered, mode, facts.get('tarnwick_document', ''))


def tarnwick_fleet(hosts, hostvars, mode):
    """Each host of the play (hosts: every host, in inventory order), with a sort rank, from
    the results that the role registered: tarnwick_preview (compare, or the preview of
    apply) and tarnwick_applied (apply, over the hosts with changes pending). Statuses:
    compare: 'failed', 'differs', 'in sync'; plan (apply in check mode): 'failed', 'would
    change', 'unchanged'; apply: 'failed', 'applied', 'unchanged', and 'not reached' for a
    host with changes pending that the rollout never came to. Hosts that failed come first,
    then those that differ or changed, then those not reached, then the rest, each group in
    inventory order."""
    rank = {'failed': 0, _BUSY.get(mode): 1, 'not reached': 2, _CALM.get(mode): 3}
    fleet = []
    for order, name in enumerate(hosts):
        facts = hostvars[name]
        preview = _registered(facts, 'tarnwick_preview', name, 'compare' if mode == 'compare' else 'plan')
        host = preview
        if mode == 'apply' and preview and not preview['failed']:
            host = _registered(facts, 'tarnwick_applied', name, 'apply')
            if host is None:
                host = dict(preview, changed=False)
                if preview['plan']['changes']:
                    host.update(status='not reached', message=_NOT_REACHED)
                else:
                    host['status'] = 'unchanged'
                _console(host)
        if host is None:
            host = tarnwick_host(name, None, mode, facts.get('tarnwick_document', ''))
        host = dict(host, rank=(rank[host['status']], order))
        fleet.append(host)
    return sorted(fleet, key=lambda host: host['rank'])


def tarnwick_shown(host, diff=False):
    """What the console shows of one host: its line, and with diff its plan too (the tool
    withholds the contents of files that are not readable by others), a line each."""
    if not diff or host['failed'] or not host['plan']['changes']:
        return host['msg']
    lines = [host['msg']]
    for change in host['plan']['changes']:
        lines.append('  ' + change['line'])
        lines.extend('    ' + line for line in change['diff'])
    return lines


def tarnwick_stopped(msg, later):
    """The message of a host that failed, with the hosts that a rollout that stops there
    does not reach."""
    if not later:
        return msg
    return [msg, 'not reached, as the rollout stops here: ' + ', '.join(later)]


_STAGES = {'compare': 'compare', 'preview': 'plan', 'apply': 'apply'}


def outcome(hosts, hostvars, stage, fail_on_drift=False, diff=False):
    """What a stage of a run comes to, made once for the fleet on the control node from the
    results that the role registered: the fleet (tarnwick_fleet), the console's lines (each
    host's, with diff its plan too), the hosts with changes pending after the previews (in
    the run's order), and the hosts that fail with the message of each. stage: 'compare',
    where a host fails where its run failed, or with fail_on_drift where it differs;
    'preview', the previews of a rollout, where a host fails where its preview failed, naming
    the hosts with changes pending, which the rollout then does not reach; 'apply', a batch
    of the rollout."""
    fleet = tarnwick_fleet(hosts, hostvars, _STAGES[stage])
    named = {host['name']: host for host in fleet}
    pending = [name for name in hosts if stage == 'preview' and named[name]['changed'] and not named[name]['failed']]
    failing = [name for name in hosts if named[name]['failed']
               or (stage == 'compare' and fail_on_drift and named[name]['status'] == 'differs')]
    lines = []
    for host in fleet:
        shown = tarnwick_shown(host, diff)
        lines.extend(shown if isinstance(shown, list) else [shown])
    return {'fleet': fleet, 'lines': lines, 'pending': pending, 'failing': failing,
            'messages': {name: tarnwick_stopped(named[name]['msg'], pending if stage == 'preview' else [])
                         for name in failing}}


def _size(item, count):
    """A batch's size from an item of a play's serial, as Ansible reads it: a percentage of
    the play's hosts (at least 1) or a number (0 or less: every host left)."""
    item = str(item).strip()
    if item.endswith('%'):
        return int(int(item[:-1]) / 100.0 * count) or 1
    return int(item)


def batches(serial, count):
    """The sizes of a rollout's batches, as Ansible makes them from a play's serial."""
    items = (serial if isinstance(serial, list) else [serial]) or [-1]
    sizes, left, i = [], count, 0
    while left > 0:
        size = _size(items[min(i, len(items) - 1)], count)
        size = left if size <= 0 else min(size, left)
        sizes.append(size)
        left -= size
        i += 1
    return sizes


def headline(fleet, mode, pending, serial):
    """Done, or where the rollout stopped and why: at the first failed host in its batch of
    the rollout over the hosts with changes pending, or before the first batch where the
    host failed its preview."""
    failed = [host for host in fleet if host['status'] == 'failed']
    if mode == 'apply' and failed:
        first = failed[0]
        why = first['message'].split('\n')[0]
        if first['name'] in pending:
            sizes, start, number = batches(serial, len(pending)), pending.index(first['name']), 0
            while sum(sizes[:number + 1]) <= start:
                number += 1
            return 'Stopped at %s in batch %d of %d: %s' % (first['name'], number + 1, len(sizes), why)
        return 'Stopped before the first batch, as the preview failed on %s: %s' % (first['name'], why)
    counted = counts(fleet)
    words = ['%d failed' % counted['failed']] if counted['failed'] else []
    words.append('%d changed' % counted['changed'] if mode != 'compare' else '%d differing' % counted['changed'])
    words.append('%d unchanged' % counted['unchanged'] if mode != 'compare' else '%d in sync' % counted['unchanged'])
    return 'Done: ' + ', '.join(words)


def counts(fleet):
    return {'failed': sum(host['status'] == 'failed' for host in fleet),
            'changed': sum(host['status'] in _BUSY.values() for host in fleet),
            'unchanged': sum(host['status'] in _CALM.values() for host in fleet),
            'not_reached': sum(host['status'] == 'not reached' for host in fleet)}


def host_facts(host):
    return {'name': host['name'], 'status': host['status'], 'message': host['message'],
            'summary': host['summary'], 'document': host['document'],
            'document_date': host['document_date'], 'version': host['version'],
            'changes': [{'line': change['line'], 'kind': change['kind'], 'withheld': change['hidden'],
                         'lines_added': change['added'], 'lines_removed': change['removed']}
                        for change in host['plan']['changes']]}


def tarnwick_of(registered, mode, document='', name=''):
    """The host of a registered run of the action tarnwick_run, as tarnwick_host made it,
    or, where the action never ran (unreachable, skipped), as Ansible's result tells."""
    if registered and 'tarnwick' in registered:
        return registered['tarnwick']
    if registered and registered.get('skipped'):
        registered = None
    return tarnwick_host(name, registered, mode, document)


def tarnwick_control_path(path):
    """A path on the control node, a relative one taken from the folder in which
    ansible-playbook runs."""
    return os.path.abspath(os.path.expanduser(path))


class FilterModule(object):
    def filters(self):
        return {'tarnwick_result': tarnwick_result, 'tarnwick_last_entry': tarnwick_last_entry,
                'tarnwick_plan': tarnwick_plan, 'tarnwick_fleet': tarnwick_fleet,
                'tarnwick_host': tarnwick_host, 'tarnwick_shown': tarnwick_shown,
                'tarnwick_stopped': tarnwick_stopped,
                'tarnwick_of': tarnwick_of,
                'tarnwick_control_path': tarnwick_control_path}
