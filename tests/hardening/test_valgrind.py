"""Whole runs under valgrind memcheck, one in the window under a virtual X display and one in
the terminal view of a pty: no invalid read or write, no use of uninitialised values, and no
leak but those of the platform libraries, which valgrind.supp names with their owners. And
spectrel-notes over a damaged Ogg file among good ones: libsndfile's one leak for it, no more.

Usage: test_valgrind.py SPECTREL_BINARY SANITIZED(ON/OFF) SPECTREL_NOTES_BINARY
"""

import fcntl
import os
import shutil
import subprocess
import sys
import termios
import unittest

import harness
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import e2e  # noqa: E402

BINARY = None
NOTES = None
SANITIZED = False
SUPPRESSIONS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "valgrind.supp")
VALGRIND_ERROR = 99
TIMEOUT = 300


class ValgrindTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        if SANITIZED:
            raise unittest.SkipTest("valgrind cannot run a program built with the sanitizers")
        if not shutil.which("valgrind"):
            raise unittest.SkipTest("no valgrind")
        cls.dir, cls.wave = harness.tone_in_temporary_directory(cls)

    def valgrind(self, log, program=None, args=None):
        return ["valgrind", "--tool=memcheck", "--error-exitcode=%d" % VALGRIND_ERROR,
                "--leak-check=full", "--show-leak-kinds=definite,indirect,possible",
                "--errors-for-leak-kinds=definite,indirect,possible", "--track-origins=yes",
                "--suppressions=" + SUPPRESSIONS, "--gen-suppressions=all",
                "--log-file=" + log, program or BINARY, *(args or [self.wave, "1o"])]

    def assert_clean(self, returncode, log):
        with open(log, errors="replace") as f:
            report = f.read()
        self.assertNotEqual(returncode, VALGRIND_ERROR, report)
        self.assertEqual(returncode, 0, report)
        self.assertIn("ERROR SUMMARY: 0 errors", report)

    def test_notes_over_a_damaged_ogg_file_leaks_libsndfiles_setup_once(self):
        if not shutil.which("sox"):
            self.skipTest("no sox to make the Ogg file")
        ogg = os.path.join(self.dir, "whole.ogg")
        subprocess.run(["sox", "-n", "-r", "44100", "-c", "1", ogg, "synth", "2", "sine", "440"],
                       check=True, capture_output=True)
        damaged = os.path.join(self.dir, "damaged.ogg")
        with open(ogg, "rb") as whole, open(damaged, "wb") as cut:
            data = whole.read()
            cut.write(data[:len(data) // 4])
        log = os.path.join(self.dir, "notes.log")
        result = harness.run(self.valgrind(log, NOTES, [self.wave, damaged, ogg]),
                             timeout=TIMEOUT)
        with open(log, errors="replace") as f:
            report = f.read()
        self.assertNotEqual(result.returncode, VALGRIND_ERROR, report)
        self.assertEqual(result.returncode, 2, result.stderr)  # the damaged file failed
        self.assertIn(b"damaged.ogg: Supported file format but file is malformed.",
                      result.stderr)
        self.assertIn("ERROR SUMMARY: 0 errors", report)
        # One open of the damaged file, one setup left behind (two opens left two).
        self.assertRegex(report, r"suppressed: [\d,]+ bytes in 1 blocks")

    def test_window_run(self):
        xvfb = harness.started_xvfb(self.addCleanup)
        log = os.path.join(self.dir, "window.log")
        result = harness.run(self.valgrind(log), input=b"x", timeout=TIMEOUT,
                             env=e2e.clean_env(xvfb.display))
        self.assert_clean(result.returncode, log)
        self.assertEqual(harness.after_banner(self, result.stdout), b"")

    def test_terminal_run(self):
        master, slave = os.openpty()
        self.addCleanup(os.close, master)
        log = os.path.join(self.dir, "terminal.log")

        def become_controlling_terminal():
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)

        process = subprocess.Popen(self.valgrind(log), stdin=slave, stdout=slave, stderr=slave,
                                   env=e2e.clean_env(TERM="xterm-256color"),
                                   start_new_session=True, preexec_fn=become_controlling_terminal)
        os.close(slave)
        self.addCleanup(lambda: process.poll() is None and (process.kill(), process.wait()))
        output = b""
        key_sent = False
        for chunk in e2e.pty_chunks(master, TIMEOUT, 1.0, lambda: process.poll() is None):
            output += chunk
            if not chunk and not key_sent and b"\x1b[?1049h" in output:
                os.write(master, b"x")  # the picture is up and the output has gone quiet
                key_sent = True
        process.wait(TIMEOUT)
        self.assertTrue(key_sent, output[-400:])
        self.assert_clean(process.returncode, log)


if __name__ == "__main__":
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    NOTES = os.path.abspath(sys.argv.pop(3))
    SANITIZED = sys.argv.pop(2).upper() in ("ON", "1", "TRUE", "YES")
    BINARY = os.path.abspath(sys.argv.pop(1))
    unittest.main()
