"""The line on standard error for a wave file whose header states another format than 8-bit
mono at the chosen rate: files made by sox and by hand, shown under a virtual X display and
ended by a key on standard input; the banner and the exit code stay those of every run.

Usage: test_wave_format.py SPECTREL_BINARY
"""

import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "hardening"))
import harness  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import e2e  # noqa: E402

BINARY = None
LINE = ("spectrel: {name} holds {stated}; its bytes are shown as 8-bit mono samples at {shown} "
        "(spectrel-notes reads the file as it is)\n")


class WaveFormatLineTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.dir = harness.temporary_directory(cls)
        cls.xvfb = harness.started_xvfb(cls.addClassCleanup)

    def sox_wave(self, name, *format_options):
        path = os.path.join(self.dir, name)
        subprocess.run(["sox", "-D", "-n", *format_options, path, "synth", "1", "sine", "440"],
                       check=True, capture_output=True)
        return path

    def written(self, name, content):
        path = os.path.join(self.dir, name)
        with open(path, "wb") as f:
            f.write(content)
        return path

    def show(self, argv):
        result = harness.run(argv, input=b"x", env=e2e.clean_env(self.xvfb.display))
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(harness.after_banner(self, result.stdout), b"")
        return result.stderr.decode()

    def test_a_line_only_where_the_header_states_another_format(self):
        stereo_16 = self.sox_wave("stereo16.wav", "-r", "44100", "-b", "16", "-c", "2")
        mono_8 = self.sox_wave("mono8.wav", "-r", "11025", "-b", "8", "-e", "unsigned-integer",
                               "-c", "1")
        float_mono = self.sox_wave("float.wav", "-r", "22050", "-b", "32", "-e", "floating-point",
                                   "-c", "1")
        with open(stereo_16, "rb") as f:
            header = f.read(44)
        self.assertEqual(header[36:40], b"data", "sox wrote another header than expected")
        no_riff = self.written("no-riff.wav", b"data" + bytes(4) + bytes(range(256)) * 40)
        # The format chunk announces 16 bytes; the tag stands after 10 of them.
        truncated = self.written("truncated.wav", header[:30] + b"data" + bytes(4) + bytes(9000))
        cases = [
            ("16-bit stereo by sox", [stereo_16, "4o"], "16-bit stereo samples at 44100 Hz",
             "44100 Hz"),
            ("8-bit mono by sox", [mono_8, "1o"], None, None),
            ("8-bit mono at another rate than the code's", [mono_8, "4o"],
             "8-bit mono samples at 11025 Hz", "44100 Hz"),
            ("float by sox, the default code", [float_mono], "32-bit float mono samples at 22050 Hz",
             "11025 Hz"),
            ("no RIFF header", [no_riff], None, None),
            ("truncated format chunk", [truncated, "4o"], None, None),
        ]
        for name, args, stated, shown in cases:
            with self.subTest(name):
                expected = LINE.format(name=args[0], stated=stated, shown=shown) if stated else ""
                self.assertEqual(self.show([BINARY, *args]), expected)

    def test_a_pipe_gets_the_line_from_the_bytes_read_once(self):
        stereo_16 = self.sox_wave("pipe16.wav", "-r", "44100", "-b", "16", "-c", "2")
        stderr = self.show(["bash", "-c", 'exec "$0" <(cat "$1") 4o', BINARY, stereo_16])
        name = stderr.split(" ")[1]
        self.assertTrue(name.startswith("/dev/fd/"), stderr)
        self.assertEqual(stderr, LINE.format(name=name, stated="16-bit stereo samples at 44100 Hz",
                                             shown="44100 Hz"))


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    BINARY = os.path.abspath(sys.argv.pop(1))
    unittest.main()
