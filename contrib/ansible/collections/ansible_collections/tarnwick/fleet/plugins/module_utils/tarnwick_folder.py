"""The run's private folder on a host, through which a document travels as a file by the
connection's file transfer: made by the login (the umask makes it 0700) below its
~/.ansible/tmp, which the transfer, running as the login, may read and write, and removed by
the login. Neither needs Python on the host."""

MAKE = 'umask 077 && mkdir -p "$HOME/.ansible/tmp" && mktemp -d "$HOME/.ansible/tmp/tarnwick-XXXXXXXX"'


def make_folder(action):
    """Makes the folder through the action's connection: (its path, None), or (None, why not)."""
    made = action._low_level_execute_command(MAKE, sudoable=False)
    folder = (made.get('stdout') or '').strip().split('\n')[-1].strip()
    if made.get('rc') != 0 or not folder.startswith('/'):
        return None, (made.get('stderr') or made.get('stdout') or '').strip() or 'mktemp failed'
    return folder, None


def remove_folder(action, folder):
    """Removes the folder and all in it, as the login that made it; the command's result."""
    return action._low_level_execute_command(action._connection._shell.remove(folder, recurse=True), sudoable=False)
