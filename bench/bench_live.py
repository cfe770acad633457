#!/usr/bin/env python3
"""spectrel-live's cost and speed as it runs: CPU per second of live display, frames per
second in each view, and the latency from a step in the input to the frame that shows it.

Usage: bench_live.py SPECTREL_LIVE FRAME_PROBE_SO [latency]

With `latency`, the latencies alone: a step's, and the chord changes' of sines and of rendered
progressions (piano; strings and organ, sustained, reported apart) in the input's own time.

The input is SDL's disk audio driver reading a sox-made raw file at real-time pace (11025 Hz).
CPU is the process's user and system time from /proc over 10 s of display, after 2 s to settle;
frames are counted by the preloaded frame probe (window surface updates, terminal frames).
"""
import math
import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "support"))
import e2e  # noqa: E402
import pieces  # noqa: E402

RATE = 11025
SETTLE_S = 2
MEASURE_S = 10
TICKS = os.sysconf("SC_CLK_TCK")


def make_input(path, *parts):
    with open(path, "wb") as out:
        for seconds, synth in parts:
            out.write(subprocess.run(["sox", "-D", "-n", "-r", str(RATE), "-c", "1", "-t", "f32",
                                      "-", "synth", str(seconds), *synth],
                                     check=True, capture_output=True).stdout)


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS  # utime, stime


def wait_for_file(path, timeout=30):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if os.path.exists(path) and os.path.getsize(path) > 0:
            with open(path) as f:
                return f.read().strip()
        time.sleep(0.05)
    return None


def measure(pid, frames_path):
    time.sleep(SETTLE_S)
    start_cpu, start = cpu_seconds(pid), time.monotonic()
    time.sleep(MEASURE_S)
    cpu, end = cpu_seconds(pid) - start_cpu, time.monotonic()
    with open(frames_path) as f:
        times = [float(line) for line in f if line.strip()]
    frames = sum(1 for t in times if start <= t < end)
    return 100 * cpu / (end - start), frames / (end - start)


def report(view, cpu_percent, fps):
    print(f"{view:28s} CPU {cpu_percent:5.1f}% of a core   {fps:5.1f} frames/s", flush=True)


def bench_window(live, probe, work, source, *args):
    xvfb = e2e.start_xvfb()
    frames = os.path.join(work, "frames-window" + "".join(args))
    env = xvfb.env(e2e.clean_env(), SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILEIN=source,
                   LD_PRELOAD=probe, FRAME_PROBE_OUT=frames)
    process = subprocess.Popen([live, *args], env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL)
    try:
        report(" ".join(["window (Xvfb)", *args]), *measure(process.pid, frames))
    finally:
        process.terminate()
        process.wait()
        xvfb.stop()


def terminal_script(work, name, live, probe, source, term):
    """A script that runs spectrel-live in the terminal it is started in (no display, so no
    window), its pid in a file, its frames counted."""
    pid_file = os.path.join(work, name + ".pid")
    frames = os.path.join(work, "frames-" + name)
    script = os.path.join(work, name + ".sh")
    with open(script, "w") as f:
        f.write(f"""echo $$ > {pid_file}
exec env -u DISPLAY -u WAYLAND_DISPLAY SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILEIN={source} LD_PRELOAD={probe} \\
    FRAME_PROBE_OUT={frames} {term} {live} 2>/dev/null
""")
    return script, pid_file, frames


def bench_tmux(live, probe, work, source):
    script, pid_file, frames = terminal_script(work, "tmux", live, probe, source,
                                               "TERM=tmux-256color")
    # A socket in the work directory, which goes with it whatever becomes of the server.
    socket = os.path.join(work, "tmux.socket")
    subprocess.run(["tmux", "-S", socket, "-f", "/dev/null", "new-session", "-d", "-x", "80",
                    "-y", "24", "sh", script], env=e2e.clean_env(), check=True)
    try:
        pid = int(wait_for_file(pid_file))
        report("symbols, tmux 80x24", *measure(pid, frames))
    finally:
        subprocess.run(["tmux", "-S", socket, "kill-server"], stderr=subprocess.DEVNULL)


def bench_x_terminal(live, probe, work, source, name, command, env_extra, term):
    if not shutil.which(command[0]):
        print(f"{name}: {command[0]} is not installed")
        return
    xvfb = e2e.start_xvfb()
    key = command[0]
    script, pid_file, frames = terminal_script(work, key, live, probe, source, term)
    terminal = subprocess.Popen(command + ["sh", script],
                                env=xvfb.env(e2e.clean_env(), **env_extra),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        pid = wait_for_file(pid_file)
        if pid is None:
            print(f"{name}: the terminal did not start")
            return
        report(name, *measure(int(pid), frames))
    finally:
        terminal.terminate()
        terminal.wait()
        xvfb.stop()


CHUNK = 512  # samples of each of the disk driver's reads
STEPS = 10


def probe_times(reads, frames):
    """The probe's logs: (time, the sample index the read ends at) of each read of the input,
    and the time of each frame shown."""
    read_times, read_end = [], 0
    with open(reads) as f:
        for line in f:
            t, count = line.split()
            read_end += int(count) // 4
            read_times.append((float(t), read_end))
    with open(frames) as f:
        frame_times = [float(line) for line in f if line.strip()]
    return read_times, frame_times


def run_probed_notes(live, probe, fifo, reads, frames, write):
    """Runs live --notes under Xvfb on the disk driver reading fifo, with the probe logging
    reads and frames; write(pipe) feeds the fifo. Returns the --notes lines' text."""
    xvfb = e2e.start_xvfb()
    env = xvfb.env(e2e.clean_env(), SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILEIN=fifo,
                   LD_PRELOAD=probe, READ_PROBE_OUT=reads, FRAME_PROBE_OUT=frames)
    process = subprocess.Popen([live, "--notes"], env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, text=True)
    try:
        with open(fifo, "wb") as pipe:
            write(pipe)
        time.sleep(3)
    finally:
        process.terminate()
        out = process.communicate()[0]
        xvfb.stop()
    return out


def bench_latency(live, probe, work):
    """Silence, then A4, ten times: the wall-clock time from the disk driver's read that brings
    the first samples of the tone (the capture hands them over right after it) to the first
    frame presented after it, which is the frame whose --notes line names A4; and that line's
    time in the input's own samples after the step. The input is a pipe the bench writes."""
    # Whole reads of silence, then of the tone: the step falls at the start of a read.
    silence_chunks, tone_chunks = 43, 22  # 2.0 s and 1.0 s
    fifo, reads, frames = (os.path.join(work, name) for name in ("step.fifo", "reads", "frames"))
    os.mkfifo(fifo)
    silence = bytes(4 * CHUNK * silence_chunks)
    tone = subprocess.run(
        ["sox", "-D", "-r", str(RATE), "-n", "-c", "1", "-t", "f32", "-", "synth",
         f"{CHUNK * tone_chunks}s", "sine", "440", "vol", "0.5"], check=True,
        capture_output=True).stdout
    def write(pipe):
        for _ in range(STEPS):
            pipe.write(silence)
            pipe.write(tone)
        pipe.write(silence)

    out = run_probed_notes(live, probe, fifo, reads, frames, write)
    # The sample index of each step.
    steps = [(silence_chunks + (silence_chunks + tone_chunks) * i) * CHUNK for i in range(STEPS)]
    read_times, frame_times = probe_times(reads, frames)
    # The lines' times, in milliseconds, give their blocks' ends within 6 samples.
    named = [round(float(line.split()[0]) * RATE) for line in out.splitlines() if " A4" in line]
    wall_ms, samples = [], []
    for step in steps:
        read_at = next((t for t, end in read_times if end > step), None)
        frame_at = next((t for t in frame_times if read_at is not None and t >= read_at), None)
        line_end = next((end for end in named if end > step), None)
        if frame_at is None or line_end is None:
            continue
        wall_ms.append(1000 * (frame_at - read_at))
        samples.append(line_end - step)
    if not wall_ms:
        print("latency silence->tone: no frame named the tone")
        return
    print(f"latency silence->tone over {len(wall_ms)} steps: read to frame (wall clock) median "
          f"{statistics.median(wall_ms):.1f} ms, max {max(wall_ms):.1f} ms; the A4 line's block "
          f"ends a median {statistics.median(samples):.0f} samples after the step "
          f"({CHUNK}: the frame of the step's own read)", flush=True)


def sine_chord(hz_list, samples):
    synth = [w for hz in hz_list for w in ("sine", str(hz))]
    remix = ",".join(f"{j + 1}v0.2" for j in range(len(hz_list)))
    return subprocess.run(["sox", "-D", "-r", str(RATE), "-n", "-c", "1", "-t", "f32", "-",
                           "synth", f"{samples}s", *synth, "remix", remix], check=True,
                          capture_output=True).stdout


NAMES = ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"]


def note_name(midi):
    return f"{NAMES[midi % 12]}{midi // 12 - 1}"


def pitch_class(name):
    return name.rstrip("-0123456789")


def sine_changes():
    """C major, then F major, then C major again, ten times, each held 1.5 s (whole reads)."""
    held = 32 * CHUNK
    c_major = ({"C4", "E4", "G4"}, [261.63, 329.63, 392.0])
    f_major = ({"F4", "A4", "C5"}, [349.23, 440.0, 523.25])
    chords = [c_major, f_major] * STEPS + [c_major]
    audio = b"".join(sine_chord(c[1], held) for c in chords)
    return audio, [(i * held, chords[i][0], chords[i - 1][0]) for i in range(1, len(chords))]


NOTE_OFF_BEFORE_S = 0.02  # a chord of chord_piece ends this long before the next starts


def rendered_changes(work, soundfont, program=0):
    """A pop progression on a General MIDI program (the piano by default), two beats a chord at
    120 a minute, each chord held into the next, rendered and brought to the analysis rate;
    the changes from its MIDI."""
    piece = pieces.chord_piece(f"live-pop-{program}", "chords", program, 120,
                               ["C", "G", "Am", "F"] * 3, 2)
    wave = pieces.render(piece, soundfont, work)
    audio = subprocess.run(["sox", "-D", wave, "-r", str(RATE), "-c", "1", "-t", "f32", "-"],
                           check=True, capture_output=True).stdout
    starts = sorted({start for start, _, _, _ in piece.notes})
    sets = [{note_name(m) for start, _, m, _ in piece.notes if start == t} for t in starts]
    return audio, [(round(starts[i] * RATE), sets[i], sets[i - 1]) for i in range(1, len(starts))]


# A released note is no longer heard under a chord as loud as it was once it lies this far under
# its held level: the marks' level, under which the block names no note either.
RELEASE_END_DB = -20


def release_seconds(work, soundfont, program):
    """How long after its note-off a chord of the progression's, played alone and released,
    takes to fall RELEASE_END_DB under its level over the 0.2 s before the note-off (10 ms
    windows); the note-off's time."""
    piece = pieces.chord_piece(f"live-release-{program}", "chords", program, 120, ["C"], 2)
    wave = pieces.render(piece, soundfont, work)
    raw = subprocess.run(["sox", "-D", wave, "-r", str(RATE), "-c", "1", "-t", "f32", "-"],
                         check=True, capture_output=True).stdout
    samples = struct.unpack(f"{len(raw) // 4}f", raw)
    off = round(piece.notes[0][1] * RATE)
    step = RATE // 100

    def level(at):
        window = samples[at:at + step]
        return 10 * math.log10(sum(x * x for x in window) / len(window) + 1e-20)
    held = statistics.mean(level(at) for at in range(off - RATE // 5, off, step))
    end = next((at for at in range(off, len(samples) - step, step)
                if level(at) < held + RELEASE_END_DB), len(samples))
    return (end - off) / RATE


def bench_chord_change(live, probe, work, label, audio, changes, release_s=None):
    """For each change (its sample, the new chord's notes, the old one's), in the input's own
    time: how long after the change the first --notes line holds every pitch class of the new
    chord (its name: a doubled octave may be heard as the bass's partial), and the first line
    holds none of the old chord's pitch classes that the new one lacks; and the
    wall-clock time from the disk driver's read that brings the change to the first frame
    presented once both lines' samples were read."""
    fifo, reads, frames = (os.path.join(work, f"{label}-{name}") for name in ("fifo", "reads",
                                                                               "frames"))
    os.mkfifo(fifo)
    def write(pipe):
        pipe.write(audio)
        pipe.write(bytes(4 * CHUNK * 22))

    out = run_probed_notes(live, probe, fifo, reads, frames, write)
    lines = []  # (sample index of the line, set of names)
    for line in out.splitlines():
        words = line.split()
        lines.append((round(float(words[0]) * RATE),
                      {pitch_class(w[:max(w.rfind("+"), w.rfind("-"))]) for w in words[1:]}))
    read_times, frame_times = probe_times(reads, frames)
    named, gone, wall_ms = [], [], []
    for i, (change, new, old) in enumerate(changes):
        new, old = {pitch_class(n) for n in new}, {pitch_class(n) for n in old}
        old = old - new
        until = changes[i + 1][0] if i + 1 < len(changes) else change + 2 * RATE
        after = [(at, names) for at, names in lines if change < at < until]
        first_named = next((at for at, names in after if new <= names), None)
        first_gone = next((at for at, names in after if not names & old), None)
        if first_named is not None:
            named.append(1000 * (first_named - change) / RATE)
        if first_gone is not None:
            gone.append(1000 * (first_gone - change) / RATE)
        if first_named is None or first_gone is None:
            continue
        read_at = next((t for t, end in read_times if end > change), None)
        line_read = next((t for t, end in read_times if end >= max(first_named, first_gone)),
                         None)
        frame_at = next((t for t in frame_times if line_read is not None and t >= line_read),
                        None)
        if read_at is not None and frame_at is not None:
            wall_ms.append(1000 * (frame_at - read_at))

    def summary(values):
        if not values:
            return "never"
        within = sum(1 for v in values if v <= 200)
        return (f"median {statistics.median(values):.0f} ms, max {max(values):.0f} ms, "
                f"{within}/{len(changes)} within 200 ms")
    print(f"chord changes, {label} ({len(changes)} changes), in the input's time: new chord "
          f"named {summary(named)}; old chord gone {summary(gone)}; wall clock from the "
          f"change's read to the frame showing both: "
          + (f"median {statistics.median(wall_ms):.0f} ms" if wall_ms else "none"), flush=True)
    if release_s is not None:
        # The old chord's notes end 20 ms before the change (the MIDI's note-off).
        after_release = [ms - 1000 * (release_s - NOTE_OFF_BEFORE_S) for ms in gone]
        print(f"    its release lasts {1000 * release_s:.0f} ms to {RELEASE_END_DB} dB after the "
              f"note-off: old chord gone after the release's end {summary(after_release)}",
              flush=True)


# Sustained sounds with no attack, played as a musician plays them into it: apart, since their
# changes show only in the long frames' flux.
SUSTAINED = {"string ensemble": 48, "church organ": 19}


def bench_chord_changes(live, probe, work):
    bench_chord_change(live, probe, work, "sines C-F", *sine_changes())
    for soundfont in pieces.SOUNDFONTS:
        bench_chord_change(live, probe, work, f"piano C-G-Am-F {soundfont}",
                           *rendered_changes(work, soundfont))
    for name, program in SUSTAINED.items():
        for soundfont in pieces.SOUNDFONTS:
            bench_chord_change(live, probe, work, f"sustained: {name} C-G-Am-F {soundfont}",
                               *rendered_changes(work, soundfont, program),
                               release_s=release_seconds(work, soundfont, program))


def main():
    if len(sys.argv) not in (3, 4) or (len(sys.argv) == 4 and sys.argv[3] != "latency"):
        sys.exit(__doc__)
    live, probe = (os.path.abspath(a) for a in sys.argv[1:3])
    with tempfile.TemporaryDirectory() as work:
        if len(sys.argv) == 4:
            bench_latency(live, probe, work)
            bench_chord_changes(live, probe, work)
            return
        source = os.path.join(work, "chord.f32")
        make_input(source, (60, ["pluck", "261.63", "pluck", "329.63", "pluck", "392",
                                 "remix", "1v0.3,2v0.3,3v0.3", "repeat", "29"]))
        bench_window(live, probe, work, source)
        bench_window(live, probe, work, source, "--notes")
        bench_tmux(live, probe, work, source)
        bench_x_terminal(live, probe, work, source, "kitty graphics, kitty",
                         ["kitty", "--config", "NONE", "-o", "remember_window_size=no",
                          "-o", "initial_window_width=700", "-o", "initial_window_height=560"],
                         {"LIBGL_ALWAYS_SOFTWARE": "1"}, "")
        bench_x_terminal(live, probe, work, source, "sixel, xterm vt340",
                         ["xterm", "-ti", "vt340", "-xrm", "XTerm*decTerminalID: vt340",
                          "-xrm", "XTerm*numColorRegisters: 256", "-geometry", "120x45+0+0",
                          "-e"], {}, "TERM=xterm")
        bench_latency(live, probe, work)
        bench_chord_changes(live, probe, work)


if __name__ == "__main__":
    main()
