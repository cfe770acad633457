#!/usr/bin/env python3
"""The terminal view run as a user runs it: in a pty, in tmux, in xterm and kitty under Xvfb.

    test_terminal.py SPECTREL RENDER_PPM [unittest arguments]

The picture of a 440 Hz tone must be on the alternate screen where the framebuffer has it
(render_ppm draws the expected framebuffer), scaled to the terminal brightest-wins, in pixel
terminals by a whole factor and centred in the whole cells; the key ends it; afterwards the
normal screen holds the banner and nothing else new, and the terminal's modes are as they
were, also after signals, after a stop and on the failure path. The terminal is sent only
what it can show: the colours of its terminfo entry, ASCII in a Shift-JIS locale.
"""
import os
import pty
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time
import fcntl
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import e2e  # noqa: E402

SPECTREL = RENDER_PPM = None
BANNER_FIRST = "Spectrel Version 1.1a for DOS/V"
ENTER_ALTERNATE = b"\x1b[?1049h"
LEAVE_ALTERNATE = b"\x1b[?1049l"
DA1_QUERY = b"\x1b[c"

# The palette colours the picture uses, by name, and the terminal's own codes for each.
PALETTE = {"k": (0, 0, 0), "g": (0, 0xAA, 0), "c": (0, 0xAA, 0xAA), "y": (0xFF, 0xFF, 0x55),
           "w": (0xFF, 0xFF, 0xFF)}
NAME_OF_RGB = {rgb: name for name, rgb in PALETTE.items()}
# The nearest of the 240 fixed colours (cube levels 0, 95, 135, 175, 215, 255).
NAME_OF_256 = {16: "k", 34: "g", 37: "c", 227: "y", 231: "w"}
NAME_OF_16 = {0: "k", 2: "g", 6: "c", 11: "y", 15: "w"}
# Eight colours have no bright ones: each colour is shown as its normal one.
NAME_OF_8 = {0: "k", 2: "g", 6: "c", 3: "y", 7: "w"}

work_dir = None


def clean_env(**extra):
    """An environment without a display, so the window cannot open, in a terminal of 256
    colours unless `extra` says otherwise."""
    return e2e.clean_env(**{"TERM": "xterm-256color", **extra})


def wait_for(condition, timeout, interval=0.05):
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value or time.monotonic() > deadline:
            return value
        time.sleep(interval)


# --- the expected picture ---

def read_ppm(path):
    width, height, pixels = e2e.read_ppm(path)
    rows = [[tuple(pixels[(y * width + x) * 3:(y * width + x) * 3 + 3]) for x in range(width)]
            for y in range(height)]
    return width, height, rows


def luminance(rgb):
    return 299 * rgb[0] + 587 * rgb[1] + 114 * rgb[2]


def spans(n, size):
    for i in range(n):
        first = i * size // n
        yield first, max((i + 1) * size // n, first + 1)


def reduce_brightest(rows, width, height, new_width, new_height):
    """Each new pixel the brightest of the pixels it covers: the oracle of the scaling."""
    x_spans = list(spans(new_width, width))
    out = []
    for y0, y1 in spans(new_height, height):
        band = rows[y0:y1]
        out.append([max((row[x] for row in band for x in range(x0, x1)), key=luminance)
                    for x0, x1 in x_spans])
    return out


def names(rows):
    return ["".join(NAME_OF_RGB.get(rgb, "?") for rgb in row) for row in rows]


def dump_difference(got, want):
    lines = []
    for i, (g, w) in enumerate(zip(got, want)):
        if g != w:
            lines.append(f"row {i:3}: got  {g}")
            lines.append(f"         want {w}")
    return "\n".join(lines) if lines else f"{len(got)} rows, want {len(want)}"


# --- terminal output parsing ---

SGR = re.compile(r"\x1b\[([0-9;:]*)m")


BLOCKS = {"\u2584", "\u2580", "\u2588", " "}


def read_symbol_grid(text, colour_names, characters=None):
    """capture-pane -e lines to rows of half-cell colour names, two rows per text row; "+" is
    the terminal's own foreground, "-" its background. A cell with a character other than a
    block symbol is "*" in both halves; where `characters` is a list, each text row's cells are
    appended to it as (character, foreground, background), a block symbol as "#"."""
    halves = []
    # tmux writes each cell's attributes as changes from the cell before, across lines too.
    fg, bg = "+", "-"
    inverse = False
    for line in text.split("\n"):
        upper, lower, cells = [], [], []
        at = 0
        while at < len(line):
            m = SGR.match(line, at)
            if m:
                params = [int(p) if p else 0 for p in m.group(1).replace(":", ";").split(";")]
                k = 0
                while k < len(params):
                    v = params[k]
                    if v == 0:
                        fg, bg = "+", "-"
                        inverse = False
                    elif v == 7:
                        inverse = True
                    elif v == 27:
                        inverse = False
                    elif v in (38, 48) and params[k + 1] == 2:
                        colour = colour_names.get(tuple(params[k + 2:k + 5]), "?")
                        fg, bg = (colour, bg) if v == 38 else (fg, colour)
                        k += 4
                    elif v in (38, 48) and params[k + 1] == 5:
                        colour = colour_names.get(params[k + 2], "?")
                        fg, bg = (colour, bg) if v == 38 else (fg, colour)
                        k += 2
                    elif 30 <= v <= 37 or 90 <= v <= 97:
                        fg = colour_names.get(v % 10 + (8 if v >= 90 else 0), "?")
                    elif 40 <= v <= 47 or 100 <= v <= 107:
                        bg = colour_names.get(v % 10 + (8 if v >= 100 else 0), "?")
                    elif v == 39:
                        fg = "+"
                    elif v == 49:
                        bg = "-"
                    k += 1
                at = m.end()
                continue
            ch = line[at]
            at += 1
            f, b = (bg, fg) if inverse else (fg, bg)
            top, bottom = {"\u2584": (b, f), "\u2580": (f, b), "\u2588": (f, f),
                           " ": (b, b)}.get(ch, ("*", "*"))
            upper.append(top)
            lower.append(bottom)
            cells.append(("#" if ch in BLOCKS - {" "} else ch, f, b))
        halves += ["".join(upper), "".join(lower)]
        if characters is not None:
            characters.append(cells)
    return halves


def text_cells(cells_by_row, columns, rows):
    """Where each run of the picture's text stands as characters in the grid: (run, row, first
    column), or (run, row, None) where its row does not hold it. A run is on the row of its
    middle, centred on its middle within half a cell (or moved in to stay whole)."""
    found = []
    for run in EXPECTED_TEXT:
        x, y, width, height, colour, string = run
        row = (y + height // 2) * rows // 480
        line = "".join(c for c, _, _ in cells_by_row[row]) if row < len(cells_by_row) else ""
        middle = (x + len(string) * width / 2) * columns / 640
        first = None
        for at in range(len(line) - len(string) + 1):
            whole = at == 0 or at + len(string) == columns
            if line[at:at + len(string)] == string and (
                    whole or abs(at + len(string) / 2 - middle) <= 0.5):
                first = at
        found.append((run, row, first))
    return found


def mask_text(halves, found, columns, rows):
    """The halves with the cells of the text, where its glyphs are and where its characters
    stand, as "*": what is compared there is the text."""
    masked = [list(row) for row in halves]
    for (x, y, width, height, _, string), row, first in found:
        left = max(0, x * columns // 640)
        right = min(columns - 1, (x + len(string) * width - 1) * columns // 640)
        if first is not None:
            left, right = min(left, first), max(right, first + len(string) - 1)
        for r in range(max(0, y * rows // 480), min(rows, (y + height - 1) * rows // 480 + 1)):
            # A pane caught mid-drawing may have fewer rows or cells.
            for half in (2 * r, 2 * r + 1)[:max(0, len(masked) - 2 * r)]:
                for c in range(left, min(right + 1, len(masked[half]))):
                    masked[half][c] = "*"
    return ["".join(row) for row in masked]


# --- tmux ---

class Tmux:
    """One tmux server on its own socket, one window running a shell script."""
    count = 0

    def __init__(self, script, columns, rows):
        Tmux.count += 1
        self.socket = f"spectrel-test-{os.getpid()}-{Tmux.count}"
        self.env = clean_env()
        self.tmux("-f", "/dev/null", "new-session", "-d", "-x", str(columns), "-y", str(rows),
                  "sh", "-c", script)

    def tmux(self, *args):
        return subprocess.run(["tmux", "-L", self.socket] + list(args), env=self.env,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                              timeout=30).stdout

    def flag(self, name):
        return self.tmux("display", "-p", "#{" + name + "}").strip()

    def capture(self, colours):
        args = ["capture-pane", "-p", "-N"] + (["-e"] if colours else [])
        text = self.tmux(*args)
        return text[:-1] if text.endswith("\n") else text

    def rows_once_last_reads(self, line, rows, timeout):
        """(True, the pane's rows) once it has `rows` rows and the last reads `line`, spaces
        after it aside; else (False, the rows it showed last), for the failure's message."""
        seen = []

        def shown():
            nonlocal seen
            seen = self.capture(False).split("\n")
            return len(seen) == rows and seen[-1].rstrip() == line
        return wait_for(shown, timeout), seen

    def close(self):
        subprocess.run(["tmux", "-L", self.socket, "kill-server"], env=self.env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def quote(path):
    return "'" + path.replace("'", "'\\''") + "'"


def write_script(case_dir, spectrel_env, stdin, stdout):
    """A pane's script: a line to find, the modes before, spectrel (its pid kept), the exit code
    and the modes after; then it stays, so the pane can be read."""
    d = quote(case_dir)
    path = os.path.join(case_dir, "run.sh")
    with open(path, "w") as f:
        # The shell's own report of a signal ("Terminated") goes to a file, not the pane.
        f.write(f"""ulimit -c 0
exec 2> {d}/stderr
until [ -e {d}/go ]; do sleep 0.05; done
printf 'before\\n'
stty -a > {d}/before
env -u DISPLAY -u WAYLAND_DISPLAY {spectrel_env} sh -c 'echo $$ > "$0"; exec "$@"' \\
    {d}/pid {quote(SPECTREL)} {quote(work_dir)}/tone.wav 1o {stdin} {stdout}
echo $? > {d}/rc.tmp
stty -a > {d}/after
mv {d}/rc.tmp {d}/rc
exec sleep 600
""")
    return "sh " + quote(path)


class TmuxCase(unittest.TestCase):
    def start(self, columns, rows, spectrel_env="TERM=tmux-256color", stdin="", stdout_name=""):
        """Runs spectrel in a new pane; what the pane is sent is kept in the file "sent"."""
        self.dir = tempfile.mkdtemp(dir=work_dir)
        stdout = "> " + quote(os.path.join(self.dir, stdout_name)) if stdout_name else ""
        self.pane = Tmux(write_script(self.dir, spectrel_env, stdin, stdout), columns, rows)
        self.addCleanup(self.pane.close)
        self.pane.tmux("pipe-pane", "-o", "cat > " + quote(os.path.join(self.dir, "sent")))
        open(os.path.join(self.dir, "go"), "w").close()
        return self.pane

    def sent(self):
        with open(os.path.join(self.dir, "sent"), "rb") as f:
            return f.read()

    def file(self, name):
        return e2e.text_or_none(os.path.join(self.dir, name))

    def wait_for_exit(self):
        rc = wait_for(lambda: self.file("rc"), 10)
        self.assertIsNotNone(rc, "spectrel did not end")
        return int(rc)

    def wait_for_picture(self, columns, rows, colour_names, spaces=False, no_colours=False):
        """Waits for the picture in half blocks, or in spaces (one colour a cell), or without
        colours (what is not black in the terminal's foreground)."""
        if spaces:
            cells = names(reduce_brightest(EXPECTED[2], EXPECTED[0], EXPECTED[1], columns, rows))
            want = [row for row in cells for _ in (0, 1)]
        else:
            want = names(reduce_brightest(EXPECTED[2], EXPECTED[0], EXPECTED[1], columns,
                                          2 * rows))
        if no_colours:
            want = [re.sub("[^k]", "+", row).replace("k", "-") for row in want]
        got, masked_want, text = [], [], []
        black = "-" if no_colours else "k"
        name_of_index = {2: "g", 3: "c", 14: "y", 15: "w"}

        def matches():
            nonlocal got, masked_want, text
            cells = []
            halves = read_symbol_grid(self.pane.capture(True), colour_names, cells)
            found = text_cells(cells, columns, rows)
            got, masked_want = (mask_text(h, found, columns, rows) for h in (halves, want))
            text = []
            for (_, _, _, _, colour, string), row, first in found:
                if first is None:
                    text.append(f"{string!r} not on row {row}")
                    continue
                colour_name = "+" if no_colours else name_of_index.get(colour, "?")
                for column in range(first, first + len(string)):
                    _, fg, bg = cells[row][column]
                    if (fg, bg) != (colour_name, black):
                        text.append(f"{string!r} at {row},{column} in {fg} on {bg}")
            return got == masked_want and not text

        if not wait_for(matches, 10, 0.2):
            self.fail("the pane does not show the picture (k black, g green, c cyan, y yellow, "
                      "w white, + and - the terminal's own foreground and background, * text):\n"
                      + dump_difference(got, masked_want) + "\n" + "\n".join(text))

    def assert_restored(self, banner_expected=True):
        self.assertEqual(self.pane.flag("alternate_on"), "0", "the alternate screen is left")
        self.assertEqual(self.pane.flag("cursor_flag"), "1", "the cursor is shown")
        self.assertEqual(self.file("after"), self.file("before"), "stty -a after and before")
        lines = self.pane.capture(False).rstrip("\n").split("\n")
        lines = [line.rstrip() for line in lines]
        while lines and not lines[-1]:
            lines.pop()
        if banner_expected:
            self.assertEqual(len(lines), 3, "before, then the two banner lines:\n" +
                             "\n".join(lines))
            self.assertEqual(lines[0], "before")
            self.assertEqual(lines[1], BANNER_FIRST)
            self.assertRegex(lines[2], r"^ {23}\S")
        else:
            self.assertEqual(lines, ["before"], "nothing new on the normal screen")


class InTmux(TmuxCase):
    def test_picture_on_the_alternate_screen_then_banner(self):
        cases = [
            # columns, rows, the terminal's colours, how it names them
            (80, 24, "TERM=tmux-256color COLORTERM=truecolor", NAME_OF_RGB),
            (200, 60, "TERM=tmux-256color", NAME_OF_256),
            (100, 30, "TERM=xterm-16color", NAME_OF_16),
        ]
        for columns, rows, env, colour_names in cases:
            with self.subTest(size=f"{columns}x{rows}", env=env):
                pane = self.start(columns, rows, env)
                self.wait_for_picture(columns, rows, colour_names)
                self.assertEqual(pane.flag("alternate_on"), "1")
                self.assertEqual(pane.flag("cursor_flag"), "0", "the cursor is hidden")
                pane.tmux("send-keys", "x")
                self.assertEqual(self.wait_for_exit(), 0)
                self.assert_restored()

    def test_redirected_output_and_input(self):
        """The picture goes to the terminal with output redirected; the key comes from
        standard input when it is redirected."""
        pane = self.start(80, 24, stdout_name="banner.txt")
        self.wait_for_picture(80, 24, NAME_OF_256)
        pane.tmux("send-keys", "x")
        self.assertEqual(self.wait_for_exit(), 0)
        self.assert_restored(banner_expected=False)
        self.assertEqual(self.file("banner.txt").split("\n")[0], BANNER_FIRST)

        fifo = os.path.join(work_dir, f"key-{os.getpid()}")
        os.mkfifo(fifo)
        pane = self.start(80, 24, stdin=f"< {quote(fifo)}")
        with open(fifo, "w") as key:
            self.wait_for_picture(80, 24, NAME_OF_256)
            pane.tmux("send-keys", "x")
            time.sleep(0.3)
            self.assertIsNone(self.file("rc"), "a key on the terminal does not end the wait")
            key.write("x")
        self.assertEqual(self.wait_for_exit(), 0)
        self.assert_restored()

    def test_redrawn_at_the_new_size(self):
        pane = self.start(80, 24)
        self.wait_for_picture(80, 24, NAME_OF_256)
        pane.tmux("resize-window", "-x", "61", "-y", "19")
        self.wait_for_picture(61, 19, NAME_OF_256)
        pane.tmux("send-keys", "x")
        self.assertEqual(self.wait_for_exit(), 0)


class Restoring(TmuxCase):
    def test_signals_during_the_wait(self):
        for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT, signal.SIGQUIT):
            with self.subTest(signal=sig.name):
                self.start(80, 24)
                self.wait_for_picture(80, 24, NAME_OF_256)
                os.kill(int(self.file("pid")), sig)
                self.assertNotEqual(self.wait_for_exit(), 0)
                self.assert_restored(banner_expected=False)

    def test_stop_the_kernel_discards(self):
        """The pane's script has no job control: its process group is orphaned, and the kernel
        discards a stop sent to it; the view is taken again at once and goes on."""
        pane = self.start(80, 24)
        self.wait_for_picture(80, 24, NAME_OF_256)
        os.kill(int(self.file("pid")), signal.SIGTSTP)

        def left_and_entered_again():
            sent = self.sent()
            return LEAVE_ALTERNATE in sent and sent.rindex(ENTER_ALTERNATE) > sent.index(
                LEAVE_ALTERNATE)

        self.assertTrue(wait_for(left_and_entered_again, 10), "the stop was handled")
        self.wait_for_picture(80, 24, NAME_OF_256)
        self.assertEqual(pane.flag("alternate_on"), "1")
        pane.tmux("send-keys", "x")
        self.assertEqual(self.wait_for_exit(), 0)
        self.assert_restored()

    def test_failure_path(self):
        pane = self.start(80, 24, "TERM=dumb")
        wait_for(lambda: "Press any key to halt:" in pane.capture(False), 10)
        self.assertEqual(pane.flag("alternate_on"), "0")
        pane.tmux("send-keys", "x")
        self.assertEqual(self.wait_for_exit(), 1)
        self.assertEqual(self.file("after"), self.file("before"), "stty -a after and before")
        self.assertEqual(pane.flag("cursor_flag"), "1")


def view_bytes(sent):
    """What was sent to the terminal while the view was on its alternate screen."""
    return sent[sent.index(ENTER_ALTERNATE):sent.rindex(LEAVE_ALTERNATE)]


class WhatTheTerminalShows(TmuxCase):
    def test_colours_of_terminfo_and_no_question_to_a_multiplexer(self):
        """vt100 has no colours: no colour codes; xterm has eight (256-colour codes would be
        garbage there). Inside tmux or screen the terminal is asked nothing, whatever the type
        or kitty's variable left from the terminal outside say: tmux would show a graphics
        query as the pane's title."""
        eight = {str(v) for v in list(range(30, 38)) + list(range(40, 48)) + [39, 49]}
        any_colour = None
        cases = [
            # the variables, the colours as the pane names them, the SGR parameters allowed
            ("TERM=vt100", None, {"", "0", "7", "27"}),
            ("TERM=xterm", NAME_OF_8, {"", "0", "7", "27"} | eight),
            ("KITTY_WINDOW_ID=7 TERM=xterm-kitty", NAME_OF_256, any_colour),
            ("-u TMUX STY=4242.pts-0.host TERM=screen-256color", NAME_OF_256, any_colour),
        ]
        for env, colour_names, allowed in cases:
            with self.subTest(env=env):
                pane = self.start(80, 24, env)
                pane.tmux("new-window", "-d", "sleep 600")
                untouched = pane.tmux("display", "-p", "-t", ":1", "#{pane_title}")
                self.wait_for_picture(80, 24, colour_names or {}, no_colours=not colour_names)
                pane.tmux("send-keys", "x")
                self.assertEqual(self.wait_for_exit(), 0)
                self.assert_restored()
                self.assertEqual(pane.tmux("display", "-p", "#{pane_title}"), untouched,
                                 "the pane's title is left alone")
                view = view_bytes(self.sent())
                if allowed is not None:
                    used = {p.decode() for m in re.findall(rb"\x1b\[([0-9;:]*)m", view)
                            for p in m.split(b";")}
                    self.assertLessEqual(used, allowed, "SGR parameters beyond the terminal's")
                for question in (DA1_QUERY, b"\x1b_G", b"\x1b[?2;1;0S"):
                    self.assertNotIn(question, self.sent(), "a question to the multiplexer")

    def test_shift_jis_locale_gets_spaces_on_colours(self):
        locale = e2e.shift_jis_locale(work_dir)
        env = " ".join(f"{name}={quote(value)}" for name, value in locale.items())
        pane = self.start(80, 24, env + " TERM=tmux-256color")
        self.wait_for_picture(80, 24, NAME_OF_256, spaces=True)
        pane.tmux("send-keys", "x")
        self.assertEqual(self.wait_for_exit(), 0)
        self.assertEqual(self.file("after"), self.file("before"), "stty -a after and before")
        view = view_bytes(self.sent())
        beyond_ascii = [i for i, byte in enumerate(view) if byte >= 0x80]
        self.assertEqual(beyond_ascii, [], "bytes no Shift-JIS terminal shows as a block")


class Suspending(TmuxCase):
    def start_in_shell(self, after):
        """spectrel started from an interactive shell with job control, the modes before kept;
        `after` ends its command line (" &" for a background job)."""
        self.dir = d = tempfile.mkdtemp(dir=work_dir)
        self.pane = pane = Tmux("PS1='$ ' exec sh -i", 80, 24)
        self.addCleanup(pane.close)
        command = (f"env -u DISPLAY TERM=tmux-256color sh -c 'echo $$ > \"$0\"; exec \"$@\"' "
                   f"{quote(d)}/pid {quote(SPECTREL)} {quote(work_dir)}/tone.wav 1o{after}")
        pane.tmux("send-keys", f"stty -a > {quote(d)}/before; {command}", "Enter")
        return d, pane

    def test_stopped_and_continued_by_signals(self):
        """SIGTSTP gives the terminal back to the shell; SIGCONT in the background leaves it
        with the shell; fg draws the picture again; the key ends it."""
        d, pane = self.start_in_shell("")
        self.wait_for_picture(80, 24, NAME_OF_256)
        pid = int(self.file("pid"))

        def modes_now(name):
            pane.tmux("send-keys", f"stty -a > {quote(d)}/{name}.tmp; "
                      f"mv {quote(d)}/{name}.tmp {quote(d)}/{name}", "Enter")
            return wait_for(lambda: self.file(name), 10)

        os.kill(pid, signal.SIGTSTP)
        self.assertTrue(wait_for(lambda: "Stopped" in pane.capture(False), 10),
                        "the shell has its prompt back:\n" + pane.capture(False))
        self.assertEqual(pane.flag("alternate_on"), "0", "the alternate screen is left")
        self.assertEqual(pane.flag("cursor_flag"), "1", "the cursor is shown")
        self.assertEqual(modes_now("stopped"), self.file("before"), "stty -a stopped")

        os.kill(pid, signal.SIGCONT)
        pane.tmux("send-keys", "jobs", "Enter")
        self.assertTrue(wait_for(lambda: pane.capture(False).count("$ jobs") == 1, 10))
        self.assertEqual(modes_now("continued"), self.file("before"),
                         "stty -a continued in the background")
        self.assertEqual(pane.flag("alternate_on"), "0", "the background job keeps off")

        # The shell went on when the job stopped: fg gives the exit code.
        pane.tmux("send-keys", f"fg; echo $? > {quote(d)}/rc", "Enter")
        self.wait_for_picture(80, 24, NAME_OF_256)
        self.assertEqual(pane.flag("alternate_on"), "1")
        self.assertEqual(pane.flag("cursor_flag"), "0", "the cursor is hidden again")
        pane.tmux("send-keys", "x")
        self.assertEqual(self.wait_for_exit(), 0)
        self.assertEqual(pane.flag("alternate_on"), "0")
        self.assertEqual(pane.flag("cursor_flag"), "1")
        self.assertEqual(modes_now("after"), self.file("before"), "stty -a after")
        self.assertIn(BANNER_FIRST, pane.capture(False))

    def test_background_job_stops_before_it_draws(self):
        """Started with &, the view stops before it takes the screen; fg shows the picture."""
        d, pane = self.start_in_shell(" &")
        pid = int(wait_for(lambda: self.file("pid"), 10))
        pane.tmux("send-keys", "jobs", "Enter")
        self.assertTrue(wait_for(lambda: "Stopped" in pane.capture(False), 10),
                        "the shell reports the stopped job:\n" + pane.capture(False))
        self.assertEqual(pane.flag("alternate_on"), "0", "the screen stays the shell's")
        with open(f"/proc/{pid}/stat") as f:
            self.assertEqual(f.read().rsplit(")", 1)[1].split()[0], "T")

        pane.tmux("send-keys", f"fg; echo $? > {quote(d)}/rc", "Enter")
        self.wait_for_picture(80, 24, NAME_OF_256)
        pane.tmux("send-keys", "x")
        self.assertEqual(self.wait_for_exit(), 0)
        self.assertEqual(pane.flag("alternate_on"), "0")
        self.assertEqual(pane.flag("cursor_flag"), "1")


# --- a pty of our own ---

def spawn_in_pty(env, columns=80, rows=24):
    pid, master = pty.fork()
    if pid == 0:
        fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))
        os.execve(SPECTREL, [SPECTREL, os.path.join(work_dir, "tone.wav"), "1o"], env)
    return pid, master


def read_pty(master, until, timeout, answer=None, answer_delay=0):
    """Reads until the bytes `until` arrive, answering the device attributes query (after
    `answer_delay` seconds, as a remote terminal would)."""
    out = b""
    answered = answer is None
    for chunk in e2e.pty_chunks(master, timeout, 0.05):
        out += chunk
        if not answered and DA1_QUERY in out:
            time.sleep(answer_delay)
            os.write(master, answer)
            answered = True
        if until in out:
            break
    return out


def wait_exit(pid, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            return status
        time.sleep(0.02)
    os.kill(pid, signal.SIGKILL)
    os.waitpid(pid, 0)
    return None


class Selection(unittest.TestCase):
    def test_pty_without_display_detects_the_terminal(self):
        kitty = b"\x1b_Gi=31;OK\x1b\\\x1b[?62;22c"
        # A libpng that cannot be opened: kitty gets the picture as plain RGB.
        no_libpng = os.path.join(work_dir, "no-libpng")
        os.makedirs(no_libpng, exist_ok=True)
        with open(os.path.join(no_libpng, "libpng16.so.16"), "wb") as f:
            f.write(b"not a library")
        sixel = b"\x1b[?62;4;22c"
        cases = [
            # the terminal's answer to the queries, what the picture is sent as
            ("plain", b"\x1b[?62;22c", "\u2584".encode(), {}, 0),
            ("sixel", sixel, b"\x1bP9;1q\"1;1;640;480", {}, 0),
            # the picture is drawn while the answer is on its way
            ("sixel answering late", sixel, b"\x1bP9;1q\"1;1;640;480", {}, 0.3),
            ("kitty", kitty, b"\x1b_Ga=T,f=100,C=1,q=2,", {}, 0),
            ("kitty without libpng", kitty, b"\x1b_Ga=T,f=24,s=640,v=480,C=1,q=2,",
             {"LD_LIBRARY_PATH": no_libpng}, 0),
            ("silent", None, "\u2584".encode(), {}, 0),
        ]
        for name, answer, picture, env, delay in cases:
            with self.subTest(terminal=name):
                pid, master = spawn_in_pty(clean_env(**env))
                try:
                    out = read_pty(master, picture, 10, answer, delay)
                    self.assertTrue(picture in out, out[:400])
                    self.assertLess(out.index(ENTER_ALTERNATE), out.index(picture))
                    time.sleep(0.2)
                    os.write(master, b"x")
                    out += read_pty(master, b"\xff", 10)
                    status = wait_exit(pid, 10)
                finally:
                    os.close(master)
                self.assertEqual(status, 0, out[-300:])
                after = out[out.rindex(LEAVE_ALTERNATE):]
                self.assertIn(BANNER_FIRST.encode(), after)
                self.assertNotIn(b"\x1b[?25l", after, "the cursor stays shown")

    def test_failure_path_without_a_usable_terminal(self):
        cases = [
            ("no terminal", True, clean_env(), "/dev/tty"),
            ("TERM=dumb", False, clean_env(TERM="dumb"), "dumb"),
            ("no TERM", False, clean_env(TERM=None), "TERM"),
        ]
        for name, detached, env, reason in cases:
            with self.subTest(case=name):
                if detached:
                    run = subprocess.run([SPECTREL, os.path.join(work_dir, "tone.wav"), "1o"],
                                         input=b"x", stdout=subprocess.PIPE, env=env,
                                         start_new_session=True, timeout=30)
                    out, status = run.stdout, run.returncode
                else:
                    pid, master = spawn_in_pty(env)
                    try:
                        out = read_pty(master, b"halt:", 10)
                        os.write(master, b"x")
                        out += read_pty(master, b"\xff", 10)
                        status = wait_exit(pid, 10)
                        status = os.waitstatus_to_exitcode(status) if status is not None else None
                    finally:
                        os.close(master)
                text = out.decode("utf-8", "replace")
                self.assertEqual(status, 1, text)
                self.assertRegex(text, r"Graphics error: .*" + re.escape(reason))
                self.assertIn("Press any key to halt:", text)
                self.assertNotIn(ENTER_ALTERNATE, out)

    def test_closed_terminal_ends_the_wait(self):
        pid, master = spawn_in_pty(clean_env())
        out = read_pty(master, "\u2584".encode(), 10, b"\x1b[?62c")
        self.assertIn("\u2584".encode(), out)
        time.sleep(0.2)
        os.close(master)
        status = wait_exit(pid, 10)
        self.assertIsNotNone(status, "spectrel hangs after its terminal closed")
        if os.WIFSIGNALED(status):
            self.assertIn(os.WTERMSIG(status), (signal.SIGHUP, signal.SIGTERM),
                          "ended by " + signal.Signals(os.WTERMSIG(status)).name)


# --- terminals under Xvfb ---

def display_env(xvfb, **extra):
    """The environment of clean_env on the display of `xvfb`."""
    return xvfb.env(clean_env(**extra))


def placement(winsize, sixel, max_size):
    """Where the picture must be, in pixels from the terminal's first cell: (left, top, width,
    height). Whole cells only count; a sixel picture leaves the last row free and starts at a
    cell's corner; the factor is the largest whole one that fits, else the picture is reduced
    to the largest of its shape."""
    rows, columns, width_px, height_px = winsize
    cell_width, cell_height = width_px // columns, height_px // rows
    room_width, room_height = columns * cell_width, (rows - sixel) * cell_height
    fit_width, fit_height = room_width, room_height
    if max_size:
        fit_width, fit_height = min(fit_width, max_size[0]), min(fit_height, max_size[1])
    factor = min(fit_width // 640, fit_height // 480)
    if factor >= 1:
        width, height = 640 * factor, 480 * factor
    elif fit_width * 480 <= fit_height * 640:
        width, height = fit_width, fit_width * 480 // 640
    else:
        width, height = fit_height * 640 // 480, fit_height
    left, top = (room_width - width) // 2, (room_height - height) // 2
    if sixel:
        left, top = left - left % cell_width, top - top % cell_height
    return left, top, width, height


def scaled_picture(width, height):
    """The expected picture at width x height as RGB bytes: each pixel repeated at a whole
    factor, reduced brightest-wins below one."""
    ew, eh, rows = EXPECTED
    if width % ew == 0 and width * eh == height * ew:
        factor = width // ew
        out = bytearray()
        for row in rows:
            line = b"".join(bytes(rgb) * factor for rgb in row)
            out += line * factor
        return bytes(out)
    return b"".join(bytes(rgb) for row in reduce_brightest(rows, ew, eh, width, height)
                    for rgb in row)


def screen_region(xvfb, left, top, width, height):
    """The screen's pixels in the rectangle as RGB bytes."""
    shot = xvfb.screenshot()
    if shot is None:
        return b""
    return subprocess.run(["convert", "xwd:-", "-crop", f"{width}x{height}+{left}+{top}",
                           "+repage", "-depth", "8", "rgb:-"], input=shot,
                          stdout=subprocess.PIPE, timeout=60).stdout


def region_difference(got, want, width, tolerance):
    """None where the two RGB pictures agree within tolerance, else where they first differ."""
    if got == want:
        return None
    if len(got) != len(want):
        return f"{len(got)} bytes, want {len(want)}"
    for i, (g, w) in enumerate(zip(got, want)):
        if abs(g - w) > tolerance:
            pixel = i // 3
            at = pixel * 3
            return (f"first difference at ({pixel % width}, {pixel // width}): got "
                    f"{got[at:at + 3].hex()}, want {want[at:at + 3].hex()}")
    return None


class PixelTerminal(unittest.TestCase):
    def show_in(self, command, env, spectrel_env, sixel, max_size=None, screen=(1024, 768),
                resize=None, initial_size=None):
        """Runs spectrel in the terminal `command` under a new Xvfb (its window `resize`d to
        that many pixels first, away from `initial_size`, "rows columns"), compares the screen
        with the framebuffer where the terminal's size says the picture belongs and ends the
        wait with a key. Returns False when the terminal itself exits before anything is
        shown."""
        x = e2e.start_xvfb(*screen)
        self.addCleanup(x.stop)
        case_dir = tempfile.mkdtemp(dir=work_dir)
        go, winsize, rc_file = (os.path.join(case_dir, name) for name in ("go", "winsize", "rc"))
        # Started once the window has its size: after a resize, once the terminal has it too.
        resized = f"[ \"$(stty size)\" != {quote(initial_size)} ] && " if resize else ""
        script = (f"until {resized}[ -e {quote(go)} ]; do sleep 0.1; done; "
                  f"{quote(sys.executable)} -c {quote(PRINT_WINSIZE)} > {quote(winsize)}; "
                  f"env -u DISPLAY {spectrel_env} {quote(SPECTREL)} {quote(work_dir)}/tone.wav "
                  f"1o; echo $? > {quote(rc_file)}; exec sleep 600")
        terminal = subprocess.Popen(command + ["sh", "-c", script], env=display_env(x, **env),
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(terminal.wait)
        self.addCleanup(terminal.kill)
        if resize:
            window = x.run("xdotool", "search", "--sync", "--pid", str(terminal.pid),
                           timeout=30).stdout.split()[0]
            x.run("xdotool", "windowsize", "--sync", window, *map(str, resize), timeout=30)
        open(go, "w").close()

        def started():
            return terminal.poll() is not None or (os.path.exists(winsize) and
                                                   os.path.getsize(winsize) > 0)

        self.assertTrue(wait_for(started, 30), "the terminal ran nothing")
        if terminal.poll() is not None:
            return False
        with open(winsize) as f:
            size = tuple(int(v) for v in f.read().split())
        left, top, width, height = placement(size, sixel, max_size)
        want = scaled_picture(width, height)
        difference = None

        def shown():
            nonlocal difference
            if terminal.poll() is not None:
                return "exited"
            difference = region_difference(screen_region(x, left, top, width, height), want,
                                           width, 1 if sixel else 0)
            return difference is None

        result = wait_for(shown, 30, 0.5)
        if result == "exited":
            return False
        self.assertTrue(result, f"the picture is not at ({left}, {top}) as {width} x {height} "
                        f"in a terminal of rows, columns, pixels {size}: {difference}")
        subprocess.run(["xdotool", "mousemove", "10", "10", "key", "x"], env=display_env(x),
                       timeout=30)
        self.assertTrue(wait_for(lambda: os.path.exists(rc_file), 10), "the key ends it")
        with open(rc_file) as f:
            self.assertEqual(f.read().strip(), "0")
        return True

    def test_xterm_as_sixel_terminal(self):
        sixel_xterm = ["xterm", "-ti", "vt340", "-xrm", "XTerm*decTerminalID: vt340", "-xrm",
                       "XTerm*numColorRegisters: 256", "-b", "0", "-bw", "0"]
        cases = [
            # the size in cells, the screen, the window resized to pixels, the largest sixel
            # picture xterm takes (it says so when asked), what it shows
            ("120x45", (1024, 768), None, (1000, 1000), "at 1:1, centred"),
            ("80x24", (1024, 768), (300, 200), (1000, 1000),
             "reduced to the whole cells of 300 x 200 pixels, with no scrolling"),
            ("240x80", (1600, 1200), None, (1000, 1000), "at 1:1 within xterm's limit"),
            ("240x80", (1600, 1200), None, (2000, 2000), "twice the size, centred"),
        ]
        for cells, screen, resize, max_size, shown in cases:
            with self.subTest(cells=cells, resize=resize, max_size=max_size, shows=shown):
                limit = "XTerm*maxGraphicSize: %dx%d" % max_size
                command = sixel_xterm + ["-xrm", limit, "-geometry", cells + "+0+0", "-e"]
                columns, rows = cells.split("x")
                self.assertTrue(self.show_in(command, {}, "", True, max_size, screen, resize,
                                             f"{rows} {columns}"), "xterm did not start")

    def test_kitty(self):
        if not shutil.which("kitty"):
            self.skipTest("kitty is not installed")
        cases = [
            ("its variables", "", 700, 560),
            ("its reply to the query", "-u KITTY_WINDOW_ID TERM=xterm-256color", 700, 560),
            ("its variables, a large window", "", 1400, 1100),
        ]
        for name, spectrel_env, width, height in cases:
            with self.subTest(detected_by=name):
                command = ["kitty", "--config", "NONE", "-o", "placement_strategy=top-left",
                           "-o", "window_padding_width=0", "-o", "remember_window_size=no",
                           "-o", f"initial_window_width={width}",
                           "-o", f"initial_window_height={height}"]
                if not self.show_in(command, {"LIBGL_ALWAYS_SOFTWARE": "1"}, spectrel_env,
                                    False, screen=(1600, 1200)):
                    self.skipTest("kitty does not run under Xvfb here (it needs OpenGL 3.3)")


PRINT_WINSIZE = ("import fcntl, struct, termios; "
                 "print(*struct.unpack('HHHH', fcntl.ioctl(0, termios.TIOCGWINSZ, bytes(8))))")
EXPECTED = None
EXPECTED_TEXT = []  # the picture's text runs: (x, y, char width, char height, colour, text)


def main():
    global SPECTREL, RENDER_PPM, EXPECTED, EXPECTED_TEXT, work_dir
    if len(sys.argv) < 3:
        sys.exit("usage: test_terminal.py SPECTREL RENDER_PPM [unittest arguments]")
    SPECTREL, RENDER_PPM = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    with tempfile.TemporaryDirectory(prefix="spectrel-terminal-") as d:
        work_dir = d
        wave = os.path.join(d, "tone.wav")
        subprocess.run(["sox", "-n", "-r", "11025", "-b", "8", "-e", "unsigned-integer", "-c",
                        "1", wave, "synth", "1", "sine", "440"], check=True)
        subprocess.run([RENDER_PPM, wave, "1o", os.path.join(d, "expected.ppm"),
                        os.path.join(d, "expected.text")], check=True)
        EXPECTED = read_ppm(os.path.join(d, "expected.ppm"))
        with open(os.path.join(d, "expected.text")) as f:
            EXPECTED_TEXT = [tuple(int(v) for v in line.split(" ", 5)[:5]) +
                             (line.rstrip("\n").split(" ", 5)[5],) for line in f]
        unittest.main(argv=[sys.argv[0]] + sys.argv[3:])


if __name__ == "__main__":
    main()
