"""The installed package, as a user meets it: `spectrel` found on the PATH in /usr/bin, its
manual pages, copyright, changelog, README and example in place, one version in the package,
the banner, the companions and the manual pages, and a run on the installed example under a
virtual X display, ended by a key on standard input. Run by CI after `dpkg --root ROOT -i`
(ROOT stands for /), not by ctest.

Usage: check_installed.py ROOT
"""

import glob
import gzip
import os
import re
import shutil
import subprocess
import sys
import unittest

import harness
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import e2e  # noqa: E402

ROOT = EXAMPLE = None


def installed(path):
    return ROOT + path


def manual_page_version(page):
    with gzip.open(installed(f"/usr/share/man/man1/{page}.1.gz"), "rt") as text:
        match = re.match(r'\.TH \S+ 1 "\d+" "Spectrel (\S+)"', text.readline())
    return match and match[1]


class InstalledPackageTest(unittest.TestCase):

    def test_program_and_manual_page_are_installed(self):
        self.assertEqual(shutil.which("spectrel"), installed("/usr/bin/spectrel"))
        for path in ("/usr/share/man/man1/spectrel.1.gz", "/usr/share/doc/spectrel/copyright",
                     "/usr/share/doc/spectrel/changelog.Debian.gz",
                     "/usr/share/doc/spectrel/README.md",
                     "/usr/share/doc/spectrel/examples/chord.wav"):
            self.assertTrue(os.path.isfile(installed(path)), path)
        # The window module, in the package's directory under the architecture's libraries.
        self.assertEqual(len(glob.glob(installed("/usr/lib/*/spectrel/spectrel-window.so"))), 1)

    def test_one_version_everywhere(self):
        package_version = subprocess.run(
            ["dpkg-query", "--root", ROOT, "-W", "-f=${Version}", "spectrel"],
            capture_output=True, check=True, text=True).stdout
        banner = harness.run(["spectrel"]).stdout.split(b"\n", 1)[0].decode()
        match = re.fullmatch(r"Spectrel Version (\S+) for DOS/V", banner)
        self.assertIsNotNone(match, banner)
        version = match[1]
        self.assertRegex(package_version, "^" + re.escape(version) + "-[0-9]+$")
        for program in ("spectrel-notes", "spectrel-live"):
            self.assertEqual(harness.run([program, "--version"]).stdout.decode(),
                             f"{program} {version}\n")
        for page in ("spectrel", "spectrel-notes", "spectrel-live"):
            self.assertEqual(manual_page_version(page), version, page)

    def test_example_is_shown_and_ends_on_the_key(self):
        xvfb = e2e.Xvfb()
        self.assertTrue(xvfb.start(), "Xvfb did not start")
        self.addCleanup(xvfb.stop)
        result = harness.run(["spectrel", EXAMPLE, "1o"], input=b"x",
                             env=e2e.clean_env(xvfb.display))
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(harness.after_banner(self, result.stdout), b"")
        self.assertEqual(result.stderr, b"")

    def test_spectrel_notes_with_its_manual_page_catalogue_and_window(self):
        self.assertEqual(shutil.which("spectrel-notes"), installed("/usr/bin/spectrel-notes"))
        self.assertTrue(os.path.isfile(installed("/usr/share/man/man1/spectrel-notes.1.gz")))
        self.assertTrue(os.path.isfile(installed("/usr/share/locale/ja/LC_MESSAGES/spectrel.mo")))
        xvfb = e2e.Xvfb()
        self.assertTrue(xvfb.start(), "Xvfb did not start")
        self.addCleanup(xvfb.stop)
        result = harness.run(["spectrel-notes", "--show", EXAMPLE], input=b"x",
                             env=e2e.clean_env(xvfb.display))
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        self.assertIn(b"chord: C\n", result.stdout)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    ROOT = os.path.abspath(sys.argv.pop(1))
    EXAMPLE = installed("/usr/share/doc/spectrel/examples/chord.wav")
    os.environ["PATH"] = installed("/usr/bin") + os.pathsep + os.environ["PATH"]
    unittest.main()
