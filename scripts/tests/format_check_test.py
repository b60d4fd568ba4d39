"""scripts/format-check on a repository of the test's own: a formatted tree passes, a file the tree's
.clang-format would change fails the check and is named, and --fix formats it.

    format_check_test.py [unittest options]"""
import os
import shutil
import subprocess
import tempfile
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), '..', '..'))

FORMATTED = 'int twice(int x) {\n    int y = 2 * x;\n    return y;\n}\n'
UNFORMATTED = 'int twice(int x)\n{\n  int y = 2*x;\n  return y;\n}\n'


class FormatCheck(unittest.TestCase):
    def setUp(self):
        self.repo = tempfile.mkdtemp(prefix='zv-format-check-')
        os.makedirs(os.path.join(self.repo, 'scripts'))
        os.makedirs(os.path.join(self.repo, 'lib'))
        shutil.copy(os.path.join(ROOT, 'scripts', 'format-check'), os.path.join(self.repo, 'scripts'))
        shutil.copy(os.path.join(ROOT, '.clang-format'), self.repo)
        subprocess.run(['git', 'init', '-q', self.repo], check=True)

    def tearDown(self):
        shutil.rmtree(self.repo, ignore_errors=True)

    def write(self, name, text):
        with open(os.path.join(self.repo, name), 'w') as f:
            f.write(text)
        subprocess.run(['git', '-C', self.repo, 'add', name], check=True)

    def run_check(self, *args):
        run = subprocess.run([os.path.join(self.repo, 'scripts', 'format-check'), *args], capture_output=True,
                             text=True, timeout=120)
        return run.returncode, run.stdout + run.stderr

    def test_an_unformatted_file_fails_and_is_named(self):
        self.write('lib/good.cpp', FORMATTED)
        self.write('lib/bad.h', UNFORMATTED)
        rc, out = self.run_check()
        self.assertEqual(rc, 1, out)
        self.assertIn('lib/bad.h', out)
        self.assertNotIn('lib/good.cpp', out)
        rc, out = self.run_check('--fix')
        self.assertEqual(rc, 0, out)
        with open(os.path.join(self.repo, 'lib', 'bad.h')) as f:
            self.assertEqual(f.read(), FORMATTED)
        rc, out = self.run_check()
        self.assertEqual(rc, 0, out)
        self.assertIn('2 files formatted', out)


if __name__ == '__main__':
    unittest.main()
