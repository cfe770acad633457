"""Faults during a run: memory short at each allocation, standard input closed or at its end
(the window still waits for its key), standard output a closed pipe or a full device, the X
server killed and the terminal hung up while the picture waits for its key. Each run must end
promptly with its message and exit code, and a terminal must be left as it was. spectrel-notes
ended by a signal mid-run, and its files' writes failing midway.

Usage: test_faults.py SPECTREL_BINARY FAILMALLOC_LIBRARY SANITIZED(ON/OFF) SPECTREL_NOTES_BINARY
"""

import fcntl
import json
import math
import os
import resource
import struct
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
NOTES = None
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


def tone_wave(path, rate=11025, seconds=1.0, before=b""):
    """A 16-bit mono WAV of a 440 Hz tone; before: chunks ahead of its format chunk."""
    count = int(rate * seconds)
    data = struct.pack("<%dh" % count, *(int(8000 * math.sin(2 * math.pi * 440 * i / rate))
                                         for i in range(count)))
    body = (b"WAVE" + before + b"fmt " + struct.pack("<IHHIIHH", 16, 1, 1, rate, 2 * rate, 2, 16)
            + b"data" + struct.pack("<I", len(data)) + data)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", len(body)) + body)


class NotesFaultsTest(unittest.TestCase):
    """spectrel-notes: what a run ended by a signal leaves, and writes that fail midway."""

    @classmethod
    def setUpClass(cls):
        cls.dir = harness.temporary_directory(cls)
        cls.wave = os.path.join(cls.dir, "tone.wav")
        tone_wave(cls.wave)
        # Chunks past the first megabyte ahead of the samples: from a pipe, only its spool
        # gives libsndfile what it seeks to.
        cls.spooled = os.path.join(cls.dir, "spooled.wav")
        tone_wave(cls.spooled, before=b"junk" + struct.pack("<I", 3 << 20) + bytes(3 << 20))

    def test_a_json_run_ended_by_a_signal_leaves_each_finished_file(self):
        # Ended once three objects are out, whatever the machine's speed: what is there is
        # the array's start, each finished object whole.
        files = [self.wave] * 5000
        process = subprocess.Popen([NOTES, "--json", *files], stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   env=e2e.clean_env(), start_new_session=True)
        try:
            out = b""
            while out.count(b"\n  }") < 3:
                chunk = process.stdout.read1(65536)
                self.assertTrue(chunk, "the run ended before three objects: %r" % out[-300:])
                out += chunk
            process.send_signal(signal.SIGTERM)
            rest, _ = process.communicate(timeout=harness.TIMEOUT)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
        self.assertEqual(process.returncode, -signal.SIGTERM)
        out += rest
        self.assertTrue(out.startswith(b"[\n  {"), out[:100])
        finished = out[:out.rindex(b"\n  }") + 4] + b"\n]"
        objects = json.loads(finished)
        self.assertGreaterEqual(len(objects), 3)
        self.assertLess(len(objects), len(files), "the run was not ended midway")
        for report in objects:
            self.assertEqual(report["pitch_classes"], ["A"])

    def test_a_write_that_fails_midway_leaves_what_was_there(self):
        # The file size limit stops a write midway, as a full disk would: a picture over an
        # old one, and a pipe's spool in $TMPDIR.
        def file_size_limit(size):
            def limit():
                signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
                resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))
            return limit

        big_png = os.path.join(self.dir, "big.png")
        old_picture = b"an old picture " * 100000  # over the limit: the new one would cut it
        spool = os.path.join(self.dir, "spool")
        os.mkdir(spool)
        cases = [
            ("PNG over an old picture", ["--png", big_png, self.wave], None, 1024, big_png,
             b"spectrel-notes: %s: File too large\n" % big_png.encode()),
            ("a pipe's spool", ["-"], self.spooled, 1 << 20, None,
             b"spectrel-notes: -: File too large\n"),
        ]
        with open(big_png, "wb") as f:
            f.write(old_picture)
        for what, args, piped, limit, kept, message in cases:
            with self.subTest(what):
                stdin = open(piped, "rb") if piped else subprocess.DEVNULL
                cat = subprocess.Popen(["cat"], stdin=stdin, stdout=subprocess.PIPE) \
                    if piped else None
                result = subprocess.run([NOTES, *args], stdin=cat.stdout if cat else stdin,
                                        capture_output=True, timeout=harness.TIMEOUT,
                                        env=e2e.clean_env(TMPDIR=spool),
                                        preexec_fn=file_size_limit(limit),
                                        start_new_session=True)
                if cat:
                    cat.stdout.close()
                    cat.wait()
                    stdin.close()
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertEqual(result.stderr, message)
                if kept:
                    with open(kept, "rb") as f:
                        self.assertEqual(f.read(), old_picture)
                self.assertEqual(sorted(os.listdir(self.dir)),
                                 ["big.png", "spool", "spooled.wav", "tone.wav"])
                self.assertEqual(os.listdir(spool), [])


if __name__ == "__main__":
    if len(sys.argv) < 5:
        sys.exit(__doc__)
    NOTES = os.path.abspath(sys.argv.pop(4))
    SANITIZED = sys.argv.pop(3).upper() in ("ON", "1", "TRUE", "YES")
    FAILMALLOC = os.path.abspath(sys.argv.pop(2))
    BINARY = os.path.abspath(sys.argv.pop(1))
    unittest.main()
