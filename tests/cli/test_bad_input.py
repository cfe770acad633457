"""Bad and unusual input, tried as a user would: every case ends with its message and exit code,
or, where the input is valid after all, shows the picture under a virtual X display and ends
normally on the key waiting on standard input. spectrel-notes' damaged, endless and
overwritten inputs too: the same answer from a file, a pipe and standard input.

Usage: test_bad_input.py SPECTREL_BINARY SPECTREL_NOTES_BINARY
"""

import math
import os
import pwd
import re
import shutil
import struct
import subprocess
import sys
import threading
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "hardening"))
import harness  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import e2e  # noqa: E402

BINARY = None
NOTES = None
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


def wave_bytes(samples, rate, code=1, width=2, pack="h"):
    """A mono WAV of the samples: 16-bit integers, or (code 3, width 4, "f") 32-bit floats."""
    data = struct.pack("<%d%s" % (len(samples), pack), *samples)
    return (b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVEfmt " +
            struct.pack("<IHHIIHH", 16, code, 1, rate, width * rate, width, 8 * width) +
            b"data" + struct.pack("<I", len(data)) + data)


def sox_bytes(directory, name, *args):
    """The bytes of a recording sox makes as a file, its header filled in."""
    path = os.path.join(directory, "sox-" + name)
    effects = " ".join(args[-2:]).split()
    subprocess.run(["sox", "-D", "-n", *args[:-2], path, *effects], check=True,
                   capture_output=True)
    with open(path, "rb") as f:
        return f.read()


class NotesBadInputTest(unittest.TestCase):
    """spectrel-notes on damaged, empty, endless and extreme recordings."""

    @classmethod
    def setUpClass(cls):
        if not shutil.which("sox"):
            raise unittest.SkipTest("no sox to make the recordings")
        cls.dir = harness.temporary_directory(cls)
        flac = sox_bytes(cls.dir, "2s.flac", "-r", "44100", "-b", "16", "-c", "1", "synth 2",
                         "sine 440")
        wav = sox_bytes(cls.dir, "3s.wav", "-r", "44100", "-b", "16", "-c", "1", "synth 3",
                        "sine 440")
        mp3 = sox_bytes(cls.dir, "2s.mp3", "-r", "44100", "-c", "1", "synth 2", "sine 440")
        ogg = sox_bytes(cls.dir, "2s.ogg", "-r", "44100", "-c", "1", "synth 2", "sine 440")
        midway = bytearray(flac)
        midway[len(flac) // 2:len(flac) // 2 + 3000] = b"\xff" * 3000
        rate = 11025
        loud = [3e38 * math.sin(2 * math.pi * 440 * i / rate) for i in range(rate)]
        junk = b"junk" + struct.pack("<I", 3 << 20) + bytes(3 << 20)
        tone = wave_bytes([int(8000 * math.sin(2 * math.pi * 440 * i / rate))
                           for i in range(rate)], rate)
        cls.files = {
            "cut.flac": flac[:len(flac) // 4],
            "midway.flac": bytes(midway),
            "cut.wav": wav[:len(wav) // 4],
            "header.flac": flac[:400],
            "cut.mp3": mp3[:len(mp3) // 10],
            "100.mp3": mp3[:100],
            "cut.ogg": ogg[:len(ogg) // 4],
            "empty.wav": wave_bytes([], 8000),
            "tag.bin": b"xx data\0\0\0\0",
            "3s.wav": wav,
            "loud.wav": wave_bytes(loud, rate, code=3, width=4, pack="f"),
            # Chunks past the first megabyte before the samples: libsndfile reads it from a
            # file, from a pipe only from its spool.
            "junk.wav": tone[:12] + junk + tone[12:],
            "a.wav": tone,
            "b.wav": tone,
        }
        for name, content in cls.files.items():
            with open(os.path.join(cls.dir, name), "wb") as f:
                f.write(content)

    def notes(self, args, stdin=subprocess.DEVNULL, **env):
        return subprocess.run([NOTES, *args], stdin=stdin, capture_output=True, cwd=self.dir,
                              env=e2e.clean_env(**env), timeout=harness.TIMEOUT)

    def by_each_way(self, name, args):
        """The runs on name as a file, as a pipe on standard input and as standard input
        redirected from the file; the name given is - in the last two, and is made name."""
        path = os.path.join(self.dir, name)
        runs = [self.notes([*args, name])]
        cat = subprocess.Popen(["cat", path], stdout=subprocess.PIPE)
        runs.append(self.notes([*args, "-"], stdin=cat.stdout))
        cat.stdout.close()
        cat.wait()
        with open(path, "rb") as f:
            runs.append(self.notes([*args, "-"], stdin=f))
        for run in runs[1:]:
            run.stdout = run.stdout.replace(b"- (", name.encode() + b" (", 1)
            run.stderr = run.stderr.replace(b"spectrel-notes: -: ", b"spectrel-notes: %s: "
                                            % name.encode())
        return runs

    def test_damaged_recordings_the_same_from_a_file_a_pipe_and_standard_input(self):
        # One line naming the damage where samples came before it (exit 0, the notes of
        # what is there), the reason where none did (exit 2); the same whichever way in.
        cases = [
            ("FLAC cut to a quarter", "cut.flac", [], 0,
             r"cut short at 0\.\d+ s of the 2\.000 s its header gives: the rest is silence"),
            ("FLAC damaged midway", "midway.flac", ["--loudest"], 0,
             r"damaged at \d\.\d+ s \(Error : flac decoder lost sync\.\): the rest is silence"),
            ("WAV cut to a quarter", "cut.wav", ["--at", "0.5"], 0,
             r"cut short at 0\.750 s of the 3\.000 s its header gives: the rest is silence"),
            ("FLAC cut before its first frame", "header.flac", [], 2,
             r"the recording is cut short before its first sample"),
            ("MP3 cut to a tenth", "cut.mp3", ["--loudest"], 0, None),
            ("MP3 of 100 bytes", "100.mp3", [], 2,
             r"no MPEG frame to decode: the stream is damaged or cut short"),
            ("Ogg cut to a quarter", "cut.ogg", [], 2,
             r"Supported file format but file is malformed\."),
            ("WAV of no samples", "empty.wav", [], 2, r"the recording has no samples"),
            ("the tag and nothing after it", "tag.bin", [], 2, r"the recording has no samples"),
            ("TIME past the end", "3s.wav", ["--at", "10"], 2,
             r"TIME is past the end of the recording \(length 3\.000 s\)"),
            ("float samples near the largest float", "loud.wav", [], 0, None),
        ]
        for what, name, args, code, reason in cases:
            with self.subTest(what):
                runs = self.by_each_way(name, args)
                first = runs[0]
                self.assertEqual(first.returncode, code, first.stderr)
                if reason is None:
                    self.assertEqual(first.stderr, b"")
                else:
                    self.assertRegex(first.stderr.decode(), "^spectrel-notes: %s: %s\n$"
                                     % (re.escape(name), reason))
                self.assertEqual(bool(first.stdout), code == 0)
                for way, run in zip(("a pipe", "standard input"), runs[1:]):
                    self.assertEqual((run.returncode, run.stdout, run.stderr),
                                     (first.returncode, first.stdout, first.stderr), way)
        # The extreme samples are clamped, not silenced: the tone is found.
        self.assertRegex(self.notes(["loud.wav"]).stdout, rb"\nA4 ")

    def test_a_stream_nothing_recognises_fails_at_once(self):
        # Its first megabyte has no format libsndfile knows and no tag: no spool at all.
        spool = os.path.join(self.dir, "spool")
        os.makedirs(spool, exist_ok=True)
        with open("/dev/zero", "rb") as zeros:
            runs = [("/dev/zero", self.notes(["/dev/zero"], TMPDIR=spool)),
                    ("/dev/zero", self.notes(["--loudest", "/dev/zero"], TMPDIR=spool)),
                    ("-", self.notes(["-"], stdin=zeros, TMPDIR=spool))]
        for name, run in runs:
            with self.subTest(name):
                self.assertEqual(run.returncode, 2)
                self.assertEqual(run.stderr, b"spectrel-notes: %s: Format not recognised.\n"
                                 % name.encode())
        self.assertEqual(os.listdir(spool), [])

    def test_a_pipe_libsndfile_reads_only_from_a_file_is_spooled_in_tmpdir(self):
        from_file = self.notes(["junk.wav"])
        self.assertEqual(from_file.returncode, 0, from_file.stderr)
        missing = os.path.join(self.dir, "no such folder")
        for tmpdir, code in ((None, 0), (self.dir, 0), (missing, 2)):
            with self.subTest(tmpdir=tmpdir):
                with open(os.path.join(self.dir, "junk.wav"), "rb") as f:
                    cat = subprocess.Popen(["cat"], stdin=f, stdout=subprocess.PIPE)
                    run = self.notes(["-"], stdin=cat.stdout, TMPDIR=tmpdir)
                    cat.stdout.close()
                    cat.wait()
                self.assertEqual(run.returncode, code, run.stderr)
                if code == 0:
                    self.assertEqual(run.stdout.split(b"\n")[1:],
                                     from_file.stdout.split(b"\n")[1:])
                else:
                    self.assertEqual(run.stderr, b"spectrel-notes: -: %s: No such file or "
                                     b"directory\n" % missing.encode())

    def test_an_output_that_is_an_input_is_a_bad_argument(self):
        os.symlink("a.wav", os.path.join(self.dir, "link.wav"))
        cases = [
            ("the pattern names the inputs", ["--png", "%n.wav", "a.wav", "b.wav"], "a.wav"),
            ("the same name", ["--png", "a.wav", "a.wav"], "a.wav"),
            ("another path to it", ["--png", "./b.wav", "b.wav"], "./b.wav"),
            ("a link to it", ["--png", "link.wav", "a.wav"], "link.wav"),
            ("the same path, neither there", ["--png", "new.wav", "new.wav"], "new.wav"),
        ]
        for what, args, output in cases:
            with self.subTest(what):
                run = self.notes(args)
                self.assertEqual(run.returncode, 2)
                self.assertEqual(run.stdout, b"")
                self.assertTrue(run.stderr.startswith(
                    b"spectrel-notes: --png: '%s' would write over the input" % output.encode()),
                    run.stderr)
                for name in ("a.wav", "b.wav"):
                    with open(os.path.join(self.dir, name), "rb") as f:
                        self.assertEqual(f.read(), self.files[name])
                self.assertFalse(os.path.exists(os.path.join(self.dir, "new.wav")))


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    NOTES = os.path.abspath(sys.argv.pop(2))
    BINARY = os.path.abspath(sys.argv.pop(1))
    unittest.main()
