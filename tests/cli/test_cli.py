"""Runs the built program as a user would and checks every error end: the exact bytes on
standard output, nothing on standard error, and the exit code, in a Shift-JIS locale, in a
UTF-8 locale and in the C locale.

Usage: test_cli.py <path of the spectrel binary>
"""

import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import e2e  # noqa: E402

ROOT = pathlib.Path(__file__).resolve().parents[2]
BAD = ROOT / "tests" / "data" / "bad"
GOOD_WAVE = ROOT / "examples" / "chord.wav"
TIMEOUT = 30

BANNER = ("Spectrel Version 1.1a for DOS/V\n"
          "                       Copyright (C) 2026 the Spectrel developers\n")
MESSAGES = {
    1: "パラメータが違います\n",
    2: "入力用ファイルが開けません\n",
    5: "波形データが見つかりません\n",
}
USAGE = ("spectrel wave_file_name [smp [level]]\n"
         "smp   : 1o  サンプリング周波数 11025 Hz・データ長  8 ビット\n"
         "smp   : 2o  サンプリング周波数 22050 Hz・データ長  8 ビット\n"
         "smp   : 4o  サンプリング周波数 44100 Hz・データ長  8 ビット\n"
         "level : しきい値 (0 < level < 1)\n")

# The byte counts of the Shift-JIS texts, line end included.
SJIS_BYTES = {1: 21, 2: 27, 5: 27}
USAGE_SJIS_LINE_BYTES = [38, 60, 60, 60, 33]


class ErrorEnds(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = pathlib.Path(tempfile.mkdtemp(prefix="spectrel_cli_"))
        cls.locales = {
            "Shift-JIS": (e2e.shift_jis_locale(str(cls.tmp)), "cp932"),
            "UTF-8": ({"LC_ALL": "C.UTF-8"}, "utf-8"),
            "C": ({"LC_ALL": "C"}, "utf-8"),
        }
        cls.fifo = cls.tmp / "never_opened.wav"
        os.mkfifo(cls.fifo)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    @staticmethod
    def environment(locale_env):
        env = {k: v for k, v in os.environ.items()
               if not k.startswith("LC_") and k not in ("LANG", "LANGUAGE", "LOCPATH")}
        env.update(locale_env)
        return env

    def run_program(self, args, locale_env):
        return subprocess.run([PROGRAM, *args], env=self.environment(locale_env),
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=TIMEOUT,
                              cwd=self.tmp)

    def expected(self, number, encoding):
        return (BANNER + MESSAGES[number] + USAGE).encode(encoding)

    def check_end(self, args, number):
        for name, (locale_env, encoding) in self.locales.items():
            with self.subTest(args=args, locale=name):
                result = self.run_program(args, locale_env)
                self.assertEqual(result.stdout, self.expected(number, encoding))
                self.assertEqual(result.stderr, b"")
                self.assertEqual(result.returncode, 1)

    def test_argument_table(self):
        missing = str(self.tmp / "missing.wav")
        good = str(GOOD_WAVE)
        cases = [
            ([], 1),
            # Five or more arguments end the run before the file is opened: opening the FIFO,
            # which has no writer, would block until the time limit.
            ([str(self.fifo), "1o", "0.5", "x", "y"], 1),
            ([str(self.fifo), "1o", "0.5", "x", "y", "z"], 1),
            ([missing], 2),
            ([missing, "3o"], 2),
            ([missing, "", "0.5", "x"], 2),
            ([str(self.tmp)], 2),
            ([str(ROOT / "tests" / "data")], 2),
            ([good, "1"], 1),
            ([good, "10"], 1),
            ([good, "3o"], 1),
            ([good, "o1"], 1),
            ([good, ""], 1),
            ([good, "0o", "0.5"], 1),
            ([good, "1 o", "0.5", "x"], 1),
            ([str(BAD / "no_data_tag.wav")], 5),
            ([str(BAD / "no_data_tag.wav"), "4O", "0.5"], 5),
            (["/dev/null", "2o"], 5),
        ]
        for args, number in cases:
            self.check_end(args, number)

    def test_a_pipe_is_read_like_a_file(self):
        for name, (locale_env, encoding) in self.locales.items():
            with self.subTest(locale=name):
                process = subprocess.Popen(
                    [PROGRAM, "/dev/stdin", "1o"], stdin=subprocess.PIPE,
                    stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                    env=self.environment(locale_env))
                stdout, stderr = process.communicate(
                    (BAD / "no_data_tag.wav").read_bytes() + b"DAT" * 100000, timeout=TIMEOUT)
                self.assertEqual(stdout, self.expected(5, encoding))
                self.assertEqual(stderr, b"")
                self.assertEqual(process.returncode, 1)

    def test_shift_jis_texts_have_their_byte_counts(self):
        locale_env, _ = self.locales["Shift-JIS"]
        lines = self.run_program([], locale_env).stdout.splitlines(keepends=True)
        self.assertEqual([len(line) for line in lines[2:]],
                         [SJIS_BYTES[1]] + USAGE_SJIS_LINE_BYTES)
        for number, args in ((2, [str(self.tmp / "missing.wav")]),
                             (5, [str(BAD / "no_data_tag.wav")])):
            lines = self.run_program(args, locale_env).stdout.splitlines(keepends=True)
            self.assertEqual(len(lines[2]), SJIS_BYTES[number])


if __name__ == "__main__":
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    unittest.main()
