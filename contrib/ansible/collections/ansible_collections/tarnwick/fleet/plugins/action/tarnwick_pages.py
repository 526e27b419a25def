"""Writes a run's record on the control node, once for the run; reaches no host.

Under the reports folder (made 0700) each run gets a folder of its own, named by the time the
run began (UTC, so that names sort as the runs did), 0700 with every file 0600: the fleet's
page (report.html for compare, apply-report.html for apply), report.json with the same facts
per host, and for compare each differing host's plan (HOST.diff) and their names
(differing-hosts). `latest` leads to the newest folder, index.html lists the runs kept, and
only the last `keep` runs are kept. Files are written beside their place and renamed into it,
so a reader never sees half a page."""

import datetime
import getpass
import json
import os
import re
import shutil

from ansible.errors import AnsibleError
from ansible.module_utils.common.text.converters import to_bytes, to_text
from ansible.plugins.action import ActionBase
from ansible_collections.tarnwick.fleet.plugins.filter.tarnwick import counts, headline, host_facts

PAGES = {'compare': 'report.html', 'plan': 'apply-report.html', 'apply': 'apply-report.html'}
# The folder of a run: its UTC time, and a number where two runs began in the same second.
RUN = re.compile(r'^\d{4}-\d\d-\d\dT\d{6}Z(-\d+)?$')


def write(path, data):
    """A file 0600 whole at path: written beside it, then renamed into place."""
    new = os.path.join(os.path.dirname(path), '.%s.new' % os.path.basename(path))
    descriptor = os.open(new, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_NOFOLLOW, 0o600)
    with os.fdopen(descriptor, 'wb') as out:
        out.write(data)
    os.replace(new, path)


class ActionModule(ActionBase):
    TRANSFERS_FILES = False
    _requires_connection = False
    _VALID_ARGS = frozenset(('dir', 'keep', 'mode', 'serial', 'fleet', 'pending', 'playbook'))

    def run(self, tmp=None, task_vars=None):
        result = super(ActionModule, self).run(tmp, task_vars)
        del tmp
        try:
            folder = self._record(self._task.args, task_vars)
        except (OSError, ValueError, KeyError, AnsibleError) as error:
            return dict(result, failed=True, changed=False, msg=to_text(error))
        return dict(result, changed=False, record=folder)

    def _render(self, name, task_vars, variables):
        with open(self._find_needle('templates', name), encoding='utf-8') as source:
            text = source.read()
        templar = self._templar.copy_with_new_env()
        templar.available_variables = dict(task_vars, **variables)
        return templar.do_template(text, preserve_trailing_newlines=True, escape_backslashes=False)

    def _record(self, args, task_vars):
        top = os.path.abspath(os.path.expanduser(to_text(args['dir'])))
        keep = max(1, int(args.get('keep') or 60))
        mode = args['mode']
        fleet = args['fleet']
        ended = datetime.datetime.now().astimezone()
        # The run began where its first host's run of the tool began.
        began = min((datetime.datetime.fromisoformat(to_text(host['began'])) for host in fleet if host.get('began')),
                    default=ended)
        os.makedirs(top, mode=0o700, exist_ok=True)
        os.chmod(top, 0o700)
        base = began.astimezone(datetime.timezone.utc).strftime('%Y-%m-%dT%H%M%SZ')
        name, number = base, 1
        while True:
            try:
                os.mkdir(os.path.join(top, name), 0o700)
                break
            except FileExistsError:
                number += 1
                name = '%s-%d' % (base, number)
        folder = os.path.join(top, name)
        os.chmod(folder, 0o700)
        record = {
            'format': 1, 'playbook': to_text(args.get('playbook', '')), 'mode': mode,
            'check_mode': bool(task_vars.get('ansible_check_mode')),
            'began': began.isoformat(), 'ended': ended.isoformat(timespec='seconds'),
            'duration_seconds': round((ended - began).total_seconds(), 1),
            'user': getpass.getuser(), 'serial': args.get('serial', ''),
            'headline': headline(fleet, mode, list(args.get('pending') or []), args.get('serial') or 0),
            'counts': counts(fleet), 'page': PAGES[mode],
            'hosts': [host_facts(host) for host in fleet]}
        page = self._render('report.html.j2', task_vars, {
            'tarnwick_page_fleet': fleet, 'tarnwick_page_mode': mode, 'tarnwick_page_record': record,
            'tarnwick_page_time': began.astimezone().strftime('%Y-%m-%d %H:%M:%S %Z (UTC%z)')})
        write(os.path.join(folder, PAGES[mode]), to_bytes(page, errors='surrogate_or_strict'))
        if mode == 'compare':
            differing = [host for host in fleet if host['status'] == 'differs']
            write(os.path.join(folder, 'differing-hosts'),
                  to_bytes(''.join(host['name'] + '\n' for host in differing), errors='surrogate_or_strict'))
            for host in differing:
                if '/' in host['name'] or host['name'] in ('', '.', '..'):
                    raise ValueError("not a report's name: %s" % host['name'])
                write(os.path.join(folder, host['name'] + '.diff'), to_bytes(host['output'], errors='surrogate_or_strict'))
        write(os.path.join(folder, 'report.json'), to_bytes(json.dumps(record, indent=1) + '\n'))
        link = os.path.join(top, '.latest.new')
        if os.path.lexists(link):
            os.unlink(link)
        os.symlink(name, link)
        os.replace(link, os.path.join(top, 'latest'))
        runs = sorted(entry for entry in os.listdir(top) if RUN.match(entry))
        for old in runs[:-keep]:
            old = os.path.join(top, old)
            if os.path.islink(old) or not os.path.isdir(old):
                os.unlink(old)
            else:
                shutil.rmtree(old)
        self._index(top, runs[-keep:], task_vars)
        return folder

    def _index(self, top, runs, task_vars):
        listed = []
        for run in reversed(runs):
            try:
                with open(os.path.join(top, run, 'report.json'), encoding='utf-8') as source:
                    record = json.load(source)
            except (OSError, ValueError):
                continue
            record['folder'] = run
            record['shown_time'] = datetime.datetime.fromisoformat(record['began']).astimezone().strftime('%Y-%m-%d %H:%M:%S %Z (UTC%z)')
            listed.append(record)
        page = self._render('index.html.j2', task_vars, {'tarnwick_index_runs': listed})
        write(os.path.join(top, 'index.html'), to_bytes(page, errors='surrogate_or_strict'))
