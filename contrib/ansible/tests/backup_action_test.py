"""The action tarnwick_backup over Ansible's local connection, with the role's files/backup.sh
and the built binary: the dated document stored whole and private on the control node, a
copy whose digest does not match refused, a failed backup reported with the tool's last log
entry, and the private folder removed on every path. Runs under ctest, without root, on the
Python that ansible-playbook runs on; exits 77 (skipped) where there is no Ansible.

    python3 backup_action_test.py TARNWICK_BINARY"""

import io
import os
import shutil
import socket
import stat
import sys
import tempfile
import unittest

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, '..', 'collections'))
try:
    from ansible.errors import AnsibleActionSkip
    from ansible.parsing.dataloader import DataLoader
    from ansible.playbook.play_context import PlayContext
    from ansible.plugins.loader import connection_loader
    from ansible_collections.tarnwick.fleet.plugins.action.tarnwick_backup import ActionModule
except ImportError as error:
    # Ansible may live under another Python than this one: the one that ansible-playbook runs on.
    playbook = shutil.which('ansible-playbook')
    if playbook and 'TARNWICK_ANSIBLE_PYTHON' not in os.environ:
        with open(playbook, 'rb') as stream:
            interpreter = stream.readline().decode('utf-8', 'replace')[2:].split()
        if interpreter:
            os.environ['TARNWICK_ANSIBLE_PYTHON'] = interpreter[-1]
            os.execv(interpreter[0], interpreter + ['-B'] + sys.argv)
    print('skipped: %s' % error)
    sys.exit(77)

TOOL = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else ''
SCRIPT = os.path.join(here, '..', 'collections', 'ansible_collections', 'tarnwick', 'fleet', 'roles', 'tarnwick',
                      'files', 'backup.sh')
SECRET = 'token = 5c1e-secret\n'


class Task(object):
    def __init__(self, args, check_mode=False):
        self.args, self.check_mode, self.async_val, self.action = args, check_mode, 0, 'tarnwick_backup'


class Action(ActionModule):
    def _find_needle(self, dirname, needle):
        return SCRIPT


class Backup(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.dir)
        home = os.path.join(self.dir, 'home')
        os.mkdir(home)
        environ = dict(os.environ)
        self.addCleanup(os.environ.update, environ)
        os.environ['HOME'] = home
        self.private = os.path.join(home, '.ansible', 'tmp')
        self.workdir = os.path.join(self.dir, 'state')
        os.mkdir(self.workdir)
        secret = os.path.join(self.dir, 'secret.conf')
        with open(secret, 'w') as stream:
            stream.write(SECRET)
        self.node = socket.gethostname()
        with open(os.path.join(self.workdir, self.node + '.yaml'), 'w') as stream:
            stream.write('storage:\n  files:\n    - path: %s\n' % secret)
        self.backups = os.path.join(self.dir, 'backups')

    def run_action(self, check_mode=False, fetched=None):
        """Runs the action; fetched(path) may change what the transfer brought before the check."""
        connection = connection_loader.get('local', PlayContext(), io.StringIO())
        if fetched:
            fetch = connection.fetch_file

            def fetch_file(in_path, out_path):
                fetch(in_path, out_path)
                fetched(out_path)
            connection.fetch_file = fetch_file
        task = Task({'tool': TOOL, 'workdir': self.workdir, 'source': self.node + '.yaml', 'backups': self.backups},
                    check_mode)
        action = Action(task, connection, PlayContext(), DataLoader(), None, None)
        return action.run(task_vars={'inventory_hostname': 'web1'})

    def dated(self):
        names = [name for name in os.listdir(self.workdir) if name != self.node + '.yaml']
        self.assertEqual(len(names), 1, names)
        return names[0]

    def assert_no_private_folder(self):
        self.assertEqual(os.listdir(self.private), [])

    def test_stores_the_dated_document_whole_and_private(self):
        result = self.run_action()
        self.assertFalse(result.get('failed'), result)
        self.assertTrue(result['changed'])
        dated = self.dated()
        with open(os.path.join(self.workdir, dated), 'rb') as stream:
            on_host = stream.read()
        self.assertIn(b'5c1e-secret', on_host)
        folder = os.path.join(self.backups, 'web1')
        self.assertEqual(os.listdir(folder), [dated])
        with open(os.path.join(folder, dated), 'rb') as stream:
            self.assertEqual(stream.read(), on_host)
        modes = [stat.S_IMODE(os.stat(path).st_mode) for path in (self.backups, folder, os.path.join(folder, dated))]
        self.assertEqual(modes, [0o700, 0o700, 0o600])
        self.assertEqual(result['dated'], dated)
        self.assertNotIn('5c1e-secret', repr(result))
        self.assert_no_private_folder()

    def test_refuses_a_copy_that_does_not_match_the_hosts_digest(self):
        def corrupt(path):
            with open(path, 'r+b') as stream:
                stream.seek(-1, os.SEEK_END)
                stream.write(b'\0')
        result = self.run_action(fetched=corrupt)
        self.assertTrue(result.get('failed'), result)
        self.assertIn('SHA-256', result['msg'])
        self.assertEqual(os.listdir(os.path.join(self.backups, 'web1')), [])
        self.assert_no_private_folder()

    def test_a_failed_backup_fails_with_the_tools_last_entry(self):
        with open(os.path.join(self.workdir, self.node + '.yaml'), 'w') as stream:
            stream.write('storage: 5\n')
        result = self.run_action()
        self.assertEqual((result.get('failed'), result.get('changed')), (True, False), result)
        self.assertRegex(result['msg'], r'^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d Error loading YAML file: .*\n.*StorageSection')
        self.assertFalse(os.path.exists(self.backups))
        self.assert_no_private_folder()

    def test_check_mode_runs_no_backup(self):
        with self.assertRaises(AnsibleActionSkip):
            self.run_action(check_mode=True)
        self.assertEqual(os.listdir(self.workdir), [self.node + '.yaml'])


if __name__ == '__main__':
    if not TOOL:
        sys.exit('usage: backup_action_test.py TARNWICK_BINARY')
    unittest.main()
