"""Backs up a host and brings its dated document back to the control node through the
connection's file transfer, byte for byte, without Python on the host.

Four round trips: the login makes a private folder (0700) below its ~/.ansible/tmp; the
role's files/backup.sh runs the backup in the state directory (as root where the play
becomes root) and copies the dated document into the folder for the login, with its digest;
the connection fetches the copy; the login removes the folder, whatever happened before.
On the control node the document lands in BACKUPS/HOST (folders 0700) under a temporary
name, readable by its owner only, is checked against the host's digest and renamed to the
dated name. No command line, result or log line holds a byte of the document: the result
holds the dated name, where it was stored, its digest and the tool's log. A backup that fails
fails the host with the tool's whole last log entry."""

import hashlib
import os
import tempfile

from ansible.module_utils.common.text.converters import to_text
from ansible.plugins.action import ActionBase
from ansible_collections.tarnwick.fleet.plugins.filter.tarnwick import _fields, tarnwick_last_entry
from ansible_collections.tarnwick.fleet.plugins.module_utils.tarnwick_folder import make_folder, remove_folder

COPY = 'document.yaml'


def _folder(path):
    """Makes a folder on the control node where it is missing, and leaves it 0700."""
    try:
        os.mkdir(path, 0o700)
    except FileExistsError:
        pass
    os.chmod(path, 0o700)


def _sync(path, flags=os.O_RDONLY):
    fd = os.open(path, flags)
    try:
        os.fsync(fd)
    finally:
        os.close(fd)


def _sha256(path):
    digest = hashlib.sha256()
    with open(path, 'rb') as stream:
        for block in iter(lambda: stream.read(1 << 16), b''):
            digest.update(block)
    return digest.hexdigest()


class ActionModule(ActionBase):
    TRANSFERS_FILES = False
    _VALID_ARGS = frozenset(('tool', 'workdir', 'source', 'backups'))

    def __init__(self, *args, **kwargs):
        super(ActionModule, self).__init__(*args, **kwargs)
        # A backup writes a document on the host: check mode skips it.
        self._supports_check_mode = False

    def run(self, tmp=None, task_vars=None):
        result = super(ActionModule, self).run(tmp, task_vars)
        del tmp
        args = self._task.args
        missing = [name for name in sorted(self._VALID_ARGS) if not args.get(name)]
        if missing:
            return dict(result, failed=True, msg='missing arguments: %s' % ', '.join(missing))
        folder, why = make_folder(self)
        if folder is None:
            return dict(result, failed=True, msg='no private folder for the dated document on the host: %s' % why)
        try:
            outcome = self._back_up(folder, args, task_vars.get('inventory_hostname', ''))
        finally:
            removed = remove_folder(self, folder)
        if removed.get('rc') != 0 and not outcome.get('failed'):
            outcome = dict(failed=True, changed=outcome['changed'], msg='the private folder %s is left on the host: %s'
                           % (folder, (removed.get('stderr') or '').strip() or 'rm failed'))
        return dict(result, **outcome)

    def _back_up(self, folder, args, name):
        shell = self._connection._shell
        with open(self._find_needle('files', 'backup.sh'), encoding='utf-8') as script:
            text = script.read()
        command = ' '.join(shell.quote(word) for word in (
            'sh', '-c', text, 'tarnwick', to_text(args['tool']), to_text(args['workdir']), to_text(args['source']),
            folder))
        run = self._low_level_execute_command(command, sudoable=True)
        fields = _fields(run.get('stdout') or '')
        if fields.get('status') != '0':
            why = tarnwick_last_entry(fields['log']) if 'status' in fields else (
                (run.get('stderr') or run.get('stdout') or '').strip())
            return dict(failed=True, changed=False, msg=why or 'the backup failed')
        dated, digest = fields.get('dated', ''), fields.get('digest', '')
        if not dated or not digest:
            return dict(failed=True, changed=True, msg='the dated document was not copied for the transfer: %s'
                        % ((run.get('stderr') or '').strip() or 'no digest'))
        # The name comes from the host: it names a file in the host's folder and nothing else.
        if '/' in dated or '\0' in dated or dated.startswith('.'):
            return dict(failed=True, changed=True, msg='the host named its dated document %r' % dated)
        backups = os.path.abspath(os.path.expanduser(to_text(args['backups'])))
        _folder(backups)
        _folder(os.path.join(backups, name))
        dest = os.path.join(backups, name, dated)
        fd, part = tempfile.mkstemp(prefix='.%s.' % dated, dir=os.path.dirname(dest))
        os.close(fd)
        try:
            self._connection.fetch_file(shell.join_path(folder, COPY), part)
            os.chmod(part, 0o600)
            fetched = _sha256(part)
            if fetched != digest:
                return dict(failed=True, changed=True, msg='the fetched %s has SHA-256 %s, the host\'s %s'
                            % (dated, fetched, digest))
            _sync(part)
            os.rename(part, dest)
            part = None
            _sync(os.path.dirname(dest), os.O_RDONLY | os.O_DIRECTORY)
        finally:
            if part is not None:
                try:
                    os.unlink(part)
                except FileNotFoundError:
                    pass
        return dict(changed=True, dated=dated, dest=dest, sha256=digest, log=fields['log'])
