"""Bad and unusual input, tried as a user would: every case ends with its message and exit code,
or, where the input is valid after all, shows the picture under a virtual X display and ends
normally on the key waiting on standard input.

Usage: test_bad_input.py SPECTREL_BINARY
"""

import os
import pwd
import shutil
import subprocess
import sys
import threading
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "hardening"))
import harness  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import e2e  # noqa: E402

BINARY = None
SPARSE_BYTES = 4 << 30


class BadInputTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.dir, cls.wave = harness.tone_in_temporary_directory(cls)
        cls.files = {}
        for name, content in {
            "empty": b"",
            "no-tag": b"RIFF\x24\x20\x00\x00WAVEfmt \x10\x00\x00\x00" + bytes(range(256)) * 40,
            "upper-case-tag": b"RIFF\x24\x20\x00\x00WAVEDATA\x10\x00\x00\x00" + b"\x80" * 9000,
            "tag-in-last-eight": b"RIFF\x24\x20\x00\x00WAVEdata\x10\x00",
        }.items():
            path = os.path.join(cls.dir, name)
            with open(path, "wb") as f:
                f.write(content)
            cls.files[name] = path
        cls.files["loop"] = os.path.join(cls.dir, "loop")
        os.symlink("loop", cls.files["loop"])
        cls.xvfb = e2e.Xvfb()
        cls.has_display = cls.xvfb.start()
        cls.addClassCleanup(cls.xvfb.stop)

    def assert_error_end(self, result, number):
        self.assertEqual(result.returncode, 1, result.stdout)
        self.assertEqual(harness.after_banner(self, result.stdout), harness.error_output(number))
        self.assertEqual(result.stderr, b"")

    def assert_shown(self, argv, **kwargs):
        if not self.has_display:
            self.skipTest("no Xvfb to show the picture on")
        kwargs.setdefault("input", b"x")
        kwargs.setdefault("env", e2e.clean_env(self.xvfb.display))
        result = harness.run(argv, **{k: v for k, v in kwargs.items() if k != "stdin"})
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(harness.after_banner(self, result.stdout), b"")
        self.assertEqual(result.stderr, b"")

    def test_inputs_that_end_with_a_message(self):
        cases = [
            ("missing file", [os.path.join(self.dir, "missing.wav")], 2),
            ("missing file and a bad code", [os.path.join(self.dir, "missing.wav"), "3o"], 2),
            ("directory", [self.dir], 2),
            ("name longer than the system allows", [os.path.join(self.dir, "n" * 300)], 2),
            ("symbolic link in a loop", [self.files["loop"]], 2),
            ("empty file", [self.files["empty"]], 5),
            ("no tag", [self.files["no-tag"], "1o"], 5),
            ("tag in upper case only", [self.files["upper-case-tag"]], 5),
            ("/dev/null", ["/dev/null", "1o"], 5),
            ("fullwidth digit", [self.wave, "\uff11o"], 1),
            ("fullwidth o", [self.wave, "1\uff4f"], 1),
            ("hiragana", [self.wave, "\u3042"], 1),
            ("Shift-JIS fullwidth digit", [self.wave, b"\x82\x50o"], 1),
            ("empty code", [self.wave, ""], 1),
        ]
        for name, args, number in cases:
            with self.subTest(name):
                self.assert_error_end(harness.run([BINARY, *args]), number)

    def test_valid_inputs_are_shown(self):
        names = {}
        for label, name in (("spaces", "a name with spaces.wav"),
                            ("newline", "line\nbreak.wav"),
                            ("bytes that are not UTF-8", b"\xff\xfe\x80.wav")):
            path = os.path.join(os.fsencode(self.dir), os.fsencode(name))
            shutil.copyfile(self.wave, path)
            names[label] = path
        cases = [
            ("tag in the last eight bytes", [self.files["tag-in-last-eight"]]),
            ("name with spaces", [names["spaces"], "1o"]),
            ("name with a newline", [names["newline"], "1o"]),
            ("name with bytes that are not UTF-8", [names["bytes that are not UTF-8"], "1o"]),
            ("code followed by multibyte characters", [self.wave, "1o\u3042\u3044"]),
            ("level nan", [self.wave, "1o", "nan"]),
            ("level inf", [self.wave, "1o", "inf"]),
            ("level -inf", [self.wave, "1o", "-inf"]),
            ("level 1e999", [self.wave, "1o", "1e999"]),
            ("level -1e999", [self.wave, "1o", "-1e999"]),
            ("level empty", [self.wave, "1o", ""]),
            ("level in fullwidth digits", [self.wave, "1o", "\uff10.\uff15"]),
        ]
        for name, args in cases:
            with self.subTest(name):
                self.assert_shown([BINARY, *args])

    def test_fifo_is_read_as_a_stream(self):
        fifo = os.path.join(self.dir, "fifo")
        os.mkfifo(fifo)

        def feed():
            with open(fifo, "wb") as writer, open(self.wave, "rb") as reader:
                writer.write(reader.read())

        threading.Thread(target=feed, daemon=True).start()
        self.assert_shown([BINARY, fifo, "1o"])

    def test_process_substitution(self):
        if not shutil.which("bash"):
            self.skipTest("no bash for a process substitution")
        self.assert_shown(["bash", "-c", 'exec "$0" <(cat "$1") 1o', BINARY, self.wave])

    def test_unreadable_file_as_an_unprivileged_user(self):
        secret = os.path.join(self.dir, "secret.wav")
        shutil.copyfile(self.wave, secret)
        if os.getuid() != 0:
            os.chmod(secret, 0o000)
            self.assert_error_end(harness.run([BINARY, secret, "1o"]), 2)
            return
        # Root reads every file: run as nobody, from a copy of the binary in the shared
        # directory, since the build tree may be closed to that user.
        try:
            nobody = pwd.getpwnam("nobody")
        except KeyError:
            self.skipTest("no user nobody to run as")
        setpriv = shutil.which("setpriv")
        if not setpriv:
            self.skipTest("no setpriv to run as an unprivileged user")
        os.chmod(secret, 0o600)
        binary = os.path.join(self.dir, "spectrel")
        shutil.copy(BINARY, binary)
        os.chmod(binary, 0o755)
        result = harness.run([setpriv, "--reuid=%d" % nobody.pw_uid,
                              "--regid=%d" % nobody.pw_gid, "--clear-groups",
                              binary, secret, "1o"])
        if result.returncode != 1 and result.stderr.startswith(b"setpriv"):
            self.skipTest("setpriv cannot change the user here: %s" % result.stderr.decode())
        self.assert_error_end(result, 2)

    def test_sparse_file_of_gigabytes_with_the_tag_at_its_end(self):
        # 4 GiB of holes, then the tag and its length field: all samples are missing, so the
        # picture is of silence. Read a byte at a time through the system, this would take
        # hours; the time limit of the run catches that without asserting a time.
        path = os.path.join(self.dir, "sparse.wav")
        with open(path, "wb") as f:
            f.truncate(SPARSE_BYTES)
            f.seek(SPARSE_BYTES - 8)
            f.write(b"data\x00\x00\x00\x00")
        try:
            self.assertEqual(os.path.getsize(path), SPARSE_BYTES)
            self.assert_shown([BINARY, path, "1o"], timeout=300)
        finally:
            os.remove(path)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    BINARY = os.path.abspath(sys.argv.pop(1))
    unittest.main()
