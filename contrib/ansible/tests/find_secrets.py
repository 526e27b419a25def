"""Searches files for secrets, plain and decoded (each base64 token of 16 characters or more,
and gzip inside one), as a reader of a log or a process list would find them.

    python3 find_secrets.py FILE... -- SECRET...

Prints where each secret was found; exits 1 when any was, 0 when none was."""

import base64
import binascii
import gzip
import re
import sys

split = sys.argv.index('--')
files, secrets = sys.argv[1:split], [s.encode() for s in sys.argv[split + 1:]]
found = []
for name in files:
    with open(name, 'rb') as stream:
        data = stream.read()
    texts = [('plain', data)]
    for token in set(re.findall(rb'[A-Za-z0-9+/]{16,}={0,2}', data)):
        try:
            decoded = base64.b64decode(token + b'=' * (-len(token) % 4))
        except (binascii.Error, ValueError):
            continue
        texts.append(('base64', decoded))
        if decoded[:2] == b'\x1f\x8b':
            try:
                texts.append(('gzip', gzip.decompress(decoded)))
            except (OSError, EOFError):
                pass
    for how, text in texts:
        found += ['%s (%s) in %s' % (s.decode(), how, name) for s in secrets if s in text]
print('\n'.join(found))
sys.exit(1 if found else 0)
