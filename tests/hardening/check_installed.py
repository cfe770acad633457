"""The installed package, as a user meets it: `spectrel` found on the PATH in /usr/bin, its
manual page, copyright and changelog in place, the package's version the banner's, and a run on
the bundled example under a virtual X display, ended by a key on standard input. Run by CI after
`dpkg -i`, not by ctest.

Usage: check_installed.py EXAMPLE_WAVE
"""

import glob
import os
import re
import shutil
import subprocess
import sys
import unittest

import harness
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import e2e  # noqa: E402

EXAMPLE = None


class InstalledPackageTest(unittest.TestCase):

    def test_program_and_manual_page_are_installed(self):
        self.assertEqual(shutil.which("spectrel"), "/usr/bin/spectrel")
        for path in ("/usr/share/man/man1/spectrel.1.gz", "/usr/share/doc/spectrel/copyright",
                     "/usr/share/doc/spectrel/changelog.Debian.gz"):
            self.assertTrue(os.path.isfile(path), path)
        # The window module, in the package's directory under the architecture's libraries.
        self.assertEqual(len(glob.glob("/usr/lib/*/spectrel/spectrel-window.so")), 1)

    def test_package_version_is_the_banners_with_a_revision(self):
        package_version = subprocess.run(
            ["dpkg-query", "-W", "-f=${Version}", "spectrel"], capture_output=True, check=True,
            text=True).stdout
        banner = harness.run(["spectrel"]).stdout.split(b"\n", 1)[0].decode()
        match = re.fullmatch(r"Spectrel Version (\S+) for DOS/V", banner)
        self.assertIsNotNone(match, banner)
        self.assertRegex(package_version, "^" + re.escape(match[1]) + "-[0-9]+$")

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
        self.assertEqual(shutil.which("spectrel-notes"), "/usr/bin/spectrel-notes")
        self.assertTrue(os.path.isfile("/usr/share/man/man1/spectrel-notes.1.gz"))
        self.assertTrue(os.path.isfile("/usr/share/locale/ja/LC_MESSAGES/spectrel.mo"))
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
    EXAMPLE = os.path.abspath(sys.argv.pop(1))
    unittest.main()
