"""Runs tarnwick on a host with its document, which travels as a file.

The document (a control-node path; a vault-encrypted one is decrypted there) goes through the
connection's file transfer into a private folder (0700) that the login makes below its
~/.ansible/tmp; the role's files/run.sh runs the tool on it and removes the folder. Three
round trips: the folder made, the document put, the script run. Where Ansible pipelines
modules to the host (its `pipelining` setting, on a connection that can, with a become method
that allows it), the document travels as a pipelined module does, on the standard input of
the one command that runs the script, which writes it into a private folder of its own and
removes it: one round trip. Either way no command line holds a byte of the document, and the
host needs no Python. The result holds the host as the fleet's filters read it
(tarnwick.fleet.tarnwick_host): status, plan, log, version, whether it changed or failed and
why, and when the run began. The plan holds the diffs of files, so a result that holds one is
never shown (as no_log would), while a host that could not be reached shows Ansible's own
reason.

Before it reaches the host it checks the host's settings against the role's argument spec for
its entry point (meta/argument_specs.yml), as Ansible's own check of a role does, but without
a task of its own on every host: a host whose settings do not match fails with why."""

import datetime
import os

import yaml
from ansible.errors import AnsibleError
from ansible.module_utils.common.arg_spec import ArgumentSpecValidator
from ansible.module_utils.common.text.converters import to_text
from ansible.plugins.action import ActionBase
from ansible_collections.tarnwick.fleet.plugins.filter.tarnwick import tarnwick_host
from ansible_collections.tarnwick.fleet.plugins.module_utils.tarnwick_folder import make_folder, remove_folder

DOCUMENT = 'document.yaml'
# The role's settings for each of its entry points, and the entry point of each mode.
SPECS = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir,
                     'roles', 'tarnwick', 'meta', 'argument_specs.yml')
ENTRY_POINTS = {'compare': 'compare', 'plan': 'preview', 'apply': 'apply'}


class ActionModule(ActionBase):
    TRANSFERS_FILES = False
    _VALID_ARGS = frozenset(('tool', 'mode', 'document'))

    def run(self, tmp=None, task_vars=None):
        began = datetime.datetime.now().astimezone().isoformat(timespec='seconds')
        result = super(ActionModule, self).run(tmp, task_vars)
        del tmp
        args = self._task.args
        mode = args.get('mode')
        if mode not in ('compare', 'plan', 'apply'):
            return dict(result, failed=True, msg='mode must be compare, plan or apply')
        name = task_vars.get('inventory_hostname', '')
        document = os.path.abspath(os.path.expanduser(to_text(args.get('document', ''))))
        problem = self._settings(ENTRY_POINTS[mode], task_vars)
        if problem:
            run = {'failed': True, 'msg': problem}
        else:
            try:
                local = self._loader.get_real_file(document, decrypt=True)
            except AnsibleError as error:
                run = {'failed': True, 'msg': 'the document %s: %s' % (document, error)}
            else:
                try:
                    run = self._run(local, mode, args.get('tool', 'tarnwick'))
                finally:
                    self._loader.cleanup_tmp_file(local)
        host = tarnwick_host(name, run, mode, document=document)
        host['began'] = began
        result.update(changed=host['changed'], tarnwick=host)
        if host['output']:
            result['_ansible_no_log'] = True
        return result

    def _settings(self, entry_point, task_vars):
        """Why the host's settings do not match the role's argument spec for the entry point,
        or '' where they do."""
        with open(SPECS, encoding='utf-8') as source:
            # libyaml's parser where PyYAML has it: every host's worker reads the file anew.
            specs = yaml.load(source, Loader=getattr(yaml, 'CSafeLoader', yaml.SafeLoader))
        spec = specs['argument_specs'][entry_point].get('options', {})
        given = self._templar.template({key: task_vars[key] for key in spec if key in task_vars})
        errors = ArgumentSpecValidator(spec).validate(given, validate_role_argument_spec=True).error_messages
        return 'Validation of arguments failed:\n' + '\n'.join(errors) if errors else ''

    def _run(self, local, mode, tool):
        shell = self._connection._shell
        with open(self._find_needle('files', 'run.sh'), encoding='utf-8') as script:
            text = script.read()

        def command(folder):
            return ' '.join(shell.quote(word) for word in (
                'sh', '-c', text, 'tarnwick', tool, 'apply' if mode == 'apply' else 'plan', folder))

        # An empty document is no standard input to the connection: it goes as a file.
        if self._is_pipelining_enabled('new') and os.path.getsize(local) > 0:
            with open(local, 'rb') as source:
                return self._low_level_execute_command(command('-'), sudoable=True, in_data=source.read())
        folder, why = make_folder(self)
        if folder is None:
            return {'failed': True, 'msg': 'no private folder for the document on the host: %s' % why}
        ran = False
        try:
            self._transfer_file(local, shell.join_path(folder, DOCUMENT))
            run = self._low_level_execute_command(command(folder), sudoable=True)
            ran = 'tarnwick-status:' in (run.get('stdout') or '')
            return run
        finally:
            # The script removes the folder, whatever it finds; where it never ran, the login
            # does.
            if not ran:
                remove_folder(self, folder)
