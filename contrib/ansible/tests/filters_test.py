"""The filters of the tarnwick role (roles/tarnwick/filter_plugins/tarnwick.py) on the texts
that the hosts hand back: how a run ended, the plan of a preview, and the fleet as the console
and the pages show it. Runs under ctest, without root or Ansible."""

import base64
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'collections',
                                'ansible_collections', 'tarnwick', 'fleet', 'plugins', 'filter'))
import tarnwick  # noqa: E402


def b64(text):
    return base64.b64encode(text.encode()).decode()


def run(status, log='', output='', applied='no', version='', after=''):
    """A run of the role's files/run.sh, as a pseudo-terminal hands its output over."""
    return {'rc': 0, 'stdout': '\r\ntarnwick-status: %s\r\ntarnwick-applied: %s\r\n'
            'tarnwick-plan: %s\r\ntarnwick-after: %s\r\ntarnwick-log: %s\r\ntarnwick-version: %s\r\n'
            % (status, applied, b64(output), b64(after), b64(log), b64(version))}


LOAD_ERROR = ('2026/12/16 06:00:00 Previewing apply from: d.yaml\n'
              '2026/12/16 06:00:00 Error loading YAML file: yaml: unmarshal errors:\n'
              '  line 1: cannot unmarshal !!int `5` into StorageSection\n')
PLAN = json.dumps({'format': 1, 'version': '0.1.0', 'document': 'd.yaml', 'changes': [
    {'kind': 'create_directory', 'path': '/etc/app', 'mode': {'new': '0755'}},
    {'kind': 'replace_file', 'path': '/etc/app/a.conf', 'present': 'regular file',
     'mode': {'old': '0644', 'new': '0600'}, 'lines_added': 1, 'lines_removed': 1, 'withheld': True},
    {'kind': 'replace_file', 'path': '/etc/app/b.conf', 'present': 'regular file', 'lines_added': 2,
     'lines_removed': 2, 'diff': '--- system: /etc/app/b.conf\n+++ yaml: /etc/app/b.conf\n'
     '@@ -1,3 +1,3 @@\n x\n-y\n+Y\n z\n@@ -10 +10,2 @@\n--- system: /c\n++++ yaml: /c\n'},
    {'kind': 'create_file', 'path': '/etc/app/c.conf', 'mode': {'new': '0644'}, 'lines_added': 1,
     'lines_removed': 0, 'diff': '--- system: /etc/app/c.conf\n+++ yaml: /etc/app/c.conf\n'
     '@@ -1 +1 @@\n+c\n\\ No newline at end of file\n'}],
    'unchanged_files': 3, 'problems': [], 'notes': []})


def with_copy(to):
    """PLAN with a dated copy first, whose name carries the time."""
    plan = json.loads(PLAN)
    plan['changes'].insert(0, {'kind': 'copy', 'path': '/a', 'to': to})
    return json.dumps(plan)


class Result(unittest.TestCase):
    def test_runs(self):
        usage = 'flag provided but not defined: -x\nUsage of tarnwick:\n  -apply\n'
        cases = [
            # run, mode, failed, changed, message
            (run(0, LOAD_ERROR), 'compare', False, False, ''),
            # A host that differs counts as changed, in compare as in a preview.
            (run(3, '', PLAN), 'compare', False, True, ''),
            (run(3, '', PLAN), 'plan', False, True, ''),
            (run(0, '', PLAN, 'yes'), 'apply', False, True, ''),
            # A failed apply that left the plan as it was, the dated copies aside, changed
            # nothing; the message is the tool's whole last entry.
            (run(1, LOAD_ERROR, with_copy('/a-1.bak'), 'yes', after=with_copy('/a-2.bak')),
             'apply', True, False, LOAD_ERROR.split('\n', 1)[1].rstrip('\n')),
            (run(1, LOAD_ERROR, PLAN, 'yes', after=json.dumps({'format': 1, 'changes': []})), 'apply', True, True,
             LOAD_ERROR.split('\n', 1)[1].rstrip('\n')),
            (run(2, usage), 'plan', True, False, 'flag provided but not defined: -x'),
            (run(1), 'apply', True, False, 'tarnwick ended with status 1'),
            # Runs that never reached the tool.
            ({'unreachable': True, 'msg': 'Failed to connect to the host via ssh: refused'}, 'apply',
             True, False, 'unreachable: Failed to connect to the host via ssh: refused'),
            ({'failed': True, 'msg': 'Missing sudo password'}, 'apply', True, False, 'Missing sudo password'),
            ({'rc': 1, 'stdout': 'sudo: a password is required\r\n', 'msg': 'non-zero return code'},
             'compare', True, False, 'sudo: a password is required'),
            ({'rc': 1, 'stdout': 'tarnwick-status: \r\n'}, 'compare', True, False,
             'the script on the host ended before tarnwick ran'),
        ]
        for registered, mode, failed, changed, message in cases:
            with self.subTest(run=registered, mode=mode):
                result = tarnwick.tarnwick_result(registered, mode)
                self.assertEqual((result['failed'], result['changed'], result['message']),
                                 (failed, changed, message))

    def test_texts_come_back_byte_for_byte(self):
        text = 'a\r\nb\x00\n\xe9\n'
        result = tarnwick.tarnwick_result(run(3, '', text, version='tarnwick 2.0.1\n'), 'plan')
        self.assertEqual((result['output'], result['version']), (text, '2.0.1'))

    def test_version_from_the_plan_where_the_script_sends_none(self):
        cases = [(PLAN, '0.1.0'), ('', ''), ('{"format": 1, "chan', ''), ('[]', '')]
        for output, version in cases:
            with self.subTest(output=output[:20]):
                self.assertEqual(tarnwick.tarnwick_result(run(0, '', output), 'plan')['version'], version)

    def test_last_entry(self):
        self.assertEqual(tarnwick.tarnwick_last_entry(LOAD_ERROR.replace('\n', '\r\n')),
                         LOAD_ERROR.split('\n', 1)[1].rstrip('\n'))
        self.assertEqual(tarnwick.tarnwick_last_entry(''), '')


class Plan(unittest.TestCase):
    def test_plan(self):
        plan = tarnwick.tarnwick_plan(PLAN)
        self.assertEqual([(c['kind'], c['hidden'], c['added'], c['removed'], len(c['diff']))
                          for c in plan['changes']],
                         [('directories created', False, 0, 0, 0),
                          ('files replaced', True, 1, 1, 0),
                          ('files replaced', False, 2, 2, 10),
                          ('files created', False, 1, 0, 5)])
        self.assertEqual((plan['unchanged'], plan['total']), (3, 4))
        self.assertEqual(tarnwick.tarnwick_plan('')['changes'], [])
        self.assertEqual(tarnwick.tarnwick_plan('not a plan')['changes'], [])

    def test_every_kind(self):
        # Each kind with its line in the text preview's words and its name once counted; a
        # file that replaces a link, a special file or a directory is a file replaced.
        cases = [
            ({'kind': 'create_directory', 'path': '/d', 'mode': {'new': '0750'}},
             'create directory /d, mode 0750', 'directories created'),
            ({'kind': 'recreate_directory', 'path': '/d', 'present': 'directory', 'mode': {'new': '0755'},
              'removed_entries': 3}, 'recreate directory /d, mode 0755, removing 3 entries below it',
             'directories recreated'),
            ({'kind': 'update_directory', 'path': '/d', 'mode': {'old': '0700', 'new': '0755'}},
             'update directory /d, mode 0700 -> 0755', 'directories updated'),
            ({'kind': 'remove_leftover', 'path': '/d/.tarnwick-9-0a0b0c0d'},
             'remove /d/.tarnwick-9-0a0b0c0d, a temporary file that an interrupted run left', 'leftovers removed'),
            ({'kind': 'copy', 'path': '/f', 'to': '/f-2612180433.bak'}, 'copy /f to /f-2612180433.bak', 'copies kept'),
            ({'kind': 'create_file', 'path': '/f', 'mode': {'new': '0600'}, 'owner': {'new': 'root:app'},
              'withheld': True}, 'create file /f, mode 0600, owner root:app (contents not shown)', 'files created'),
            ({'kind': 'replace_file', 'path': '/f', 'present': 'symbolic link', 'mode': {'new': '0644'}},
             'replace symbolic link /f by a file, mode 0644', 'files replaced'),
            ({'kind': 'replace_file', 'path': '/f', 'present': 'regular file', 'in_place': 'it is a mount point'},
             'replace file /f in place (it is a mount point)', 'files replaced'),
            ({'kind': 'update_file', 'path': '/f', 'owner': {'old': 'root:root', 'new': 'root:app'}},
             'update file /f, owner root:root -> root:app', 'files updated'),
            ({'kind': 'create_link', 'path': '/l', 'source': '../x'}, 'create link /l pointing to ../x', 'links created'),
            ({'kind': 'replace_link', 'path': '/l', 'present': 'special file', 'source': 'x'},
             'replace special file /l by a link pointing to x', 'links replaced'),
            # A name that a terminal would not show as itself, or that is not UTF-8, is quoted.
            ({'kind': 'create_file', 'path': '/a"b\x1b[2J\udcff', 'mode': {'new': '0644'}},
             'create file "/a\\"b\\x1b[2J\\xff", mode 0644', 'files created'),
        ]
        for change, line, kind in cases:
            with self.subTest(kind=change['kind']):
                read = tarnwick.tarnwick_plan(json.dumps({'format': 1, 'changes': [change]}))['changes'][0]
                self.assertEqual((read['line'], read['kind']), (line, kind))


class Fleet(unittest.TestCase):
    HOSTS = ['a', 'b', 'c', 'd', 'e']

    def fleet(self, mode, previews, applied=None):
        """The fleet from the results that the role registers: what the action tarnwick_run
        hands back, or Ansible's own result where it never ran."""
        hostvars = {name: {'tarnwick_document': '/d/2026-12-15-%s.yaml' % name} for name in self.HOSTS}
        for key, runs, run_mode in (('tarnwick_preview', previews, 'compare' if mode == 'compare' else 'plan'),
                                    ('tarnwick_applied', applied or {}, 'apply')):
            for name, registered in runs.items():
                if 'stdout' in registered:
                    registered = {'tarnwick': tarnwick.tarnwick_host(name, registered, run_mode,
                                                                     hostvars[name]['tarnwick_document'])}
                hostvars[name][key] = registered
        return tarnwick.tarnwick_fleet(self.HOSTS, hostvars, mode)

    def test_order_and_statuses(self):
        fleet = self.fleet('compare', {'a': run(0), 'b': run(3, '', PLAN), 'c': run(1, LOAD_ERROR), 'e': run(0)})
        self.assertEqual([(h['name'], h['status']) for h in fleet],
                         [('c', 'failed'), ('d', 'failed'), ('b', 'differs'), ('a', 'in sync'), ('e', 'in sync')])
        self.assertEqual(fleet[2]['summary'],
                         '4 changes (1 directory created, 2 files replaced, 1 file created)')
        self.assertEqual(fleet[2]['document_date'], '2026-12-15')
        self.assertEqual(tarnwick.headline(fleet, 'compare', [], ''), 'Done: 2 failed, 1 differing, 2 in sync')

    def test_a_stopped_rollout(self):
        # Every host previewed; a, c and d had changes pending; a was applied, c could not be
        # reached in the second batch (serial 1), d never came.
        previews = {name: run(3 if name in 'acd' else 0, '', PLAN if name in 'acd' else '') for name in self.HOSTS}
        unreachable = {'unreachable': True, 'msg': 'Failed to connect to the host via ssh: refused'}
        fleet = self.fleet('apply', previews, {'a': run(0, '', PLAN, 'yes'), 'c': unreachable})
        self.assertEqual([(h['name'], h['status']) for h in fleet],
                         [('c', 'failed'), ('a', 'applied'), ('d', 'not reached'), ('b', 'unchanged'),
                          ('e', 'unchanged')])
        self.assertEqual(fleet[0]['msg'], 'c: failed: unreachable: Failed to connect to the host via ssh: refused')
        self.assertEqual(tarnwick.headline(fleet, 'apply', ['a', 'c', 'd'], '1'),
                         'Stopped at c in batch 2 of 3: unreachable: Failed to connect to the host via ssh: refused')
        self.assertEqual(tarnwick.tarnwick_stopped(fleet[0]['msg'], ['d']),
                         [fleet[0]['msg'], 'not reached, as the rollout stops here: d'])
        self.assertEqual(tarnwick.counts(fleet), {'failed': 1, 'changed': 1, 'unchanged': 2, 'not_reached': 1})

    def test_a_failed_preview_stops_before_the_first_batch(self):
        fleet = self.fleet('apply', {'a': run(3, '', PLAN), 'b': run(1, LOAD_ERROR)})
        self.assertEqual([(h['name'], h['status']) for h in fleet][:2], [('b', 'failed'), ('c', 'failed')])
        self.assertTrue(tarnwick.headline(fleet, 'apply', ['a'], 1).startswith(
            'Stopped before the first batch, as the preview failed on b: '))

    def hostvars(self, mode, previews):
        hostvars = {name: {'tarnwick_document': '/d/2026-12-15-%s.yaml' % name} for name in self.HOSTS}
        for name, registered in previews.items():
            hostvars[name]['tarnwick_preview'] = {'tarnwick': tarnwick.tarnwick_host(name, registered, mode)}
        return hostvars

    def test_the_outcome_of_the_previews(self):
        # Changes pending on e and b, a preview that failed on c, d never ran: the pending
        # hosts in the run's order, and each failed host naming them as not reached.
        previews = {'a': run(0), 'b': run(3, '', PLAN), 'c': run(1, LOAD_ERROR), 'e': run(3, '', PLAN)}
        made = tarnwick.outcome(self.HOSTS, self.hostvars('plan', previews), 'preview')
        self.assertEqual((made['pending'], made['failing']), (['b', 'e'], ['c', 'd']))
        self.assertEqual(made['messages']['c'][1], 'not reached, as the rollout stops here: b, e')
        self.assertTrue(made['messages']['c'][0].startswith('c: failed: 2026/12/16 06:00:00 Error loading YAML file'))
        self.assertEqual(made['lines'][2:], ['b: would change, 4 changes (1 directory created, 2 files replaced, 1 file created)',
                                             'e: would change, 4 changes (1 directory created, 2 files replaced, 1 file created)',
                                             'a: unchanged'])
        idle = tarnwick.outcome(['a'], self.hostvars('plan', {'a': run(0)}), 'preview')
        self.assertEqual((idle['pending'], idle['failing'], idle['lines']), ([], [], ['a: unchanged']))

    def test_the_outcome_of_compare_fails_drift_only_when_asked(self):
        previews = {'a': run(0), 'b': run(3, '', PLAN), 'c': run(1, LOAD_ERROR), 'd': run(0), 'e': run(0)}
        for fail_on_drift, failing in ((False, ['c']), (True, ['b', 'c'])):
            with self.subTest(fail_on_drift=fail_on_drift):
                made = tarnwick.outcome(self.HOSTS, self.hostvars('compare', previews), 'compare', fail_on_drift)
                self.assertEqual((made['pending'], made['failing']), ([], failing))
        self.assertEqual(made['messages']['b'], 'b: differs, 4 changes (1 directory created, 2 files replaced, 1 file created)')
        # With --diff the console shows the plans, in which the tool withholds secret contents.
        shown = tarnwick.outcome(self.HOSTS, self.hostvars('compare', previews), 'compare', diff=True)['lines']
        self.assertIn('    -y', shown)
        self.assertIn('  replace file /etc/app/a.conf, mode 0644 -> 0600 (contents not shown)', shown)

    def test_batches(self):
        cases = [(1, 3, [1, 1, 1]), ('2', 5, [2, 2, 1]), ('50%', 5, [2, 2, 1]), ('10%', 4, [1, 1, 1, 1]),
                 ([1, '50%'], 5, [1, 2, 2]), (0, 4, [4]), ([], 2, [2])]
        for serial, count, sizes in cases:
            with self.subTest(serial=serial, count=count):
                self.assertEqual(tarnwick.batches(serial, count), sizes)

    def test_the_console_shows_no_contents_without_diff(self):
        host = tarnwick.tarnwick_host('b', run(3, '', PLAN), 'plan')
        self.assertEqual(tarnwick.tarnwick_shown(host),
                         'b: would change, 4 changes (1 directory created, 2 files replaced, 1 file created)')
        with_diff = tarnwick.tarnwick_shown(host, True)
        self.assertIn('    -y', with_diff)
        self.assertIn('  replace file /etc/app/a.conf, mode 0644 -> 0600 (contents not shown)', with_diff)


if __name__ == '__main__':
    unittest.main()
