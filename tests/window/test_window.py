#!/usr/bin/env python3
"""The program as a user runs it, in a real SDL window on a virtual X display (Xvfb).

Usage: test_window.py SPECTREL RENDER_PPM [unittest options]

Each screenshot is taken from outside (xwd) and compared pixel for pixel with the picture
that render_ppm draws with the program's own code into the memory framebuffer, scaled up by
the window's whole factor and letterboxed in black as the window shows it.
"""
import ctypes
import ctypes.util
import fcntl
import os
import re
import shlex
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import e2e  # noqa: E402

SPECTREL = RENDER_PPM = None
WIDTH, HEIGHT = 640, 480
TIMEOUT_S = 20

# On a 640 x 480 screen: the frequency axis, the rows of the peak marks under it, and the
# columns of the notes at 44100 / smp_f Hz (the ticks of octave 4: C 298, E 316, G 329, A 338).
AXIS_ROW = 439
MARK_ROWS = range(445, 449)
COLUMN_A4 = 338
COLUMNS_C4_E4_G4 = (298, 316, 329)

BANNER_LINE_1 = b"Spectrel Version 1.1a for DOS/V"


class Screenshot:
    """An xwd image of a window: raw pixels, their encoding, and the picture's place in it."""

    def __init__(self, data):
        header = struct.unpack(">25I", data[:100])
        (header_size, _, _, depth, self.width, self.height, _, byte_order, _, _, _,
         bits_per_pixel, bytes_per_line, _, red, green, blue, _, _, ncolours) = header[:20]
        if bits_per_pixel != 32 or depth != 24:
            raise ValueError(f"expected a 24-bit visual in 32-bit pixels, got {depth}/{bits_per_pixel}")
        self.order = "<" if byte_order == 0 else ">"
        self.masks = (red, green, blue)
        start = header_size + ncolours * 12
        rows = [data[start + y * bytes_per_line:start + y * bytes_per_line + self.width * 4]
                for y in range(self.height)]
        self.pixels = b"".join(rows)
        self.factor = max(1, min(self.width // WIDTH, self.height // HEIGHT))
        self.left = (self.width - WIDTH * self.factor) // 2
        self.top = (self.height - HEIGHT * self.factor) // 2

    def encode(self, rgb):
        value = 0
        for channel, mask in zip(rgb, self.masks):
            value |= (channel << (mask & -mask).bit_length() - 1) & mask
        return struct.pack(self.order + "I", value)

    def decode(self, offset):
        (value,) = struct.unpack_from(self.order + "I", self.pixels, offset)
        return bytes((value & m) >> (m & -m).bit_length() - 1 for m in self.masks)

    def at(self, x, y):
        """The colour of picture pixel (x, y): the top left of its block in the window."""
        return self.decode(4 * ((self.top + y * self.factor) * self.width
                                + self.left + x * self.factor))

    def expected(self, picture):
        """The window's pixels for a 640 x 480 picture: scaled, centred, black around."""
        black = self.encode(b"\0\0\0")
        colours = {}
        border = black * self.left
        right = black * (self.width - self.left - WIDTH * self.factor)
        rows = [black * self.width] * self.top
        for y in range(HEIGHT):
            line = b"".join(colours.setdefault(c, self.encode(c) * self.factor)
                            for c in picture[y * WIDTH:(y + 1) * WIDTH])
            rows += [border + line + right] * self.factor
        rows += [black * self.width] * (self.height - len(rows))
        return b"".join(rows)


def read_ppm(path):
    width, height, pixels = e2e.read_ppm(path)
    assert (width, height) == (WIDTH, HEIGHT), "not a 640x480 PPM"
    return [pixels[i:i + 3] for i in range(0, WIDTH * HEIGHT * 3, 3)]


def dump_difference(picture, shot):
    """The region around the first differing pixel, expected above actual, as characters."""
    actual = [shot.at(x, y) for y in range(HEIGHT) for x in range(WIDTH)]
    differing = [i for i in range(WIDTH * HEIGHT) if actual[i] != picture[i]]
    if not differing:
        return "the picture matches at block corners; the scaling or the border differs"
    first_x, first_y = differing[0] % WIDTH, differing[0] // WIDTH
    x0, y0 = max(0, first_x - 20), max(0, first_y - 6)
    x1, y1 = min(WIDTH, x0 + 48), min(HEIGHT, y0 + 16)
    legend = {b"\0\0\0": "."}
    def char(c):
        return legend.setdefault(c, "abcdefghijklmnopqrstuvwxyz"[len(legend) - 1])
    lines = [f"{len(differing)} pixels differ; first at ({first_x}, {first_y}); "
             f"columns {x0}-{x1 - 1}, rows {y0}-{y1 - 1}", "expected:"]
    lines += ["".join(char(picture[y * WIDTH + x]) for x in range(x0, x1)) for y in range(y0, y1)]
    lines.append("actual:")
    lines += ["".join(char(actual[y * WIDTH + x]) for x in range(x0, x1)) for y in range(y0, y1)]
    lines.append("colours: " + ", ".join(f"{v}={k.hex()}" for k, v in legend.items()))
    return "\n".join(lines)


def make_wave(directory, name, rate, *tones):
    """An 8-bit unsigned mono wave of one second without dither: one tone (hertz) at full
    scale, or several (hertz, volume) mixed."""
    path = os.path.join(directory, name)
    synth = ["synth", "1"]
    if len(tones) == 1:
        synth += ["sine", str(tones[0])]
    else:
        synth += [word for hz, _ in tones for word in ("sine", str(hz))]
        synth += ["remix", ",".join(f"{i + 1}v{volume}" for i, (_, volume) in enumerate(tones))]
    subprocess.run(["sox", "-D", "-n", "-r", str(rate), "-b", "8", "-e", "unsigned-integer",
                    "-c", "1", path, *synth], check=True, capture_output=True)
    return path


class Run:
    """One run of the binary on a display, with its key from a pipe or from a pty."""

    def __init__(self, xvfb, args, stdin="pipe", **env):
        self.xvfb = xvfb
        self.master = self.slave = None
        options = dict(env=xvfb.env(**env), stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if stdin == "pty":
            self.master, self.slave = os.openpty()
            self.termios_before = termios.tcgetattr(self.slave)
            # Its controlling terminal, so that Ctrl-C left to the terminal would be SIGINT.
            options.update(stdin=self.slave, start_new_session=True,
                           preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
        else:
            options.update(stdin=subprocess.PIPE)
        self.process = subprocess.Popen([SPECTREL, *args], **options)

    def alive(self):
        return self.process.poll() is None

    def window(self, test):
        def running():
            return self.alive() or f"ended before its window showed: {self.finish()}"
        return self.xvfb.find_window(self.process.pid, running)

    def screenshot(self, window):
        image = self.xvfb.screenshot(window)
        return Screenshot(image) if image is not None else None

    def wait_for_picture(self, test, window, picture, size=None):
        """Waits until the window shows the picture (a fresh window may be incomplete)."""
        deadline = time.monotonic() + TIMEOUT_S
        shot = expected = None
        while time.monotonic() < deadline:
            if not self.alive():
                test.fail(f"ended during the wait: {self.finish()}")
            shot = self.screenshot(window) or shot
            if shot and (size is None or (shot.width, shot.height) == size):
                if expected is None or len(expected) != len(shot.pixels):
                    expected = shot.expected(picture)
                if shot.pixels == expected:
                    return shot
            time.sleep(0.05)
        test.assertIsNotNone(shot, "no screenshot of the window")
        test.assertEqual((shot.width, shot.height), size or (shot.width, shot.height))
        test.fail("the window does not show the picture:\n" + dump_difference(picture, shot))

    def wait_for_raw_terminal(self, test):
        wait_for_raw_terminal(test, self.slave, self.alive)

    def type(self, keys):
        os.write(self.master, keys)

    def send(self, key):
        self.process.stdin.write(key)
        self.process.stdin.flush()

    def finish(self):
        """Waits for the end; returns (exit code, stdout, stderr)."""
        try:
            out, err = self.process.communicate(timeout=TIMEOUT_S)
        except subprocess.TimeoutExpired:
            self.process.kill()
            out, err = self.process.communicate()
        return self.process.returncode, out, err

    def left_in_terminal(self):
        available = struct.unpack("i", fcntl.ioctl(self.slave, termios.FIONREAD, b"\0" * 4))[0]
        return os.read(self.slave, available) if available else b""

    def close(self):
        if self.alive():
            self.process.kill()
        self.finish()
        for fd in (self.master, self.slave):
            if fd is not None:
                os.close(fd)


def wait_for_raw_terminal(test, terminal, alive):
    deadline = time.monotonic() + TIMEOUT_S
    while termios.tcgetattr(terminal)[3] & termios.ECHO:
        test.assertTrue(alive() and time.monotonic() < deadline,
                        "never waited for a key on the terminal")
        time.sleep(0.01)


class Shell:
    """An interactive bash with job control in a pty, its controlling terminal. Without line
    editing the shell leaves the terminal's modes alone: what changes them is the program."""

    def __init__(self, env, directory):
        self.directory = directory
        self.master, self.slave = os.openpty()
        self.transcript = self.unread = b""
        env = dict(env, TERM="dumb", HISTFILE=os.path.join(directory, "history"))
        self.process = subprocess.Popen(
            ["bash", "--norc", "--noprofile", "--noediting", "-i"], stdin=self.slave,
            stdout=self.slave, stderr=self.slave, env=env, cwd=directory,
            start_new_session=True, preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))

    def type(self, line):
        os.write(self.master, line.encode() + b"\n")

    def answer(self, test, pattern):
        """The first group of `pattern` in what the shell writes next."""
        for chunk in e2e.pty_chunks(self.master, TIMEOUT_S, 0.1):
            self.transcript += chunk
            self.unread += chunk
            match = re.search(pattern, self.unread)
            if match:
                self.unread = self.unread[match.end():]
                return match[1]
        test.fail(f"the shell did not answer {pattern}: {self.unread[-400:]}")

    def start_job(self, test, *args):
        """Starts the program as a background job, its output in files; returns its pid."""
        command = " ".join(shlex.quote(a) for a in (SPECTREL, *args))
        self.type(f"{command} >out 2>err & echo pid=$!")
        return int(self.answer(test, rb"pid=(\d+)"))

    def job_result(self, test, pid):
        """(exit code, stdout, stderr) of the job `pid`, once it has ended."""
        self.type(f"wait {pid}; echo status=$?")
        return self.job_output(int(self.answer(test, rb"status=(\d+)")))

    def job_output(self, code):
        with open(os.path.join(self.directory, "out"), "rb") as out, \
                open(os.path.join(self.directory, "err"), "rb") as err:
            return code, out.read(), err.read()

    def close(self):
        self.process.kill()
        self.process.wait()
        os.close(self.master)
        os.close(self.slave)


def process_state(pid):
    """The state letter in /proc (R, S, T for stopped, Z...), or None once it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except (FileNotFoundError, ProcessLookupError):
        return None


def send_wm_delete_window(display, window):
    """What a window manager sends when the user closes the window."""
    x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.c_void_p]
    x11.XFlush.argtypes = x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

    class XClientMessageEvent(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                    ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                    ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

    class XEvent(ctypes.Union):
        _fields_ = [("xclient", XClientMessageEvent), ("pad", ctypes.c_long * 24)]

    connection = x11.XOpenDisplay(display.encode())
    assert connection, "cannot open " + display
    event = XEvent()
    event.xclient.type = 33  # ClientMessage
    event.xclient.window = window
    event.xclient.message_type = x11.XInternAtom(connection, b"WM_PROTOCOLS", 0)
    event.xclient.format = 32
    event.xclient.data[0] = x11.XInternAtom(connection, b"WM_DELETE_WINDOW", 0)
    x11.XSendEvent(connection, window, 0, 0, ctypes.byref(event))
    x11.XFlush(connection)
    x11.XCloseDisplay(connection)


class WindowTest(unittest.TestCase):
    screen = (1600, 1200)  # room for the picture at factor 2

    @classmethod
    def setUpClass(cls):
        cls.directory = tempfile.TemporaryDirectory()
        cls.xvfb = e2e.start_xvfb(*cls.screen)

    @classmethod
    def tearDownClass(cls):
        cls.xvfb.stop()
        cls.directory.cleanup()

    def picture(self, wave, code):
        path = os.path.join(self.directory.name, os.path.basename(wave) + code + ".ppm")
        subprocess.run([RENDER_PPM, wave, code, path], check=True)
        return read_ppm(path)

    def start(self, args, stdin="pipe", **env):
        run = Run(self.xvfb, args, stdin, **env)
        self.addCleanup(run.close)
        return run

    def show(self, wave, code, stdin="pipe"):
        """Starts a run and waits until its window shows the expected picture."""
        picture = self.picture(wave, code)
        run = self.start([wave, code], stdin)
        window = run.window(self)
        shot = run.wait_for_picture(self, window, picture)
        return run, window, picture, shot

    def assert_banner_only(self, finished, exit_code=0):
        code, out, err = finished
        self.assertEqual(code, exit_code, out + err)
        lines = out.split(b"\n")
        self.assertEqual(len(lines), 3, out)
        self.assertEqual(lines[0], BANNER_LINE_1)
        self.assertRegex(lines[1], rb"^ {23}\S")
        self.assertEqual(lines[2], b"")
        self.assertEqual(err, b"")

    def marked_columns(self, shot):
        return [x for x in range(WIDTH)
                if all(self.is_yellow(shot.at(x, y)) for y in MARK_ROWS)]

    @staticmethod
    def is_yellow(rgb):
        return min(rgb[0], rgb[1]) >= 128 and 2 * rgb[2] < min(rgb[0], rgb[1])

    @staticmethod
    def is_white(rgb):
        return min(rgb) >= 128 and max(rgb) - min(rgb) < 32


class Picture(WindowTest):
    def test_a_440_hz_tone_stands_on_a4_with_its_mark_at_every_rate(self):
        for rate, code in ((11025, "1o"), (22050, "2o"), (44100, "4o")):
            with self.subTest(rate=rate):
                wave = make_wave(self.directory.name, f"a4-{rate}.wav", rate, 440)
                run, window, _, shot = self.show(wave, code)
                self.assertEqual((shot.width, shot.height), (2 * WIDTH, 2 * HEIGHT))
                self.assertTrue(self.is_white(shot.at(COLUMN_A4, AXIS_ROW - 100)))
                self.assertEqual(self.marked_columns(shot), [COLUMN_A4])
                self.assertFalse(self.is_yellow(shot.at(COLUMN_A4, MARK_ROWS[-1] + 1)))
                run.send(b"k")
                self.assert_banner_only(run.finish())

    def test_a_chord_marks_its_notes(self):
        # C4 falls between two bins and spreads: played louder, it passes the threshold too.
        wave = make_wave(self.directory.name, "c4e4g4.wav", 11025, (261.63, 0.36),
                         (329.63, 0.27), (392, 0.31))
        run, _, _, shot = self.show(wave, "1o")
        self.assertEqual(self.marked_columns(shot), list(COLUMNS_C4_E4_G4))
        run.send(b"k")
        self.assert_banner_only(run.finish())


class Scale(WindowTest):
    """The largest whole factor that leaves room for the frame on the screen."""

    def test_factor_follows_the_screen(self):
        wave = make_wave(self.directory.name, "a4.wav", 11025, 440)
        picture = self.picture(wave, "1o")
        for screen, factor in (((1024, 768), 1), ((1280, 1024), 1), ((2560, 1600), 3)):
            with self.subTest(screen=screen):
                xvfb = e2e.start_xvfb(*screen)
                try:
                    run = Run(xvfb, [wave, "1o"])
                    self.addCleanup(run.close)
                    shot = run.wait_for_picture(self, run.window(self), picture)
                    self.assertEqual((shot.width, shot.height), (WIDTH * factor, HEIGHT * factor))
                    run.send(b"\n")
                    self.assert_banner_only(run.finish())
                finally:
                    xvfb.stop()


class Keys(WindowTest):
    def setUp(self):
        self.wave = make_wave(self.directory.name, "a4.wav", 11025, 440)

    def test_a_key_in_the_window_ends_the_wait_and_a_modifier_alone_does_not(self):
        run, window, picture, _ = self.show(self.wave, "1o", stdin="pty")
        self.xvfb.run("xdotool", "windowfocus", "--sync", window, check=True)
        self.xvfb.run("xdotool", "key", "shift", "ctrl", "alt", "super", "Caps_Lock",
                      "Caps_Lock", check=True)
        # Events are handled in order: once the resize shows, the modifiers have been seen.
        self.xvfb.run("xdotool", "windowsize", window, "1400", "700")
        shot = run.wait_for_picture(self, window, picture, size=(1400, 700))
        self.assertEqual((shot.factor, shot.left, shot.top), (1, 380, 110))
        self.assertTrue(run.alive())
        self.xvfb.run("xdotool", "key", "a", check=True)
        self.assert_banner_only(run.finish())
        self.assertEqual(termios.tcgetattr(run.slave), run.termios_before)

    def test_a_function_key_in_the_window_ends_the_wait(self):
        run, window, _, _ = self.show(self.wave, "1o", stdin="pty")
        self.xvfb.run("xdotool", "windowfocus", "--sync", window, check=True)
        self.xvfb.run("xdotool", "key", "F5", check=True)
        self.assert_banner_only(run.finish())

    def test_keys_in_the_window_end_the_wait_in_every_locale(self):
        # The key's text comes from Xlib's input method, set up for the locale's encoding.
        locales = {
            "UTF-8": {"LC_ALL": "C.UTF-8"},
            "C": {"LC_ALL": "C"},
            "Shift-JIS": e2e.shift_jis_locale(self.directory.name),
        }
        for name, env in locales.items():
            with self.subTest(locale=name):
                run = self.start([self.wave, "1o"], stdin="pty", **env)
                window = run.window(self)
                self.xvfb.run("xdotool", "windowfocus", "--sync", window, check=True)
                self.xvfb.run("xdotool", "key", "a", check=True)
                self.assert_banner_only(run.finish())

    def test_closing_the_window_ends_the_wait(self):
        run, window, _, _ = self.show(self.wave, "1o", stdin="pty")
        send_wm_delete_window(self.xvfb.display, int(window))
        self.assert_banner_only(run.finish())
        self.assertEqual(termios.tcgetattr(run.slave), run.termios_before)

    def test_the_window_destroyed_ends_the_wait_and_the_connection_lost_ends_the_run(self):
        # windowclose destroys the window; windowkill closes the program's X connection.
        for command in ("windowclose", "windowkill"):
            with self.subTest(command):
                run, window, _, _ = self.show(self.wave, "1o", stdin="pty")
                run.wait_for_raw_terminal(self)
                self.xvfb.run("xdotool", command, window, check=True)
                finished = run.finish()
                if command == "windowclose":
                    self.assert_banner_only(finished)
                else:
                    # The X library ends the process with exit code 1 and names the display.
                    code, out, err = finished
                    self.assertEqual((code, out), (1, b""), err)
                    self.assertIn(self.xvfb.display.encode(), err)
                self.assertEqual(termios.tcgetattr(run.slave), run.termios_before)

    def test_a_key_on_the_terminal_ends_the_wait_and_the_terminal_is_restored(self):
        for name, keys in (("a letter", b"q"), ("Ctrl-C", b"\x03"), ("cursor up", b"\x1b[A"),
                           ("F5", b"\x1b[15~")):
            with self.subTest(name):
                run, _, _, _ = self.show(self.wave, "1o", stdin="pty")
                run.wait_for_raw_terminal(self)
                run.type(keys)
                self.assert_banner_only(run.finish())
                self.assertEqual(termios.tcgetattr(run.slave), run.termios_before)
                self.assertEqual(run.left_in_terminal(), b"", "left for the shell")

    def test_sigterm_during_the_wait_restores_the_terminal(self):
        run, _, _, _ = self.show(self.wave, "1o", stdin="pty")
        run.wait_for_raw_terminal(self)
        run.process.send_signal(signal.SIGTERM)
        code, out, err = run.finish()
        self.assertEqual(code, -signal.SIGTERM)
        self.assertEqual((out, err), (b"", b""))
        self.assertEqual(termios.tcgetattr(run.slave), run.termios_before)


class Loading(WindowTest):
    """SDL and the display libraries come with the window module, loaded only for a window."""

    def run_with_loader_log(self, spectrel, env):
        wave = make_wave(self.directory.name, "a4.wav", 11025, 440)
        result = subprocess.run([spectrel, wave, "1o"], env={**env, "LD_DEBUG": "files"},
                                input=b"x", capture_output=True, start_new_session=True,
                                timeout=TIMEOUT_S)
        return result, e2e.loaded_libraries(result.stderr)

    def test_sdl_is_loaded_for_a_window_only(self):
        no_display = e2e.clean_env(None, TERM="dumb", XDG_RUNTIME_DIR=None)
        for name, env, exit_code, with_sdl in (
                ("no display", no_display, 1, False),
                ("a display", self.xvfb.env(), 0, True)):
            with self.subTest(name):
                result, loaded = self.run_with_loader_log(SPECTREL, env)
                self.assertEqual(result.returncode, exit_code, result.stdout)
                self.assertEqual("libSDL2-2.0.so.0" in loaded, with_sdl, sorted(loaded))
                self.assertEqual("spectrel-window.so" in loaded, with_sdl, sorted(loaded))

    def test_a_missing_module_is_named_in_the_failure_line(self):
        alone = os.path.join(self.directory.name, "alone")
        os.makedirs(alone, exist_ok=True)
        spectrel = shutil.copy(SPECTREL, alone)
        result, _ = self.run_with_loader_log(spectrel, e2e.clean_env(self.xvfb.display))
        self.assertEqual(result.returncode, 1, result.stdout)
        self.assertRegex(result.stdout, rb"Graphics error: No display: window: Cannot load the "
                         rb"window module \(/\S+/spectrel-window\.so: cannot open shared object "
                         rb"file: No such file or directory\); terminal: ")


class BackgroundJob(WindowTest):
    """`spectrel f.wav &` in a shell with job control: the terminal belongs to the shell until
    the job is brought to the foreground."""

    def setUp(self):
        self.wave = make_wave(self.directory.name, "a4.wav", 11025, 440)
        job_directory = tempfile.TemporaryDirectory()
        self.addCleanup(job_directory.cleanup)
        self.shell = Shell(self.xvfb.env(e2e.clean_env()), job_directory.name)
        self.addCleanup(self.shell.close)

    def start_job(self):
        pid = self.shell.start_job(self, self.wave, "1o")
        self.addCleanup(lambda: process_state(pid) and os.kill(pid, signal.SIGKILL))
        modes = termios.tcgetattr(self.shell.slave)
        window = self.xvfb.find_window(
            pid, lambda: process_state(pid) not in (None, "Z") or "the job ended")
        return pid, modes, window

    def test_the_job_is_never_stopped_and_takes_its_key_from_the_window(self):
        pid, modes, window = self.start_job()
        states = set()
        for _ in range(6):  # the old wait stopped as soon as the picture was shown
            time.sleep(0.05)
            states.add(process_state(pid))
        self.assertTrue(states <= {"R", "S"}, states)
        self.xvfb.run("xdotool", "windowfocus", "--sync", window, check=True)
        self.xvfb.run("xdotool", "key", "a", check=True)
        self.assert_banner_only(self.shell.job_result(self, pid))
        self.assertNotIn(b"Stopped", self.shell.transcript)
        self.assertEqual(termios.tcgetattr(self.shell.slave), modes)

    def test_in_the_foreground_it_takes_its_key_from_the_terminal_again(self):
        pid, modes, window = self.start_job()
        # One line: the shell has read all of it before the job takes the terminal.
        self.shell.type("fg; echo status=$?")
        wait_for_raw_terminal(self, self.shell.slave, lambda: process_state(pid) in ("R", "S"))
        os.write(self.shell.master, b"q")
        code = int(self.shell.answer(self, rb"status=(\d+)"))
        self.assert_banner_only(self.shell.job_output(code))
        self.assertNotIn(b"Stopped", self.shell.transcript)
        self.assertEqual(termios.tcgetattr(self.shell.slave), modes)


class NoDisplay(WindowTest):
    """Without a display and without a terminal: the two failure lines and exit code 1."""

    def test_failure_lines(self):
        wave = make_wave(self.directory.name, "a4.wav", 11025, 440)
        gone = {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER", "XDG_RUNTIME_DIR"}
        base = {k: v for k, v in os.environ.items() if k not in gone}
        cases = (
            ("no display at all", {}),
            ("a runtime directory without a Wayland socket",
             {"XDG_RUNTIME_DIR": self.directory.name}),
            ("a display that does not exist", {"DISPLAY": ":" + str(self.unused_display())}),
            ("SDL told to use its invisible driver",
             {"DISPLAY": self.xvfb.display, "SDL_VIDEODRIVER": "offscreen"}),
        )
        for name, env in cases:
            with self.subTest(name):
                result = subprocess.run([SPECTREL, wave, "1o"], env={**base, **env},
                                        stdin=subprocess.DEVNULL, capture_output=True,
                                        start_new_session=True, timeout=TIMEOUT_S)
                self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                self.assertRegex(result.stdout,
                                 rb"\AGraphics error: [^\n]+\nPress any key to halt:\Z")
                self.assertEqual(result.stderr, b"")
                self.assertEqual(self.xvfb.run("xdotool", "search", "--class", "spectrel").stdout,
                                 b"", "no window left behind")

    @staticmethod
    def unused_display():
        return next(n for n in range(4242, 5000)
                    if not os.path.exists(f"/tmp/.X11-unix/X{n}")
                    and not os.path.exists(f"/tmp/.X{n}-lock"))


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    SPECTREL, RENDER_PPM = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    unittest.main(argv=sys.argv[:1] + sys.argv[3:], verbosity=2)
