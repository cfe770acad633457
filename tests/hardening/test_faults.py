"""Faults during a run: memory short at each allocation, standard input closed or at its end
(the window still waits for its key), standard output a closed pipe or a full device, the X
server killed and the terminal hung up while the picture waits for its key. Each run must end
promptly with its message and exit code, and a terminal must be left as it was.

Usage: test_faults.py SPECTREL_BINARY FAILMALLOC_LIBRARY SANITIZED(ON/OFF)
"""

import fcntl
import os
import shutil
import signal
import subprocess
import sys
import termios
import time
import unittest

import harness
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import e2e  # noqa: E402

BINARY = None
FAILMALLOC = None
SANITIZED = False

ENTER_ALTERNATE_SCREEN = b"\x1b[?1049h"
LEAVE_ALTERNATE_SCREEN = b"\x1b[?1049l"
SHOW_CURSOR = b"\x1b[?25h"


class MemoryShortTest(unittest.TestCase):
    """The allocation-failure shim fails one request; the program must end with its message."""

    @classmethod
    def setUpClass(cls):
        if SANITIZED:
            raise unittest.SkipTest("the sanitizers' allocator cannot be preloaded over")
        cls.dir, cls.wave = harness.tone_in_temporary_directory(cls)

    def run_failing(self, args, size, nth=0):
        env = e2e.clean_env(LD_PRELOAD=FAILMALLOC, FAILMALLOC_SIZE=str(size),
                                FAILMALLOC_NTH=str(nth))
        return harness.run([BINARY, *args], env=env)

    def test_arrays_short_give_message_3_before_the_arguments_are_read(self):
        x_bytes, y_bytes, amp_bytes = harness.ARRAY_BYTES
        cases = [
            ("x", x_bytes, 1),
            ("y", y_bytes, 2),
            ("amp", amp_bytes, 1),
        ]
        for array, size, nth in cases:
            for args in ([], [self.wave, "1o"], [self.wave, "9o"], ["a", "b", "c", "d", "e"]):
                with self.subTest(array=array, args=args):
                    result = self.run_failing(args, size, nth)
                    self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                    self.assertEqual(harness.after_banner(self, result.stdout),
                                     harness.error_output(3, usage=False))
                    self.assertEqual(result.stderr, b"")

    def test_tables_short_give_the_transform_message_and_no_banner(self):
        cases = [
            ("sine table", harness.SINE_TABLE_BYTES, 0),
            # The bit-reversal table has the size of amp, allocated before it.
            ("bit-reversal table", harness.BITREV_TABLE_BYTES, 2),
        ]
        for table, size, nth in cases:
            with self.subTest(table):
                result = self.run_failing([self.wave, "1o"], size, nth)
                self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                self.assertEqual(result.stdout, b"")
                self.assertEqual(result.stderr, harness.TABLE_MEMORY_MESSAGE)


class StreamsTest(unittest.TestCase):
    """Standard input and output in states a user can leave them in."""

    @classmethod
    def setUpClass(cls):
        cls.dir, cls.wave = harness.tone_in_temporary_directory(cls)
        cls.xvfb = harness.started_xvfb(cls.addClassCleanup)

    def test_standard_input_closed_or_at_its_end_leaves_the_window_to_end_the_wait(self):
        # As launchers and nohup start programs: the picture stays until its window has a key.
        if not shutil.which("xdotool"):
            self.skipTest("no xdotool to find the window and press its key")
        env = e2e.clean_env(self.xvfb.display)
        for name, kwargs in (("closed", dict(stdin=None, preexec_fn=lambda: os.close(0))),
                             ("at its end", dict(stdin=subprocess.DEVNULL))):
            with self.subTest(name):
                process = subprocess.Popen([BINARY, self.wave, "1o"], stdout=subprocess.PIPE,
                                           stderr=subprocess.PIPE, env=env,
                                           start_new_session=True, **kwargs)
                self.addCleanup(lambda: process.poll() is None and (process.kill(), process.wait()))
                window = self.xvfb.find_window(
                    process.pid, lambda: process.poll() is None or
                    "ended before its window showed: %r" % (process.communicate(),))
                time.sleep(0.3)  # the old wait ended at once, at the end of input
                self.assertIsNone(process.poll(), "the window closed at the end of input")
                subprocess.run(["xdotool", "windowfocus", "--sync", window], env=env, check=True,
                               timeout=harness.TIMEOUT)
                subprocess.run(["xdotool", "key", "a"], env=env, check=True,
                               timeout=harness.TIMEOUT)
                stdout, stderr = process.communicate(timeout=harness.TIMEOUT)
                self.assertEqual(process.returncode, 0, stdout + stderr)
                self.assertEqual(harness.after_banner(self, stdout), b"")
                self.assertEqual(stderr, b"")

    def test_standard_output_a_closed_pipe(self):
        # Writing to a pipe nobody reads ends the process by SIGPIPE, as for every Unix filter.
        cases = [
            ("error end", [os.path.join(self.dir, "missing.wav")], None),
            ("normal end", [self.wave, "1o"], b"x"),
        ]
        for name, args, key in cases:
            with self.subTest(name):
                read_end, write_end = os.pipe()
                os.close(read_end)
                try:
                    process = subprocess.run(
                        [BINARY, *args], stdout=write_end, stderr=subprocess.PIPE,
                        input=key, stdin=None if key else subprocess.DEVNULL,
                        env=e2e.clean_env(self.xvfb.display), timeout=harness.TIMEOUT,
                        start_new_session=True)
                finally:
                    os.close(write_end)
                self.assertEqual(process.returncode, -signal.SIGPIPE, process.stderr)

    def test_standard_output_a_full_device(self):
        if not os.path.exists("/dev/full"):
            self.skipTest("no /dev/full")
        cases = [
            ("error end", [os.path.join(self.dir, "missing.wav")], None, 1),
            ("normal end", [self.wave, "1o"], b"x", 0),
        ]
        for name, args, key, code in cases:
            with self.subTest(name), open("/dev/full", "wb") as full:
                process = subprocess.run(
                    [BINARY, *args], stdout=full, stderr=subprocess.PIPE, input=key,
                    stdin=None if key else subprocess.DEVNULL,
                    env=e2e.clean_env(self.xvfb.display), timeout=harness.TIMEOUT,
                    start_new_session=True)
                self.assertEqual(process.returncode, code, process.stderr)


class EndlessInputTest(unittest.TestCase):
    """An endless stream without the tag (/dev/zero) is searched as long as it lasts, as grep
    would; the user's Ctrl-C must end that search at once."""

    def test_interrupt_ends_the_search(self):
        process = subprocess.Popen([BINARY, "/dev/zero", "1o"], stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   env=e2e.clean_env(), start_new_session=True)
        try:
            time.sleep(0.5)
            self.assertIsNone(process.poll(), "the search of an endless stream ended")
            process.send_signal(signal.SIGINT)
            stdout, stderr = process.communicate(timeout=harness.TIMEOUT)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
        self.assertEqual(process.returncode, -signal.SIGINT, stderr)
        self.assertEqual(stdout, b"")


class WaitInterruptedTest(unittest.TestCase):
    """The display's two ends that the program does not choose: the X server going away and
    the terminal hung up, both while the picture waits for its key."""

    @classmethod
    def setUpClass(cls):
        cls.dir, cls.wave = harness.tone_in_temporary_directory(cls)

    def test_x_server_killed_during_the_wait(self):
        if not shutil.which("xdotool"):
            self.skipTest("no xdotool to see the window")
        xvfb = harness.started_xvfb(self.addCleanup)
        env = e2e.clean_env(xvfb.display)
        # The key would come from a terminal that never sends it; the wait has it in raw mode.
        master, slave = os.openpty()
        self.addCleanup(os.close, master)
        self.addCleanup(os.close, slave)
        modes = termios.tcgetattr(slave)
        process = subprocess.Popen([BINARY, self.wave, "1o"], stdin=slave,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                                   start_new_session=True)
        try:
            found = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible",
                                    "--classname", "spectrel"], env=env,
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                   timeout=harness.TIMEOUT)
            self.assertEqual(found.returncode, 0, "the window did not appear")
            self.assertIsNone(process.poll())
            self.assert_raw_soon(slave, modes)
            xvfb.process.kill()
            xvfb.process.wait()
            stdout, stderr = process.communicate(timeout=harness.TIMEOUT)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
        # The X library ends the process with exit code 1 and says which display it lost.
        self.assertEqual(process.returncode, 1, stderr)
        self.assertEqual(stdout, b"")
        self.assertIn(xvfb.display.encode(), stderr)
        self.assertEqual(termios.tcgetattr(slave), modes)

    def assert_raw_soon(self, terminal, modes):
        """The wait puts the terminal in raw mode: what is restored afterwards was changed."""
        deadline = time.monotonic() + 10
        while termios.tcgetattr(terminal) == modes and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertFalse(termios.tcgetattr(terminal)[3] & termios.ECHO, "not in raw mode")

    def start_in_terminal(self):
        """Runs the program in the terminal view of a new pty, its controlling terminal, and
        returns the process, the master side and the terminal modes before the run."""
        master, slave = os.openpty()
        modes = termios.tcgetattr(slave)
        env = e2e.clean_env(TERM="xterm-256color")

        def become_controlling_terminal():
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)

        process = subprocess.Popen([BINARY, self.wave, "1o"], stdin=slave, stdout=slave,
                                   stderr=slave, env=env, start_new_session=True,
                                   preexec_fn=become_controlling_terminal)
        self.addCleanup(lambda: process.poll() is None and (process.kill(), process.wait()))
        return process, master, slave, modes

    def read_until_quiet(self, master, wanted, seconds=harness.TIMEOUT):
        """Reads the terminal until `wanted` has come and then nothing for half a second."""
        output = b""
        for chunk in e2e.pty_chunks(master, seconds, 0.5):
            if not chunk and wanted in output:
                break
            output += chunk
        return output

    def test_terminal_hung_up_during_the_wait(self):
        process, master, slave, modes = self.start_in_terminal()
        self.addCleanup(os.close, slave)
        self.addCleanup(os.close, master)
        shown = self.read_until_quiet(master, ENTER_ALTERNATE_SCREEN)
        self.assertIn(ENTER_ALTERNATE_SCREEN, shown)
        self.assertIsNone(process.poll(), "the program did not wait for its key")
        self.assert_raw_soon(slave, modes)
        process.send_signal(signal.SIGHUP)
        process.wait(harness.TIMEOUT)
        self.assertEqual(process.returncode, -signal.SIGHUP)
        rest = self.read_until_quiet(master, b"", seconds=2)
        self.assertIn(LEAVE_ALTERNATE_SCREEN, rest)
        self.assertIn(SHOW_CURSOR, rest)
        self.assertEqual(termios.tcgetattr(slave), modes)

    def test_terminal_closed_during_the_wait(self):
        process, master, slave, modes = self.start_in_terminal()
        os.close(slave)
        shown = self.read_until_quiet(master, ENTER_ALTERNATE_SCREEN)
        self.assertIn(ENTER_ALTERNATE_SCREEN, shown)
        self.assertIsNone(process.poll(), "the program did not wait for its key")
        os.close(master)  # the kernel hangs up the terminal: SIGHUP, then EIO on every write
        process.wait(harness.TIMEOUT)
        self.assertEqual(process.returncode, -signal.SIGHUP)


if __name__ == "__main__":
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    SANITIZED = sys.argv.pop(3).upper() in ("ON", "1", "TRUE", "YES")
    FAILMALLOC = os.path.abspath(sys.argv.pop(2))
    BINARY = os.path.abspath(sys.argv.pop(1))
    unittest.main()
