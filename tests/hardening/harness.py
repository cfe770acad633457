"""What the end-to-end hardening tests share: the program's texts, a wave file in a directory
of its own, and a run with a time limit."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import wave

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import e2e  # noqa: E402

BANNER_LINE1 = b"Spectrel Version 1.1a for DOS/V\n"
BANNER_LINE2 = re.compile(rb" {23}\S[^\n]*\n")

# The texts as a UTF-8 locale shows them.
MESSAGES = {
    1: "パラメータが違います\n",
    2: "入力用ファイルが開けません\n",
    3: "メモリが足りません\n",
    5: "波形データが見つかりません\n",
}
USAGE = (
    "spectrel wave_file_name [smp [level]]\n"
    "smp   : 1o  サンプリング周波数 11025 Hz・データ長  8 ビット\n"
    "smp   : 2o  サンプリング周波数 22050 Hz・データ長  8 ビット\n"
    "smp   : 4o  サンプリング周波数 44100 Hz・データ長  8 ビット\n"
    "level : しきい値 (0 < level < 1)\n"
)
TABLE_MEMORY_MESSAGE = "記憶容量不足\n".encode()

# Bytes of the three arrays and of the transform's tables (8192-point float and int16 arrays).
ARRAY_BYTES = (32768, 32768, 16384)
SINE_TABLE_BYTES = 4 * (8192 + 2048)
BITREV_TABLE_BYTES = 2 * 8192

TIMEOUT = 60


def after_banner(test, stdout):
    """Asserts that stdout starts with the two banner lines and returns what follows."""
    test.assertTrue(stdout.startswith(BANNER_LINE1), stdout[:200])
    rest = stdout[len(BANNER_LINE1):]
    match = BANNER_LINE2.match(rest)
    test.assertIsNotNone(match, rest[:200])
    return rest[match.end():]


def error_output(number, usage=True):
    return (MESSAGES[number] + (USAGE if usage else "")).encode()


def run(argv, timeout=TIMEOUT, **kwargs):
    """Runs without a controlling terminal; stdin /dev/null unless given."""
    if "input" not in kwargs:
        kwargs.setdefault("stdin", subprocess.DEVNULL)
    kwargs.setdefault("env", e2e.clean_env())
    return subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=timeout, start_new_session=True, **kwargs)


def write_tone_wave(path, frequency=440.0, rate=11025, seconds=1.0):
    """An 8-bit unsigned mono PCM wave with a proper header."""
    import math
    frames = bytes(int(128 + 100 * math.sin(2 * math.pi * frequency * i / rate))
                   for i in range(int(rate * seconds)))
    with wave.open(os.fspath(path), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(1)
        w.setframerate(rate)
        w.writeframes(frames)


def temporary_directory(test_case):
    """A directory removed after the test class, readable by every user."""
    path = tempfile.mkdtemp(prefix="spectrel-hardening-")
    os.chmod(path, 0o755)
    test_case.addClassCleanup(shutil.rmtree, path, True)
    return path


def tone_in_temporary_directory(test_case):
    """A temporary directory for the test class and the path of a tone wave written in it."""
    directory = temporary_directory(test_case)
    wave_path = os.path.join(directory, "tone.wav")
    write_tone_wave(wave_path)
    return directory, wave_path


def started_xvfb(add_cleanup, **screen):
    """A running Xvfb that `add_cleanup` (addCleanup or addClassCleanup) stops; without one
    the test, or the class, is skipped."""
    xvfb = e2e.Xvfb(**screen)
    if not xvfb.start():
        raise unittest.SkipTest("no Xvfb")
    add_cleanup(xvfb.stop)
    return xvfb
