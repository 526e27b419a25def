"""The built binary's plan, as the role reads it: the role's files/run.sh runs the tool over a
fixture that asks for every kind of change, and its output goes through the role's filters
as a host's does. Runs under ctest, without root or Ansible.

    python3 plan_test.py TARNWICK_BINARY"""

import os
import stat
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
COLLECTION = os.path.join(HERE, '..', 'collections', 'ansible_collections', 'tarnwick', 'fleet')
sys.path.insert(0, os.path.join(COLLECTION, 'plugins', 'filter'))
import tarnwick  # noqa: E402

RUN = os.path.join(COLLECTION, 'roles', 'tarnwick', 'files', 'run.sh')
BINARY = None


def write(path, text, mode=0o644):
    with open(path, 'w') as out:
        out.write(text)
    os.chmod(path, mode)


class Plan(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = root = os.path.realpath(self.tmp.name)
        write(root + '/app.conf', 'a\nb\nc\n')
        write(root + '/secret.conf', 'token = old-4d1e\n', 0o600)
        write(root + '/was-file', 'x\n')
        os.symlink('app.conf', root + '/was-link')
        write(root + '/now-link', 'y\n')
        os.mkdir(root + '/staged')
        # What a run that was killed left: a temporary of the tool's form, its maker gone.
        write(root + '/staged/.tarnwick-999999-0badcafe', 'half\n')
        entries = [
            ('directories', '- path: %s/new-dir\n  mode: "0750"' % root),
            ('directories', '- path: %s/was-file\n  mode: "0755"\n  overwrite: true' % root),
            ('files', '- path: %s/app.conf\n  mode: "0444"\n  overwrite: true\n  contents:\n    inline: |\n      a\n      B\n      c\n      d' % root),
            ('files', '- path: %s/secret.conf\n  mode: "0600"\n  contents:\n    inline: "token = new-77a0\\n"' % root),
            ('files', '- path: %s/new.conf\n  contents:\n    inline: "n\\n"' % root),
            ('files', '- path: %s/was-link\n  overwrite: true\n  contents:\n    inline: "f\\n"' % root),
            ('files', '- path: %s/staged/f.conf\n  contents:\n    inline: "s\\n"' % root),
            ('symlinks', '- target: %s/new-link\n  source: app.conf' % root),
            ('symlinks', '- target: %s/now-link\n  source: app.conf\n  overwrite: true' % root),
        ]
        document = 'storage:\n'
        for kind in ('directories', 'files', 'symlinks'):
            document += '  %s:\n' % kind
            for section, entry in entries:
                if section == kind:
                    document += ''.join('    ' + line + '\n' for line in entry.split('\n'))
        os.mkdir(root + '/run')
        os.chmod(root + '/run', 0o700)
        write(root + '/run/document.yaml', document)

    def tearDown(self):
        self.tmp.cleanup()

    def tree(self):
        """What a change would alter of each entry of the fixture but its run folder (and the
        fixture's top, whose time the folder's removal sets)."""
        seen = {}
        for folder, _, names in os.walk(self.root):
            for name in names + [folder]:
                path = os.path.join(folder, name)
                if path != self.root and not path.startswith(self.root + '/run'):
                    st = os.lstat(path)
                    seen[path] = (st.st_ino, st.st_mode, st.st_size, st.st_mtime_ns)
        return seen

    def run_script(self, mode):
        with open(RUN, encoding='utf-8') as script:
            text = script.read()
        done = subprocess.run(['sh', '-c', text, 'tarnwick', BINARY, mode, self.root + '/run'],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
        self.assertFalse(os.path.exists(self.root + '/run'), 'run.sh left its folder')
        return {'rc': done.returncode, 'stdout': done.stdout.decode('utf-8', 'surrogateescape'),
                'stderr': done.stderr.decode('utf-8', 'surrogateescape')}

    def test_every_kind_of_change(self):
        before = self.tree()
        host = tarnwick.tarnwick_host('web1', self.run_script('plan'), 'plan')
        self.assertEqual((host['status'], host['failed']), ('would change', False), host['message'] or host['log'])
        lines = [change['line'] for change in host['plan']['changes']]
        kinds = {}
        for change in host['plan']['changes']:
            kinds.setdefault(change['kind'], []).append(change)
        r = self.root
        # Each kind once counted, none as another.
        self.assertEqual(sorted(kinds), sorted(['directories created', 'directories recreated', 'copies kept',
                                                'files replaced', 'files created', 'links created',
                                                'links replaced', 'leftovers removed']), lines)
        self.assertEqual(sorted(c['line'].split(',')[0].replace(' (contents not shown)', '')
                                for c in kinds['files replaced']),
                         ['replace file %s/app.conf' % r, 'replace file %s/secret.conf' % r,
                          'replace symbolic link %s/was-link by a file' % r], lines)
        replaced = {c['line'].split(',')[0].replace(' (contents not shown)', ''): c for c in kinds['files replaced']}
        app = replaced['replace file %s/app.conf' % r]
        self.assertIn('mode 0644 -> 0444', app['line'])
        self.assertEqual((app['added'], app['removed'], app['hidden']), (2, 1, False))
        secret = replaced['replace file %s/secret.conf' % r]
        self.assertTrue(secret['hidden'])
        self.assertEqual(secret['diff'], [])
        self.assertNotIn('new-77a0', host['output'])
        self.assertNotIn('old-4d1e', host['output'])
        # The entry at a link, marked for overwriting, keeps a copy of the file the link leads to.
        self.assertEqual([c['line'].split(' to ')[0] for c in kinds['copies kept']],
                         ['copy %s/app.conf' % r, 'copy %s/was-link' % r], lines)
        self.assertIn('recreate directory %s/was-file, mode 0755, removing the regular file there' % r, lines)
        self.assertEqual(host['plan']['total'], len(lines))
        self.assertTrue(host['summary'].startswith('%d changes (' % len(lines)), host['summary'])
        # The preview changed nothing.
        self.assertEqual(self.tree(), before)

    def test_a_failed_preview(self):
        write(self.root + '/run/document.yaml', 'storage: 5\n')
        host = tarnwick.tarnwick_host('web1', self.run_script('plan'), 'plan')
        self.assertEqual(host['status'], 'failed')
        self.assertIn('Error loading YAML file', host['message'])

    def test_an_apply_that_changed_the_host(self):
        host = tarnwick.tarnwick_host('web1', self.run_script('apply'), 'apply')
        self.assertEqual((host['status'], host['changed']), ('applied', True), host['message'] or host['log'])
        self.assertEqual(os.readlink(self.root + '/now-link'), 'app.conf')
        self.assertEqual(stat.S_IMODE(os.stat(self.root + '/app.conf').st_mode), 0o444)


if __name__ == '__main__':
    BINARY = os.path.abspath(sys.argv.pop(1))
    unittest.main()
