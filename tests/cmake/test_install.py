"""`cmake --install --prefix` as a user runs it, without a package: the programs, their manual
pages, README and example in the prefix, one version in the banner, the companions' --version
and the manual pages, and nothing that only the Debian package needs (its changelog, lintian's
overrides).

Usage: test_install.py BUILD_DIR [unittest options]
"""

import gzip
import os
import re
import subprocess
import sys
import tempfile
import unittest

BUILD = None


class Install(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        cls.prefix = cls.folder.name
        subprocess.run(["cmake", "--install", BUILD, "--prefix", cls.prefix, "--strip"],
                       check=True, capture_output=True)

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def run_program(self, *args):
        return subprocess.run([os.path.join(self.prefix, "bin", args[0]), *args[1:]],
                              capture_output=True, stdin=subprocess.DEVNULL, timeout=60,
                              env={**os.environ, "LC_ALL": "C.UTF-8"})

    def test_documents_and_example_but_nothing_of_the_package(self):
        doc = os.path.join(self.prefix, "share", "doc", "spectrel")
        for name in ("README.md", "copyright", "examples/chord.wav"):
            self.assertTrue(os.path.isfile(os.path.join(doc, name)), name)
        self.assertFalse(os.path.exists(os.path.join(doc, "changelog.Debian.gz")))
        self.assertFalse(os.path.exists(os.path.join(self.prefix, "share", "lintian")))
        shown = self.run_program("spectrel-notes", os.path.join(doc, "examples", "chord.wav"))
        self.assertEqual(shown.returncode, 0, shown.stderr)
        self.assertIn(b"chord: C\n", shown.stdout)

    def test_one_version_in_banner_companions_and_manual_pages(self):
        banner = self.run_program("spectrel").stdout.split(b"\n", 1)[0].decode()
        match = re.fullmatch(r"Spectrel Version (\S+) for DOS/V", banner)
        self.assertIsNotNone(match, banner)
        version = match[1]
        for program in ("spectrel-notes", "spectrel-live"):
            self.assertEqual(self.run_program(program, "--version").stdout.decode(),
                             f"{program} {version}\n")
        for page in ("spectrel", "spectrel-notes", "spectrel-live"):
            path = os.path.join(self.prefix, "share", "man", "man1", page + ".1.gz")
            with gzip.open(path, "rt") as text:
                self.assertRegex(text.readline(),
                                 rf'^\.TH \S+ 1 "\d+" "Spectrel {re.escape(version)}" ', page)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    BUILD = os.path.abspath(sys.argv.pop(1))
    unittest.main(argv=sys.argv[:1], verbosity=2)
