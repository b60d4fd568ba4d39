"""scripts/bench-check on stand-in benchmark executables in a build folder of the test's own: what
fails an executable, and that the failure names the benchmark.

    bench_check_test.py [unittest options]"""
import os
import shutil
import stat
import subprocess
import tempfile
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), '..', '..'))

GOOD = '{"name": "BM_Fine", "real_time": 1}'
# What Google Benchmark writes for a benchmark that called SkipWithError.
ERROR = '{"name": "BM_Lost/100", "error_occurred": true, "error_message": "arrived 99 of 100"}'


def report(*entries):
    return '{"context": {}, "benchmarks": [%s]}' % ', '.join(entries)


class BenchCheck(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix='zv-bench-check-')

    def tearDown(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def check(self, body):
        """bench-check's exit code and standard output over one stand-in executable running the body."""
        exe = os.path.join(self.folder, 'bench_standin')
        with open(exe, 'w') as f:
            f.write('#!/bin/sh\n' + body + '\n')
        os.chmod(exe, stat.S_IRWXU)
        run = subprocess.run([os.path.join(ROOT, 'scripts', 'bench-check'), '--build', self.folder, '-j', '1'],
                             capture_output=True, text=True, timeout=120)
        return run.returncode, run.stdout

    def test_what_fails_an_executable(self):
        cases = [
            ('a clean report', "cat <<'X'\n%s\nX" % report(GOOD), 0, 'ok    bench_standin'),
            ('a benchmark that reported an error', "cat <<'X'\n%s\nX" % report(GOOD, ERROR), 1,
             'error in BM_Lost/100: arrived 99 of 100'),
            ('output that is no JSON', 'echo "BM_Fine 1 ns"', 1, 'standard output is not JSON'),
            ('a non-zero exit', "cat <<'X'\n%s\nX\nexit 3" % report(GOOD), 1, 'exit 3'),
            ('a report of no benchmark', "cat <<'X'\n%s\nX" % report(), 1, 'ran no benchmark'),
            ('a report without benchmarks', "echo '{\"context\": {}}'", 1, 'ran no benchmark'),
            ('a file left behind', "touch left; cat <<'X'\n%s\nX" % report(GOOD), 1, 'left behind: cwd/left'),
        ]
        for what, body, rc, says in cases:
            with self.subTest(what):
                got_rc, out = self.check(body)
                self.assertEqual(got_rc, rc, out)
                self.assertIn(says, out)


if __name__ == '__main__':
    unittest.main()
