"""What the end-to-end hardening tests share: the program's texts, a clean environment, a
virtual X display, a wave file, and a run with a time limit."""

import os
import re
import shutil
import subprocess
import tempfile
import wave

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


def clean_env(display=None, **extra):
    """The caller's environment without a display or a terminal type, in a UTF-8 locale."""
    env = {k: v for k, v in os.environ.items()
           if k not in ("DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER", "TERM", "LANG",
                        "LANGUAGE", "KITTY_WINDOW_ID", "COLORTERM", "TMUX")
           and not k.startswith("LC_")}
    env["LC_ALL"] = "C.UTF-8"
    if display:
        env["DISPLAY"] = display
    env.update(extra)
    return env


def run(argv, timeout=TIMEOUT, **kwargs):
    """Runs without a controlling terminal; stdin /dev/null unless given."""
    if "input" not in kwargs:
        kwargs.setdefault("stdin", subprocess.DEVNULL)
    kwargs.setdefault("env", clean_env())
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


class Xvfb:
    """A virtual X server on a free display number, chosen by the server (-displayfd)."""

    def __init__(self):
        self.process = None
        self.display = None

    def start(self):
        if not shutil.which("Xvfb"):
            return False
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24",
             "-nolisten", "tcp"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            stdin=subprocess.DEVNULL, start_new_session=True)
        os.close(write_end)
        number = b""
        with os.fdopen(read_end, "rb") as reader:
            while not number.endswith(b"\n"):
                chunk = reader.read(1)
                if not chunk:
                    break
                number += chunk
        if not number.strip():
            self.stop()
            return False
        self.display = ":" + number.decode().strip()
        return True

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process = None


def temporary_directory(test_case):
    """A directory removed after the test class, readable by every user."""
    path = tempfile.mkdtemp(prefix="spectrel-hardening-")
    os.chmod(path, 0o755)
    test_case.addClassCleanup(shutil.rmtree, path, True)
    return path
