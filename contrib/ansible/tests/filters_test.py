"""The filters of filter_plugins/tarnwick.py on the texts that the hosts hand back: how a run
ended, and the files of a comparison report with their line counts. Run by check.sh."""

import base64
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'filter_plugins'))
import tarnwick  # noqa: E402


def framed(status, log, output='', changed='no'):
    """What templates/run.sh.j2 prints last, as a pseudo-terminal hands it over."""
    b64 = lambda text: base64.b64encode(text.encode()).decode()
    return ('\r\ntarnwick-status: %s\r\ntarnwick-changed: %s\r\ntarnwick-output: %s\r\n'
            'tarnwick-log: %s\r\n' % (status, changed, b64(output), b64(log)))


class Result(unittest.TestCase):
    def test_runs(self):
        log = '2026/12/16 06:00:00 Comparing system with: d.yaml\n2026/12/16 06:00:00 Error x\n'
        usage = 'flag provided but not defined: -dry-run\nUsage of tarnwick:\n  -apply\n'
        cases = [
            # stdout, mode, failed, changed, message
            (framed(0, log, '--- system: /a\n'), 'compare', False, False, ''),
            (framed(1, log), 'compare', True, False, '2026/12/16 06:00:00 Error x'),
            (framed(3, log, 'plan', 'yes'), 'plan', False, True, ''),
            (framed(3, log, 'plan', 'yes'), 'apply', True, True, '2026/12/16 06:00:00 Error x'),
            (framed(2, usage), 'plan', True, False, 'flag provided but not defined: -dry-run'),
            (framed(1, ''), 'apply', True, False, 'tarnwick ended with status 1'),
            ('sudo: a password is required\r\n', 'apply', True, False, 'sudo: a password is required'),
            ('tarnwick-status: \r\n', 'compare', True, False, 'the script on the host ended before tarnwick ran'),
        ]
        for stdout, mode, failed, changed, message in cases:
            with self.subTest(stdout=stdout, mode=mode):
                result = tarnwick.tarnwick_result(stdout, mode)
                self.assertEqual((result['failed'], result['changed'], result['message']),
                                 (failed, changed, message))

    def test_output_comes_back_byte_for_byte(self):
        text = 'a\r\nb\x00\n\xe9\n'
        self.assertEqual(tarnwick.tarnwick_result(framed(0, '', text), 'compare')['output'], text)


class Files(unittest.TestCase):
    def test_reports(self):
        cases = [
            # A changed line, an added last line without a line feed.
            ('--- system: /a\n+++ yaml: /a\n@@ -1,3 +1,4 @@\n a\n-b\n+B\n c\n+d\n'
             '\\ No newline at end of file\n', [('/a', 2, 1)]),
            # A file missing on the host (old count 0, not written), then one emptied.
            ('--- system: /new\n+++ yaml: /new\n@@ -1 +1,2 @@\n+x\n+y\n'
             '--- system: /old\n+++ yaml: /old\n@@ -1,2 +1 @@\n-a\n-b\n', [('/new', 2, 0), ('/old', 0, 2)]),
            # Lines that read like the header of a next file, inside a hunk: the removed line
            # "-- system: /b" and the added line "++ yaml: /b".
            ('--- system: /a\n+++ yaml: /a\n@@ -1 +1 @@\n--- system: /b\n+++ yaml: /b\n'
             '--- system: /b\n+++ yaml: /b\n@@ -1 +1 @@\n-x\n+y\n', [('/a', 1, 1), ('/b', 1, 1)]),
            # Two hunks of one file.
            ('--- system: /a\n+++ yaml: /a\n@@ -1,4 +1,4 @@\n-1\n+one\n 2\n 3\n 4\n'
             '@@ -12,3 +12,2 @@\n 12\n-13\n 14\n', [('/a', 1, 2)]),
            ('', []),
        ]
        for report, files in cases:
            with self.subTest(report=report):
                self.assertEqual([(f['path'], f['added'], f['removed'])
                                  for f in tarnwick.tarnwick_files(report)], files)


if __name__ == '__main__':
    unittest.main()
