"""Runs tarnwick on a host with its document, which travels as a file.

The document (a control-node path; a vault-encrypted one is decrypted there) goes through the
connection's file transfer into a private folder that Ansible makes on the host, the role's
files/run.sh runs the tool on it and removes the folder; no command line holds a byte of the
document, and the host needs no Python. The result holds the host as the fleet's filters read
it (tarnwick.fleet.tarnwick_host): status, plan, log, version, whether it changed or failed and
why. The plan holds the diffs of files, so a result that holds one is never shown (as no_log
would), while a host that could not be reached shows Ansible's own reason."""

import os

from ansible.errors import AnsibleError
from ansible.module_utils.common.text.converters import to_text
from ansible.plugins.action import ActionBase
from ansible_collections.tarnwick.fleet.plugins.filter.tarnwick import tarnwick_host

DOCUMENT = 'document.yaml'


class ActionModule(ActionBase):
    TRANSFERS_FILES = True
    _VALID_ARGS = frozenset(('tool', 'mode', 'document'))

    def run(self, tmp=None, task_vars=None):
        result = super(ActionModule, self).run(tmp, task_vars)
        del tmp
        args = self._task.args
        mode = args.get('mode')
        if mode not in ('compare', 'plan', 'apply'):
            return dict(result, failed=True, msg='mode must be compare, plan or apply')
        name = task_vars.get('inventory_hostname', '')
        document = os.path.abspath(os.path.expanduser(to_text(args.get('document', ''))))
        try:
            local = self._loader.get_real_file(document, decrypt=True)
        except AnsibleError as error:
            host = tarnwick_host(name, {'failed': True, 'msg': 'the document %s: %s' % (document, error)},
                                 mode, document=document)
            return dict(result, changed=False, tarnwick=host)
        try:
            with open(self._find_needle('files', 'run.sh'), encoding='utf-8') as script:
                text = script.read()
            folder = self._connection._shell.tmpdir
            self._transfer_file(local, self._connection._shell.join_path(folder, DOCUMENT))
            self._fixup_perms2((folder, self._connection._shell.join_path(folder, DOCUMENT)), execute=False)
            command = ' '.join(self._connection._shell.quote(word) for word in (
                'sh', '-c', text, 'tarnwick', args.get('tool', 'tarnwick'),
                'apply' if mode == 'apply' else 'plan', folder))
            run = self._low_level_execute_command(command, sudoable=True)
        finally:
            self._loader.cleanup_tmp_file(local)
        # The script removed the folder, whatever it found; where it never ran, Ansible's
        # clean-up at the end of the task removes it.
        if 'tarnwick-status:' in run.get('stdout', ''):
            self._connection._shell.tmpdir = None
        host = tarnwick_host(name, run, mode, document=document)
        result.update(changed=host['changed'], tarnwick=host)
        if host['output']:
            result['_ansible_no_log'] = True
        return result
