"""Makes what a stage of a run comes to, once for the fleet, on the control node (it reaches
no host), and writes the run's record there where the run ends.

From the results that the role registered on the run's hosts it makes each host's line for
the console (with --diff its plan too), the hosts with changes pending after a rollout's
previews and the hosts that fail, with the message of each (tarnwick.fleet's `outcome`); the
result holds those and never a host's plan but where --diff asks for it. The record: under
the reports folder (made 0700) each run gets a folder of its own, named by the time the run
began (UTC, so that names sort as the runs did), 0700 with every file 0600: the fleet's page
(report.html for compare, apply-report.html for apply), report.json with the same facts per
host, and for compare each differing host's plan (HOST.diff) and their names
(differing-hosts). `latest` leads to the newest folder, index.html lists the runs kept, and
only the last `keep` runs are kept. Files are written beside their place and renamed into
it, so a reader never sees half a page. A record that cannot be written fails the task,
which, run once, fails every host.

The record is written at compare; after the previews where the run ends there (check mode,
no host with changes pending, a preview failed); in a rollout's batch where it is the last
or one of its hosts failed."""

import datetime
import getpass
import json
import os
import re
import shutil

from ansible.errors import AnsibleError
from ansible.module_utils.common.text.converters import to_bytes, to_text
from ansible.module_utils.parsing.convert_bool import boolean
from ansible.plugins.action import ActionBase
from ansible_collections.tarnwick.fleet.plugins.filter.tarnwick import counts, headline, host_facts, outcome, tarnwick_fleet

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
    _VALID_ARGS = frozenset(('stage', 'hosts', 'dir', 'keep', 'serial', 'pending', 'playbook', 'fail_on_drift'))

    def run(self, tmp=None, task_vars=None):
        result = super(ActionModule, self).run(tmp, task_vars)
        del tmp
        args = self._task.args
        stage = args.get('stage')
        if stage not in ('compare', 'preview', 'apply'):
            return dict(result, failed=True, msg='stage must be compare, preview or apply')
        hosts = [to_text(name) for name in args.get('hosts') or []]
        check = bool(task_vars.get('ansible_check_mode'))
        made = outcome(hosts, task_vars['hostvars'], stage, boolean(args.get('fail_on_drift', False), strict=False),
                       bool(task_vars.get('ansible_diff_mode')))
        mode, fleet, pending = stage, made['fleet'], list(args.get('pending') or [])
        if stage == 'compare':
            ends = True
        elif stage == 'preview':
            # The page of a run that ends after its previews: what they would change in check
            # mode; otherwise the rollout's, every host unchanged or not reached.
            ends = check or not made['pending'] or bool(made['failing'])
            mode, pending = 'plan' if check else 'apply', made['pending']
            if not check:
                fleet = tarnwick_fleet(hosts, task_vars['hostvars'], 'apply')
        else:
            batch = task_vars.get('ansible_play_batch') or []
            ends = (task_vars.get('ansible_play_hosts_all') or [''])[-1] in batch or bool(set(made['failing']) & set(batch))
        result.update(changed=False, hosts=hosts, pending=made['pending'], failing=made['failing'],
                      messages=made['messages'], record='')
        if ends:
            result.update(msg=made['lines'], _ansible_verbose_always=True)
        directory = to_text(args.get('dir') or '')
        if ends and directory:
            try:
                result['record'] = self._record(directory, args, mode, fleet, pending, task_vars)
            except (OSError, ValueError, KeyError, AnsibleError) as error:
                return dict(result, failed=True, msg='the record could not be written in %s: %s' % (directory, to_text(error)))
        return result

    def _render(self, name, task_vars, variables):
        with open(self._find_needle('templates', name), encoding='utf-8') as source:
            text = source.read()
        templar = self._templar.copy_with_new_env()
        templar.available_variables = dict(task_vars, **variables)
        return templar.do_template(text, preserve_trailing_newlines=True, escape_backslashes=False)

    def _record(self, directory, args, mode, fleet, pending, task_vars):
        top = os.path.abspath(os.path.expanduser(directory))
        keep = max(1, int(args.get('keep') or 60))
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
            'headline': headline(fleet, mode, pending, args.get('serial') or 0),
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
