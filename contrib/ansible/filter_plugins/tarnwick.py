"""Filters of the tarnwick playbooks, run on the control node: the result of a run of the
tool on a host (templates/run.sh.j2), and the fleet's comparison for its report."""

import base64
import re

_HUNK = re.compile(r'@@ -\d+(,\d+)? \+\d+(,\d+)? @@$')


def _decode(text):
    return base64.b64decode(text).decode('utf-8', 'surrogateescape')


def tarnwick_result(stdout, mode):
    """Reads the lines that templates/run.sh.j2 prints last (the tool's exit status, whether
    the host changed or would, the tool's standard output and its log, the two in base64, so
    that the terminal of the script module cannot change them) into status, output, log,
    changed, failed and message.

    A run fails unless its status is 0, or 3 for a preview (mode 'plan': changes pending).
    The message of a failure is the tool's last log line, the first after an option error
    (the usage text follows it), or the script's own last line when the tool never ran."""
    fields = {}
    for line in stdout.splitlines():
        key, sep, value = line.partition(': ')
        if sep and key in ('tarnwick-status', 'tarnwick-changed', 'tarnwick-output',
                           'tarnwick-log'):
            fields[key] = value.strip()
    status = fields.get('tarnwick-status')
    status = int(status) if status is not None and status.isdigit() else None
    output = _decode(fields.get('tarnwick-output', ''))
    log = _decode(fields.get('tarnwick-log', ''))
    log_lines = [line for line in log.splitlines() if line.strip()]
    failed = status not in ((0, 3) if mode == 'plan' else (0,))
    if status is None:
        own = [line.strip() for line in stdout.splitlines()
               if line.strip() and not line.startswith('tarnwick-')]
        message = own[-1] if own else 'the script on the host ended before tarnwick ran'
    elif status == 2 and log_lines:
        message = log_lines[0]
    elif log_lines:
        message = log_lines[-1]
    else:
        message = 'tarnwick ended with status %d' % status
    changed = fields.get('tarnwick-changed') == 'yes'
    return {'status': status, 'output': output, 'log': log, 'changed': changed,
            'failed': failed, 'message': message if failed else ''}


def _header(lines, i):
    """The path of the file whose diff starts at line i, or None."""
    if i + 1 < len(lines) and lines[i].startswith('--- system: '):
        path = lines[i][len('--- system: '):]
        if lines[i + 1] == '+++ yaml: ' + path:
            return path
    return None


def tarnwick_files(report):
    """The files of a comparison report, in its order, each with the lines that the document
    adds to the host's file and removes from it. A hunk header leaves out a count of 0 or
    1, so such a hunk, once it has its first line and the fewest lines it may have, ends where
    the next file's header or the next hunk begins."""
    lines = report.split('\n')
    files = []
    i = 0
    while i < len(lines):
        path = _header(lines, i)
        if path is not None:
            files.append({'path': path, 'added': 0, 'removed': 0})
            i += 2
            continue
        hunk = _HUNK.match(lines[i])
        i += 1
        if not hunk or not files:
            continue
        # Lines left on each side: at least, and at most.
        old = [int(hunk.group(1)[1:]) if hunk.group(1) else 0] * 2
        new = [int(hunk.group(2)[1:]) if hunk.group(2) else 0] * 2
        old[1] += 0 if hunk.group(1) else 1
        new[1] += 0 if hunk.group(2) else 1
        first = i
        while i < len(lines) and (old[1] > 0 or new[1] > 0):
            line = lines[i]
            if i > first and old[0] <= 0 and new[0] <= 0 and (
                    _header(lines, i) is not None or _HUNK.match(line)):
                break
            if line.startswith('\\'):
                i += 1
                continue
            if line.startswith('-'):
                files[-1]['removed'] += 1
                old = [old[0] - 1, old[1] - 1]
            elif line.startswith('+'):
                files[-1]['added'] += 1
                new = [new[0] - 1, new[1] - 1]
            elif line.startswith(' '):
                old = [old[0] - 1, old[1] - 1]
                new = [new[0] - 1, new[1] - 1]
            else:
                break
            i += 1
    return files


def tarnwick_fleet(hosts, hostvars):
    """Each host of the play with its comparison: name, status ('in sync', 'differs' or
    'failed'), message and, for a host that differs, its files."""
    fleet = []
    for name in hosts:
        result = hostvars[name].get('tarnwick_result')
        if not result:
            fleet.append({'name': name, 'status': 'failed', 'files': [],
                          'message': 'not compared: the host failed or could not be reached '
                                     'before tarnwick ran (see the play output)'})
        elif result['failed']:
            fleet.append({'name': name, 'status': 'failed', 'files': [],
                          'message': result['message']})
        elif result['output']:
            fleet.append({'name': name, 'status': 'differs', 'message': '',
                          'files': tarnwick_files(result['output'])})
        else:
            fleet.append({'name': name, 'status': 'in sync', 'files': [], 'message': ''})
    return fleet


class FilterModule(object):
    def filters(self):
        return {'tarnwick_result': tarnwick_result, 'tarnwick_files': tarnwick_files,
                'tarnwick_fleet': tarnwick_fleet}
