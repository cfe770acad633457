"""What the end-to-end tests share: a virtual X display, a clean environment, a Shift-JIS
locale, the pictures render_ppm writes, and the reading of a pty."""

import os
import re
import select
import shutil
import struct
import subprocess
import time
import zlib

XVFB_START_SECONDS = 20


def clean_env(display=None, **extra):
    """The caller's environment without a display, a terminal type or a terminal's own
    variables, in a UTF-8 locale. An extra variable given as None is left out."""
    env = {k: v for k, v in os.environ.items()
           if k not in ("DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER", "TERM", "LANG",
                        "LANGUAGE", "KITTY_WINDOW_ID", "COLORTERM", "TMUX", "STY")
           and not k.startswith("LC_")}
    env["LC_ALL"] = "C.UTF-8"
    if display:
        env["DISPLAY"] = display
    for k, v in extra.items():
        if v is None:
            env.pop(k, None)
        else:
            env[k] = v
    return env


def shift_jis_locale(directory):
    """Generates the Japanese locale in Shift-JIS under `directory`; returns the variables that
    select it."""
    # Exit status 1 with -c only warns that SHIFT_JIS is not ASCII compatible.
    subprocess.run(["localedef", "-c", "-f", "SHIFT_JIS", "-i", "ja_JP",
                    os.path.join(directory, "ja_JP.SJIS")], capture_output=True, check=False)
    assert os.path.isdir(os.path.join(directory, "ja_JP.SJIS")), "localedef made no locale"
    return {"LOCPATH": directory, "LC_ALL": "ja_JP.SJIS"}


def loaded_libraries(loader_log):
    """The names of the shared objects a run loaded, from the dynamic loader's LD_DEBUG=files
    log on its standard error (bytes): those it needed at start and those it opened later."""
    found = re.findall(rb"file=(\S+) \[0\];  (?:needed by|dynamically loaded)", loader_log)
    return {os.path.basename(name).decode() for name in found}


class Xvfb:
    """A virtual X server on a free display number, chosen by the server (-displayfd).

    Without -noreset the server resets when its last client leaves and refuses the connections
    that come during the reset: a program started right after another would find no display."""

    def __init__(self, width=1280, height=1024, noreset=True):
        self.screen = f"{width}x{height}x24"
        self.noreset = noreset
        self.process = None
        self.display = None

    def start(self):
        """Starts the server; False when there is none or it did not say its display."""
        if not shutil.which("Xvfb"):
            return False
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", self.screen,
             "-nolisten", "tcp"] + (["-noreset"] if self.noreset else []),
            pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL, start_new_session=True)
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + XVFB_START_SECONDS
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            ready, _, _ = select.select([read_end], [], [], 0.5)
            if ready:
                chunk = os.read(read_end, 16)
                if not chunk:
                    break
                number += chunk
        os.close(read_end)
        if not number.strip().isdigit():
            self.stop()
            return False
        self.display = ":" + number.strip().decode()
        return True

    def env(self, base=None, **changes):
        """`base` (by default the caller's environment without another display) on this
        display, with the changes."""
        if base is None:
            base = {k: v for k, v in os.environ.items()
                    if k not in ("WAYLAND_DISPLAY", "SDL_VIDEODRIVER", "XAUTHORITY")}
        env = dict(base)
        env["DISPLAY"] = self.display
        env.update(changes)
        return env

    def run(self, *args, **kwargs):
        kwargs.setdefault("env", self.env())
        return subprocess.run(args, capture_output=True, **kwargs)

    def find_window(self, pid, running, seconds=20, title="Spectrel"):
        """The id of the window of process `pid` once it shows with `title`. `running()`
        returns True while the process runs, else the reason to give up; giving up, or a
        second window, fails the test (AssertionError)."""
        deadline = time.monotonic() + seconds
        found = shown = None
        while time.monotonic() < deadline:
            state = running()
            if state is not True:
                raise AssertionError(state)
            found = self.run("xdotool", "search", "--pid", str(pid)).stdout.split()
            if len(found) > 1:
                raise AssertionError(f"more than one window: {found}")
            if found:
                window = found[0].decode()
                shown = self.run("xprop", "-id", window, "_NET_WM_NAME").stdout
                if shown == f'_NET_WM_NAME(UTF8_STRING) = "{title}"\n'.encode():
                    return window
            time.sleep(0.05)
        raise AssertionError(f"no window titled {title}; the last found: {found}, {shown}")

    def screenshot(self, window=None):
        """The xwd image of a window, or of the whole screen; None when xwd fails."""
        target = ["-id", str(window)] if window is not None else ["-root"]
        result = self.run("xwd", "-silent", *target, timeout=30)
        return result.stdout if result.returncode == 0 else None

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process = None


def start_xvfb(width=1280, height=1024, noreset=True):
    """A running Xvfb, for tests that cannot do without one."""
    xvfb = Xvfb(width, height, noreset)
    if not xvfb.start():
        raise RuntimeError("Xvfb did not start")
    return xvfb


def read_ppm(path):
    """A binary PPM of 8-bit channels: (width, height, the pixels' bytes)."""
    with open(path, "rb") as f:
        data = f.read()
    match = re.match(rb"P6\s+(\d+)\s+(\d+)\s+255\s", data)
    assert match, "not a binary PPM of 8-bit channels"
    width, height = int(match[1]), int(match[2])
    pixels = data[match.end():match.end() + width * height * 3]
    assert len(pixels) == width * height * 3, "the PPM ends before its last pixel"
    return width, height, pixels


def pty_chunks(fd, seconds, wait, running=lambda: True):
    """Yields what the pty sends, b"" for each `wait` seconds in which nothing came, until
    `seconds` have passed, `running()` is false or the other side has closed (EIO)."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline and running():
        ready, _, _ = select.select([fd], [], [], wait)
        if not ready:
            yield b""
            continue
        try:
            chunk = os.read(fd, 65536)
        except OSError:
            return
        if not chunk:
            return
        yield chunk


def text_or_none(path):
    """The text of a file a program under test writes, or None while it is not there."""
    if not os.path.exists(path):
        return None
    with open(path) as f:
        return f.read()


def read_indexed_png(data):
    """The pixels of an indexed, non-interlaced PNG of 8 bits or fewer a pixel:
    (width, height, bits a pixel, [index, ...], [rgb bytes, ...])."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    at, chunks = 8, {}
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        chunks[kind] = chunks.get(kind, b"") + data[at + 8:at + 8 + length]
        at += 12 + length
    width, height, depth, colour_type, _, _, interlace = struct.unpack(">IIBBBBB",
                                                                       chunks[b"IHDR"])
    assert colour_type == 3 and interlace == 0, "an indexed, non-interlaced PNG"
    palette = [chunks[b"PLTE"][i:i + 3] for i in range(0, len(chunks[b"PLTE"]), 3)]
    raw = zlib.decompress(chunks[b"IDAT"])
    stride = (width * depth + 7) // 8
    previous = bytearray(stride)
    indices = []
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 1] if i else 0
            b = previous[i]
            c = previous[i - 1] if i else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        previous = line
        per_byte = 8 // depth
        for x in range(width):
            shift = 8 - depth * (x % per_byte + 1)
            indices.append((line[x // per_byte] >> shift) & ((1 << depth) - 1))
    return width, height, depth, indices, palette
