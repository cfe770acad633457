#!/usr/bin/env python3
"""spectrel-live as a user runs it: listening through SDL's disk audio driver and through a
real PulseAudio server, shown in a window under Xvfb and in the terminal view in tmux.

Usage: test_live.py SPECTREL_LIVE [unittest options]

The disk driver reads a raw file of 32-bit float mono samples made by sox at real-time pace,
then silence. The times in the --notes lines are the input's own clock (samples / rate).
"""
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
for area in ("support", "window", "terminal"):
    sys.path.insert(0, os.path.join(HERE, "..", area))
import e2e  # noqa: E402
import pieces  # noqa: E402
from test_window import Screenshot, send_wm_delete_window  # noqa: E402
from test_terminal import Tmux, wait_for  # noqa: E402

LIVE = None
RATE = 11025
FRAME_SECONDS = 512 / RATE
TIMEOUT_S = 30

# The picture's columns of the notes (44100 / smp_f Hz on the octave axis), the row of the
# marks under the axis, and the rows below the status line.
COLUMN = {"C4": 298, "E4": 316, "G4": 329, "A4": 338}
MARK_ROW = 446
BELOW_STATUS = 12
YELLOW = bytes((0xFF, 0xFF, 0x55))


def make_input(directory, name, *parts):
    """A raw f32 mono file at the analysis rate: each part (seconds, [(hz, amplitude), ...])
    after the other."""
    path = os.path.join(directory, name + ".f32")
    with open(path, "wb") as out:
        for seconds, tones in parts:
            synth = [w for hz, _ in tones for w in ("sine", str(hz))]
            remix = ",".join(f"{j + 1}v{amplitude}" for j, (_, amplitude) in enumerate(tones))
            out.write(subprocess.run(
                ["sox", "-D", "-n", "-r", str(RATE), "-c", "1", "-t", "f32", "-",
                 "synth", str(seconds), *synth, "remix", remix],
                check=True, capture_output=True).stdout)
    return path


A4 = [(440, 0.5)]
# C E G at amplitudes 1 : 0.5 : 0.25, so that a level of 0.3 drops G's mark and not E's.
C_MAJOR = [(261.63, 0.4), (329.63, 0.2), (392.0, 0.1)]


def disk_env(path, base=None):
    env = dict(base if base is not None else e2e.clean_env())
    env.update(SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILEIN=path)
    return env


def parse_notes(text):
    """--notes lines as (seconds, set of note names without cents)."""
    lines = []
    for line in text.splitlines():
        words = line.split()
        names = {w[:max(w.rfind("+"), w.rfind("-"))] for w in words[1:]}
        lines.append((float(words[0]), names))
    return lines


def notes_at(lines, seconds):
    """The set of notes in force at a time: that of the last line at or before it."""
    current = set()
    for t, names in lines:
        if t > seconds:
            break
        current = names
    return current


def status_end(shot):
    """The column after the status line's last lit pixel."""
    return max(x for x in range(3, 640) for y in range(BELOW_STATUS)
               if shot.at(x, y) != b"\0\0\0") + 1


class Live:
    """One run of spectrel-live, its standard output read as it comes."""

    def __init__(self, args, env, cwd=None):
        self.process = subprocess.Popen([LIVE, *args], env=env, cwd=cwd, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.out = b""
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for chunk in iter(lambda: self.process.stdout.read1(4096), b""):
            self.out += chunk

    def lines(self):
        text = self.out.decode()
        return parse_notes(text[:text.rfind("\n") + 1])

    def wait_for_line(self, test, condition, what):
        deadline = time.monotonic() + TIMEOUT_S
        while time.monotonic() < deadline:
            for line in self.lines():
                if condition(*line):
                    return line
            if self.process.poll() is not None:
                test.fail(f"ended before {what}: {self.finish()}")
            time.sleep(0.05)
        test.fail(f"no line with {what} in {self.out!r}")

    def finish(self, timeout=TIMEOUT_S):
        try:
            self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.reader.join(5)
        err = self.process.stderr.read().decode()
        self.process.stdout.close()
        self.process.stderr.close()
        return self.process.returncode, self.out.decode(), err

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
        if not self.process.stdout.closed:
            self.finish()


class OnXvfb(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.directory = tempfile.TemporaryDirectory()
        cls.xvfb = e2e.start_xvfb(1280, 1024, noreset=True)
        cls.steps = make_input(cls.directory.name, "steps", (2, A4), (2, C_MAJOR))
        cls.long = make_input(cls.directory.name, "long", (3, A4), (120, C_MAJOR))

    @classmethod
    def tearDownClass(cls):
        cls.xvfb.stop()
        cls.directory.cleanup()

    def start(self, path, *args, **env):
        run = Live(["--notes", *args], self.xvfb.env(disk_env(path), **env),
                   cwd=self.directory.name)
        self.addCleanup(run.close)
        return run

    def window(self, run):
        def found():
            ids = self.xvfb.run("xdotool", "search", "--pid", str(run.process.pid)).stdout.split()
            return ids[0].decode() if ids else None
        window = wait_for(found, TIMEOUT_S)
        self.assertIsNotNone(window, "no window")
        self.xvfb.run("xdotool", "windowfocus", "--sync", window)
        return window

    def shot(self, window):
        image = self.xvfb.screenshot(window)
        self.assertIsNotNone(image, "no screenshot")
        return Screenshot(image)

    def marked(self, shot):
        return {name for name, x in COLUMN.items() if shot.at(x, MARK_ROW) == YELLOW}

    def wait_for_marks(self, window, want):
        got = None

        def shows():
            nonlocal got
            got = self.marked(self.shot(window))
            return got == want
        self.assertTrue(wait_for(shows, TIMEOUT_S, 0.1), f"marks {got}, not {want}")

    def key(self, *keys):
        self.xvfb.run("xdotool", "key", "--delay", "50", *keys, check=True)


class Notes(OnXvfb):
    def test_a4_then_the_chord_at_the_input_s_times(self):
        run = self.start(self.steps)
        # The last milliseconds of the chord in a block are a click, no note: the block may
        # be silent before it has left the file.
        run.wait_for_line(self, lambda t, names: t > 4.0 and not names,
                          "the silence after the file")
        lines = run.lines()
        # The notes are tracked from their onsets: each change named alone, the notes before it
        # gone, within 0.2 s of it in the input's own time (the lines' times count samples, so
        # however late a loaded machine comes to them).
        first_a4 = next(t for t, names in lines if names == {"A4"})
        first_chord = next(t for t, names in lines if names == {"C4", "E4", "G4"})
        first_silence = next(t for t, names in lines if t > 4.0 and not names)
        self.assertLessEqual(first_a4, 0.2, lines)
        self.assertGreater(first_chord, 2.0)
        self.assertLessEqual(first_chord, 2.2, lines)
        self.assertLessEqual(first_silence, 4.2, lines)
        self.assertEqual(notes_at(lines, 1.9), {"A4"})
        self.assertEqual(notes_at(lines, 3.9), {"C4", "E4", "G4"})
        for line in run.out.decode().splitlines():
            self.assertRegex(line, r"^\d+\.\d{3}( [A-G]#?-?\d[+-]\d+\.\d)*$")

    def test_a_rendered_piano_s_chord_changes_within_a_fifth_of_a_second(self):
        # A third over the bass's partials (E4 over A2 in Am) and a chord struck over the
        # old one's ringing: each change's chord named, the old chord's other notes gone,
        # within 0.2 s of its onset in the input's own time, on each soundfont's piano.
        piece = pieces.chord_piece("live-piano-changes", "chords", 0, 120,
                                   ["C", "G", "Am", "F", "C"], 2)
        for soundfont in pieces.SOUNDFONTS:
            with self.subTest(soundfont=soundfont):
                wave = pieces.render(piece, soundfont, self.directory.name)
                path = os.path.join(self.directory.name, f"changes-{soundfont}.f32")
                subprocess.run(["sox", "-D", wave, "-r", str(RATE), "-c", "1", "-t", "f32",
                                path], check=True)
                end = piece.chords[-1][1]
                run = self.start(path)
                run.wait_for_line(self, lambda t, names: t > end and not names,
                                  "the silence after the piece")
                lines = [(t, {pieces.note(n) % 12 for n in names}) for t, names in run.lines()]
                for (start, _, old), (onset, until, new) in zip(piece.chords, piece.chords[1:]):
                    new_classes, old_classes = pieces.chord_set(new), pieces.chord_set(old)
                    after = [(t, names) for t, names in lines if onset < t < until]
                    named = next((t for t, names in after if new_classes <= names), until)
                    gone = next((t for t, names in after if not names & (old_classes -
                                                                            new_classes)), until)
                    self.assertLessEqual(named - onset, 0.2, (old, new, after))
                    self.assertLessEqual(gone - onset, 0.2, (old, new, after))
                run.close()

    def test_a_sustained_chord_change_whose_new_chord_shares_the_old_one_s_partials(self):
        # An organ-like change: C3 with its partials and E4 swell in and hold, then are
        # released over 0.15 s as G3 D4 G4 B4 come in 20 ms, G4 on C3's third partial and
        # D4 beside its second. Where those bins never fall, C3 outlived its release.
        rate, change, release = str(RATE), 1.5, 0.15
        old = ["sine", "130.81", "sine", "261.63", "sine", "392.44", "sine", "329.63",
               "remix", "1v0.2,2v0.1,3v0.06,4v0.15"]
        new = ["sine", "196", "sine", "293.66", "sine", "392", "sine", "493.88",
               "remix", "1v0.15,2v0.15,3v0.15,4v0.15"]
        raw = ["-t", "f32", "-r", rate, "-c", "1"]
        part = lambda name: os.path.join(self.directory.name, f"sustained-{name}.f32")
        for name, args in (
                ("held", ["synth", str(change), *old, "fade", "t", "0.5"]),
                ("release", ["synth", str(release), *old, "fade", "t", "0", str(release),
                             str(release)]),
                ("new", ["synth", "1.5", *new, "fade", "t", "0.02", "1.5", "0.02", "pad",
                         str(change), "0.5"])):
            subprocess.run(["sox", "-D", "-n", "-r", rate, "-c", "1", "-t", "f32", part(name),
                            *args], check=True)
        old_part = part("old")
        subprocess.run(["sox", "-D", *raw, part("held"), *raw, part("release"), "-t", "f32",
                        old_part], check=True)
        path = part("change")
        subprocess.run(["sox", "-D", "-m", *raw, old_part, *raw, part("new"), "-t", "f32",
                        path], check=True)
        run = self.start(path)
        run.wait_for_line(self, lambda t, names: t > 3.0 and not names, "the silence after it")
        lines = [(t, {pieces.note(n) % 12 for n in names}) for t, names in run.lines()]
        after = [(t, classes) for t, classes in lines if change < t < 3.0]
        named = next((t for t, classes in after if {7, 11, 2} <= classes), 3.0)
        gone = next((t for t, classes in after if not classes & {0, 4}), 3.0)
        self.assertLessEqual(named - change, 0.2, after)
        self.assertLessEqual(gone - change, 0.2, after)
        self.assertEqual(notes_at(lines, change - 0.1), {0, 4}, lines)

    def test_flats_and_concert_pitch(self):
        # 466.16 Hz is A#4 (Bb4) at A4 = 440 and A4 at A4 = 466.16.
        path = make_input(self.directory.name, "bb4", (3, [(466.16, 0.5)]))
        for args, note in ((["--flats"], "Bb4"), ([], "A#4"), (["--a4", "466.16"], "A4")):
            with self.subTest(args=args):
                run = self.start(path, *args)
                run.wait_for_line(self, lambda t, names: t > 3 and not names, "the silence")
                self.assertEqual(notes_at(run.lines(), 2.5), {note})
                run.close()


    def test_a_sweep_logs_each_move_of_more_than_the_step(self):
        # 430 to 450 Hz: A4 from -40 to +39 cents, about 10 cents a second.
        path = make_input(self.directory.name, "sweep", (8, [("430-450", 0.5)]))
        for args, step in (([], 2), (["--cents-step", "10"], 10)):
            with self.subTest(args=args):
                run = self.start(path, *args)
                run.wait_for_line(self, lambda t, names: t > 8 and not names, "the silence")
                text = run.out.decode()
                # A4's cents on the lines that name it alone (None on the others).
                cents = [float(words[1][2:]) if len(words) == 2 and words[1][:3] in ("A4+", "A4-")
                         else None for words in map(str.split, text.splitlines())]
                alone = [c for c in cents if c is not None]
                self.assertLess(alone[0], -30, text)
                self.assertGreater(alone[-1], 30, text)
                # A line for the same note comes once it has moved by more than the step.
                moves = [b - a for a, b in zip(cents, cents[1:]) if a is not None and b is not None]
                self.assertTrue(moves and all(move > step for move in moves), (step, moves))
                run.close()

    def test_a_nan_or_an_infinity_is_a_silent_sample_not_a_silent_block(self):
        path = make_input(self.directory.name, "nans", (3, A4))
        with open(path, "r+b") as f:
            for i, value in enumerate(range(0, 3 * RATE, 2000)):
                f.seek(value * 4)
                f.write(struct.pack("<f", (float("nan"), float("inf"), float("-inf"))[i % 3]))
        run = self.start(path)
        run.wait_for_line(self, lambda t, names: t > 3 and not names,
                          "the silence after the tone")
        lines = run.lines()
        # From the first frame that names A4 alone to the end of the tone, A4 alone: before the
        # fix, each block that held a NaN had no notes at all.
        first = next(t for t, names in lines if names == {"A4"})
        self.assertTrue(all(names == {"A4"} for t, names in lines if first <= t <= 3), lines)

    def test_notes_that_cannot_be_written_end_it_saying_why(self):
        if not os.path.exists("/dev/full"):
            self.skipTest("no /dev/full")
        with open("/dev/full", "wb") as full:
            result = subprocess.run([LIVE, "--notes"], env=self.xvfb.env(disk_env(self.steps)),
                                    stdin=subprocess.DEVNULL, stdout=full,
                                    stderr=subprocess.PIPE, text=True, timeout=TIMEOUT_S)
        self.assertEqual((result.returncode, result.stderr),
                         (2, "spectrel-live: standard output: No space left on device\n"))


class Window(OnXvfb):
    def test_marks_follow_the_input_space_holds_and_plus_minus_move_the_level(self):
        run = self.start(self.long)
        window = self.window(run)
        self.wait_for_marks(window, {"A4"})
        self.key("space")
        held = self.shot(window)
        # A4's name over its bar, in the marks' colour, and nothing else in it above the axis.
        labels = {x for y in range(BELOW_STATUS, 430) for x in range(640)
                  if held.at(x, y) == YELLOW}
        self.assertTrue(labels and all(abs(x - COLUMN["A4"]) <= 16 for x in labels), labels)
        time.sleep(3.5)  # the input has gone on to the chord meanwhile
        later = self.shot(window)
        row = BELOW_STATUS * later.width * 4
        self.assertEqual(later.pixels[row:], held.pixels[row:], "the held picture stays")
        self.assertEqual(self.marked(later), {"A4"})

        self.key("space")
        self.wait_for_marks(window, {"C4", "E4", "G4"})
        self.key("space")
        self.key("plus", "plus", "plus", "plus")  # level 0.30: G's 0.25 is under it
        self.wait_for_marks(window, {"C4", "E4"})
        self.key("minus", "minus", "minus", "minus")
        self.wait_for_marks(window, {"C4", "E4", "G4"})

        before = self.shot(window)
        self.key("s")
        pngs = wait_for(lambda: [n for n in os.listdir(self.directory.name)
                                 if n.startswith("spectrel-live-") and n.endswith(".png")],
                        TIMEOUT_S)
        self.assertEqual(len(pngs), 1)
        self.assertRegex(pngs[0], r"^spectrel-live-\d{8}-\d{6}\.png$")
        path = os.path.join(self.directory.name, pngs[0])
        self.addCleanup(os.remove, path)
        time.sleep(0.5)
        with open(path, "rb") as f:
            width, height, _, indices, palette = e2e.read_indexed_png(f.read())
        self.assertEqual((width, height), (640, 480))
        picture = [bytes(palette[i]) for i in indices]
        # Below the status line, whose frames per second may change between the screenshot
        # and the save (to 0.0 a second into the hold).
        row = BELOW_STATUS * before.width * 4
        self.assertEqual(before.pixels[row:], before.expected(picture)[row:],
                         "the PNG is the picture")
        self.key("q")
        self.assertEqual(run.finish()[0], 0)

    def test_every_way_to_end_it_and_resizing_on_the_way(self):
        cases = [("q", ["q"]), ("Esc", ["Escape"]), ("Ctrl-C", ["ctrl+c"]), ("close", None)]
        for name, keys in cases:
            with self.subTest(name):
                run = self.start(self.long)
                window = self.window(run)
                self.wait_for_marks(window, {"A4"})
                if name == "q":
                    # At the screen's corner, so that all of it is on the screen for xwd.
                    self.xvfb.run("xdotool", "windowmove", window, "0", "0", check=True)
                    self.xvfb.run("xdotool", "windowsize", window, "1280", "960", check=True)
                    self.assertTrue(wait_for(lambda: self.shot(window).factor == 2, TIMEOUT_S),
                                    "the picture at twice its size")
                    self.wait_for_marks(window, {"A4"})
                if keys:
                    self.key(*keys)
                else:
                    send_wm_delete_window(self.xvfb.display, int(window))
                code, out, err = run.finish()
                self.assertEqual((code, err), (0, ""))


class SoundServer(unittest.TestCase):
    """A PulseAudio server on its own socket, a null sink, and a plain source remapped from its
    monitor (SDL lists no monitor sources as capture devices)."""

    def setUp(self):
        if not shutil.which("pulseaudio") or not shutil.which("paplay"):
            self.skipTest("pulseaudio or paplay is not installed")
        self.runtime = tempfile.TemporaryDirectory()
        self.addCleanup(self.runtime.cleanup)
        socket = os.path.join(self.runtime.name, "native")
        self.env = e2e.clean_env(XDG_RUNTIME_DIR=self.runtime.name,
                                 PULSE_SERVER="unix:" + socket, SDL_AUDIODRIVER="pulseaudio",
                                 HOME=self.runtime.name)
        self.socket = socket
        self.server = self.start_server()
        self.addCleanup(lambda: self.stop(self.server))

    def start_server(self):
        server = subprocess.Popen(
            ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
             "--use-pid-file=no", "-L", "module-null-sink sink_name=out",
             "-L", "module-remap-source master=out.monitor source_name=mic",
             "-L", f"module-native-protocol-unix socket={self.socket} auth-anonymous=1"],
            env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        ready = wait_for(lambda: subprocess.run(["pactl", "info"], env=self.env,
                                                capture_output=True).returncode == 0, TIMEOUT_S)
        if not ready:
            self.stop(server)
            self.fail("the sound server did not start")
        return server

    def play(self, tone):
        player = subprocess.Popen(["paplay", "-d", "out", tone], env=self.env,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(self.stop, player)

    @staticmethod
    def stop(process):
        if process.poll() is None:
            process.terminate()
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()

    def remapped_source(self):
        listed = subprocess.run([LIVE, "--list-devices"], env=self.env, capture_output=True,
                                text=True, timeout=TIMEOUT_S)
        self.assertEqual(listed.returncode, 0, listed.stderr)
        remapped = [name for name in listed.stdout.splitlines() if "Remapped" in name]
        self.assertEqual(len(remapped), 1, listed.stdout)
        return remapped[0]

    def tone(self, name, hz):
        path = os.path.join(self.runtime.name, name + ".wav")
        subprocess.run(["sox", "-D", "-n", "-r", "44100", "-c", "2", "-b", "16", path,
                        "synth", "60", "sine", str(hz), "vol", "0.5"], check=True)
        return path

    def test_a_tone_played_into_the_sink_is_named_and_its_picture_stays_when_the_server_goes(self):
        device = self.remapped_source()
        self.play(self.tone("e5", 659.26))
        xvfb = e2e.start_xvfb()
        self.addCleanup(xvfb.stop)
        run = Live(["--notes", "-d", device], xvfb.env(self.env))
        self.addCleanup(run.close)
        # The server starts delivering a second or two after the stream opens: wait for it.
        run.wait_for_line(self, lambda t, names: names == {"E5"}, "E5 alone")

        # The server gone: the tone's picture stays, not the silence that SDL goes on
        # capturing from the lost device, and the status line grows by what it says of it.
        window = wait_for(lambda: xvfb.run("xdotool", "search", "--pid",
                                           str(run.process.pid)).stdout.split(), TIMEOUT_S)[0].decode()
        before = Screenshot(xvfb.screenshot(window))
        self.stop(self.server)
        time.sleep(2)
        after = Screenshot(xvfb.screenshot(window))
        time.sleep(1)
        later = Screenshot(xvfb.screenshot(window))
        row = BELOW_STATUS * later.width * 4
        self.assertEqual(later.pixels[row:], after.pixels[row:], "the last picture stays")
        marks = {x for x in range(640) if before.at(x, MARK_ROW) == YELLOW}
        self.assertTrue(marks, "the tone's mark")
        # The frames just before the loss may hold the stream's last partial blocks, whose
        # marks differ at the edges; silence would leave none.
        self.assertTrue({x for x in range(640) if after.at(x, MARK_ROW) == YELLOW} & marks,
                        "the tone's mark stays")
        # "21.5 fps" became "waiting for input  lost, reopening", the device's name shortened
        # to keep the line within its 78 characters.
        grown = len("waiting for input  lost, reopening") - len("21.5 fps")
        self.assertGreaterEqual(status_end(after), min(status_end(before) + 8 * grown, 8 + 8 * 77))
        xvfb.run("xdotool", "windowfocus", "--sync", window)
        xvfb.run("xdotool", "key", "q")
        self.assertEqual(run.finish()[0], 0)

    def test_the_loss_said_in_the_terminal_and_the_notes_back_with_the_server(self):
        device = self.remapped_source()
        self.play(self.tone("e5", 659.26))
        env = " ".join(f"{k}='{v}'" for k, v in self.env.items() if k != "PATH")
        pane = Tmux(f"env -u DISPLAY -u WAYLAND_DISPLAY {env} TERM=tmux-256color {LIVE} -d "
                    f"'{device}'; sleep 600", 80, 24)
        self.addCleanup(pane.close)
        rows = lambda: [r.rstrip() for r in pane.capture(False).split("\n")]  # noqa: E731

        def shows(status, tuner):
            return wait_for(lambda: re.search(status, rows()[0]) and re.match(tuner, rows()[1]),
                            TIMEOUT_S, 0.1)
        # The tuner's row: the strongest note's name and cents, then the scale.
        self.assertTrue(shows(r"  \d+\.\d fps$", r"^ *E5 +[+-]\d+ +-50 "), rows()[:2])
        self.stop(self.server)
        self.assertTrue(shows(r"  waiting for input  lost, reopening$", r"^ *E5 "), rows()[:2])
        # Back, with another tone: reopened within a second or so, without a restart.
        self.server = self.start_server()
        self.play(self.tone("a4", 440))
        self.assertTrue(shows(r"  \d+\.\d fps$", r"^ *A4 +[+-]\d +-50 "), rows()[:2])
        pane.tmux("send-keys", "q")


class Terminal(unittest.TestCase):
    """The terminal view in tmux at 80 x 24: symbols, redrawn in place."""

    @classmethod
    def setUpClass(cls):
        cls.directory = tempfile.TemporaryDirectory()
        cls.long = make_input(cls.directory.name, "long", (3, A4), (120, C_MAJOR))

    @classmethod
    def tearDownClass(cls):
        cls.directory.cleanup()

    def start(self, input_path, reader=None):
        """spectrel-live --notes in a pane at 80 x 24, its standard output piped into the
        command reader if given."""
        d = tempfile.mkdtemp(dir=self.directory.name)
        q = lambda p: "'" + p.replace("'", "'\\''") + "'"  # noqa: E731
        script = os.path.join(d, "run.sh")
        with open(script, "w") as f:
            f.write(f"""exec 2> {q(d)}/stderr
printf 'before\\n'
stty -a > {q(d)}/before
{{ env SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILEIN={q(input_path)} TERM=tmux-256color \\
    sh -c 'echo $$ > "$0"; exec "$@"' {q(d)}/pid {q(LIVE)} --notes 2> {q(d)}/live-stderr
  echo $? > {q(d)}/rc.tmp; }} {"| " + reader + " > " + q(d) + "/read" if reader else ""}
stty -a > {q(d)}/after
mv {q(d)}/rc.tmp {q(d)}/rc
exec sleep 600
""")
        pane = Tmux("sh " + q(script), 80, 24)
        self.addCleanup(pane.close)
        self.dir = d
        return pane

    def file(self, name):
        return e2e.text_or_none(os.path.join(self.dir, name))

    def picture_rows(self, pane):
        """The pane's rows below the status line's, with their colours."""
        return pane.capture(True).split("\n")[1:]

    def wait_for_change(self, pane, rows):
        return wait_for(lambda: self.picture_rows(pane) != rows, TIMEOUT_S, 0.1)

    def assert_restored(self, pane, code, shell_report=""):
        rc = wait_for(lambda: self.file("rc"), TIMEOUT_S)
        self.assertIsNotNone(rc, "spectrel-live did not end")
        self.assertEqual(int(rc), code)
        self.assertEqual(pane.flag("alternate_on"), "0", "the alternate screen is left")
        self.assertEqual(pane.flag("cursor_flag"), "1", "the cursor is shown")
        self.assertEqual(self.file("after"), self.file("before"), "stty -a after and before")
        # The shell reports a death by a signal ("Terminated") on the same standard error.
        self.assertEqual(self.file("live-stderr"), shell_report)

    def test_frames_in_place_space_holds_and_keys_end_it(self):
        pane = self.start(self.long)
        raw = os.path.join(self.dir, "raw")
        pane.tmux("pipe-pane", "-o", "cat > " + raw)
        self.assertTrue(wait_for(lambda: pane.flag("alternate_on") == "1", TIMEOUT_S))
        # The status line in the terminal's own characters, on the top row.
        top = lambda: pane.capture(False).split("\n")[0]  # noqa: E731
        self.assertTrue(wait_for(lambda: re.search(r"\d+ Hz +level \d\.\d\d", top()),
                                 TIMEOUT_S), top())
        first = self.picture_rows(pane)
        self.assertTrue(self.wait_for_change(pane, first), "the picture changes")
        # The A4 picture, then (after 3 s) the chord's: redrawn in place, nothing scrolled.
        time.sleep(4)
        chord = self.picture_rows(pane)
        self.assertNotEqual(chord, first)
        self.assertEqual(pane.flag("history_size"), "0", "nothing scrolled")
        self.assertEqual(len(pane.capture(False).split("\n")), 24)
        with open(raw, "rb") as f:
            written = f.read()
        # Each frame overwrites the one before from the top left: none clears the screen.
        self.assertGreater(written.count(b"\x1b[?2026h\x1b[H"), 20)
        self.assertLessEqual(written.count(b"\x1b[2J"), 1)
        pane.tmux("send-keys", "space")
        time.sleep(0.5)
        held = self.picture_rows(pane)
        time.sleep(1.5)
        self.assertEqual(self.picture_rows(pane), held, "held")
        pane.tmux("send-keys", "q")
        self.assert_restored(pane, 0)
        lines = [line for line in pane.tmux("capture-pane", "-p", "-S", "-").split("\n")
                 if line.strip()]
        self.assertEqual(lines[0], "before")
        # --notes to the terminal of the picture: its lines come after the end.
        self.assertIn("A4", lines[1])
        self.assertTrue(any({"C4", "E4", "G4"} <= names for _, names in parse_notes(
            "\n".join(lines[1:]))))

    def test_waiting_for_input_then_the_tuner_as_characters(self):
        # Two seconds of digital silence, then A4 exactly (0 cents).
        pane = self.start(make_input(self.directory.name, "quiet-a4", (2, [(440, 0)]),
                                     (120, A4)))
        rows = lambda: [row.rstrip() for row in pane.capture(False).split("\n")]  # noqa: E731
        self.assertTrue(wait_for(lambda: rows()[0].endswith("level 0.10  waiting for input"),
                                 TIMEOUT_S), rows()[:2])
        # The status line's row, then the tuner's: the name, the cents, the scale's ends.
        tuner = r"^ *A4 +[+-][01] +-50 .* \+50 *$"
        self.assertTrue(wait_for(lambda: re.match(tuner, rows()[1]), TIMEOUT_S), rows()[:2])
        self.assertTrue(wait_for(lambda: re.search(r"level 0\.10  \d+\.\d fps$", rows()[0]),
                                 TIMEOUT_S), rows()[:2])
        pane.tmux("send-keys", "q")
        self.assert_restored(pane, 0)

    def test_a_reader_of_the_notes_that_goes_away_ends_it_by_sigpipe_restored(self):
        # head leaves after the first line (A4); the chord's line meets the closed pipe.
        pane = self.start(self.long, "head -n 1")
        self.assertTrue(wait_for(lambda: pane.flag("alternate_on") == "1", TIMEOUT_S))
        self.assert_restored(pane, 128 + signal.SIGPIPE)
        self.assertIn("A4", self.file("read"))

    def test_ctrl_c_and_signals_restore_the_terminal(self):
        cases = [("Ctrl-C", None, 0, ""),
                 ("SIGTERM", signal.SIGTERM, 128 + signal.SIGTERM, "Terminated\n"),
                 ("SIGHUP", signal.SIGHUP, 128 + signal.SIGHUP, "Hangup\n")]
        for name, signal_number, code, report in cases:
            with self.subTest(name):
                pane = self.start(self.long)
                self.assertTrue(wait_for(lambda: pane.flag("alternate_on") == "1", TIMEOUT_S))
                time.sleep(1)
                if signal_number is None:
                    pane.tmux("send-keys", "C-c")
                else:
                    os.kill(int(self.file("pid")), signal_number)
                self.assert_restored(pane, code, report)


class NoInput(unittest.TestCase):
    def test_no_device_says_why_and_exits_2(self):
        cases = [
            ({"SDL_AUDIODRIVER": "disk", "SDL_DISKAUDIOFILEIN": "/nonexistent/input.f32"}, [],
             r"^spectrel-live: no sound input: the default input: disk: .*/nonexistent/input\.f32\n$"),
            ({"SDL_AUDIODRIVER": "pulseaudio", "PULSE_SERVER": "unix:/nonexistent/native"}, [],
             r"^spectrel-live: no sound input: the default input: pulseaudio: .*PulseAudio.*\n$"),
            ({"SDL_AUDIODRIVER": "alsa"}, ["-d", "No Such Mic"],
             r"^spectrel-live: no sound input: 'No Such Mic': alsa: No such device\.?\n$"),
            # No back end named: each one SDL has is tried and named with its reason, not only
            # the last one's (ALSA's, on a machine without a sound card).
            ({"PULSE_SERVER": "unix:/nonexistent/native"}, [],
             r"^spectrel-live: no sound input: the default input: pulseaudio: [^;]*PulseAudio"
             r"[^;]*; alsa: [^;]+(; [a-z]+: [^;]+)*\n$"),
        ]
        for env, args, message in cases:
            with self.subTest(env=env, args=args):
                with tempfile.TemporaryDirectory() as runtime:
                    result = subprocess.run([LIVE, *args], env=e2e.clean_env(XDG_RUNTIME_DIR=runtime,
                                                                      **env),
                                            stdin=subprocess.DEVNULL, capture_output=True,
                                            text=True, timeout=TIMEOUT_S)
                self.assertEqual(result.returncode, 2)
                self.assertRegex(result.stderr, message)
                self.assertEqual(result.stdout, "")

    def test_a_back_end_that_lists_no_inputs_says_so(self):
        # No server on the socket: SDL falls back to ALSA, which lists no cards on a machine
        # without sound hardware (where it lists some, they are printed and nothing is said).
        with tempfile.TemporaryDirectory() as runtime:
            result = subprocess.run(
                [LIVE, "--list-devices"], stdin=subprocess.DEVNULL, capture_output=True,
                text=True, timeout=TIMEOUT_S,
                env=e2e.clean_env(XDG_RUNTIME_DIR=runtime, SDL_AUDIODRIVER="pulseaudio,alsa",
                                  PULSE_SERVER="unix:" + os.path.join(runtime, "native")))
        self.assertEqual(result.returncode, 0, result.stderr)
        if result.stdout:
            self.assertEqual(result.stderr, "")
        else:
            self.assertEqual(result.stderr, "spectrel-live: alsa lists no sound inputs; "
                                            "without -d the default input is tried\n")

    def test_bad_arguments_and_help(self):
        cases = [(["--level", "1"], "--level: '1'"), (["-l", "x"], "--level: 'x'"),
                 (["--rate", "native"], "--rate: 'native'"), (["--a4", "500"], "--a4: '500'"),
                 (["--cents-step", "50.5"], "--cents-step: '50.5' is not a number of cents"),
                 (["--cents-step", "-1"], "--cents-step: '-1'"),
                 (["-d"], "option '-d' needs an argument"),
                 (["--frobnicate"], "unknown option '--frobnicate'"),
                 (["extra"], "unexpected argument 'extra'")]
        for args, message in cases:
            with self.subTest(args=args):
                result = subprocess.run([LIVE, *args], capture_output=True, text=True,
                                        stdin=subprocess.DEVNULL, timeout=TIMEOUT_S)
                self.assertEqual(result.returncode, 2)
                first, rest = result.stderr.split("\n", 1)
                self.assertIn(message, first)
                self.assertEqual(rest, "Try 'spectrel-live --help' for more information.\n")
        for args, pattern in ((["--help"], r"^Usage: spectrel-live"),
                              (["--version"], r"^spectrel-live \d+\.\d+[a-z]?\n$")):
            result = subprocess.run([LIVE, *args], capture_output=True, text=True,
                                    stdin=subprocess.DEVNULL, timeout=TIMEOUT_S)
            self.assertEqual((result.returncode, result.stderr), (0, ""))
            self.assertRegex(result.stdout, pattern)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    LIVE = os.path.abspath(sys.argv[1])
    unittest.main(argv=sys.argv[:1] + sys.argv[2:], verbosity=2)
