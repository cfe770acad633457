"""Accuracy on real instruments: single notes across each instrument's range and the chord
table's chords in close root-position voicings, rendered from a General MIDI soundfont by
fluidsynth (reverb and chorus off) from MIDI files written here, read 0.3 s after each attack
at the default level by the analyser command given.

    test_accuracy.py ANALYSER [ARG...]

The analyser is run as `ANALYSER... --json --at SECONDS FILE.wav` and must print
spectrel-notes' JSON (an array with one object per file). The renderings (some 230 MB, a few
seconds' work) go to a temporary directory, removed at the end."""

import concurrent.futures
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile

SOUNDFONT = "/usr/share/sounds/sf2/TimGM6mb.sf2"
RATE = 11025
READ_AFTER_ATTACK = 0.3
EVENT_SECONDS = 4.0   # one note or chord every 4 s, so that a release has died away
HOLD_SECONDS = 1.2    # held past the block (0.3 + 0.743 s)
VELOCITY = 90
SINGLE_NOTE_GOAL = 0.95
CHORD_GOAL = 0.85

# name: General MIDI program, lowest and highest single note, the octave of the chords' roots
# (the MIDI number of the C they start from), and how far below the key the note sounds: the
# soundfont's church and drawbar organs draw a 16-foot rank, whose pipes sound an octave below
# the key, and their lowest fundamental is truly there; the reed organ sounds the key.
INSTRUMENTS = {
    "piano": (0, 21, 108, 60, 0),
    "guitar": (24, 40, 84, 48, 0),
    "strings": (48, 28, 96, 60, 0),
    "organ": (20, 36, 96, 60, 0),
    "church": (19, 36, 96, 60, 12),
    "flute": (73, 60, 96, 72, 0),
    "brass": (61, 34, 77, 48, 0),
}

# The chord table: suffix and semitones above the root, in the analyser's order.
CHORDS = [("", (0, 4, 7)), ("m", (0, 3, 7)), ("dim", (0, 3, 6)), ("aug", (0, 4, 8)),
          ("7", (0, 4, 7, 10)), ("maj7", (0, 4, 7, 11)), ("m7", (0, 3, 7, 10)),
          ("m7b5", (0, 3, 6, 10)), ("dim7", (0, 3, 6, 9)), ("sus2", (0, 2, 7)),
          ("sus4", (0, 5, 7))]

NAMES = ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"]


def note_name(midi):
    return f"{NAMES[midi % 12]}{midi // 12 - 1}"


def variable_length(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.insert(0, 0x80 | (value & 0x7F))
        value >>= 7
    return bytes(out)


def midi_file(program, events):
    """A format-0 MIDI file at 120 bpm, 480 ticks a beat (960 a second): the program on
    channel 0, then each event (a tuple of notes) started every EVENT_SECONDS."""
    ticks = 960
    messages = []  # (tick, bytes)
    for i, notes in enumerate(events):
        on = round(i * EVENT_SECONDS * ticks)
        off = round((i * EVENT_SECONDS + HOLD_SECONDS) * ticks)
        for note in notes:
            messages.append((on, 1, bytes([0x90, note, VELOCITY])))
            messages.append((off, 0, bytes([0x80, note, 0])))
    messages.sort(key=lambda m: (m[0], m[1]))
    track = bytearray(b"\x00\xff\x51\x03\x07\xa1\x20")  # 500000 us a beat
    track += b"\x00" + bytes([0xC0, program])
    now = 0
    for tick, _, message in messages:
        track += variable_length(tick - now) + message
        now = tick
    track += variable_length(ticks) + b"\xff\x2f\x00"
    header = b"MThd" + struct.pack(">IHHH", 6, 0, 1, 480)
    return header + b"MTrk" + struct.pack(">I", len(track)) + bytes(track)


def render(directory, name, midi_bytes):
    """The WAV fluidsynth renders from the MIDI bytes."""
    mid = os.path.join(directory, name + ".mid")
    wav = os.path.join(directory, name + ".wav")
    with open(mid, "wb") as f:
        f.write(midi_bytes)
    subprocess.run(["fluidsynth", "-ni", "-q", "-R", "0", "-C", "0", "-g", "0.5",
                    "-r", str(RATE), "-O", "s16", "-T", "wav", "-F", wav, SOUNDFONT, mid],
                   check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    return wav


def analyse(analyser, wav, index):
    start = index * EVENT_SECONDS + READ_AFTER_ATTACK
    result = subprocess.run(analyser + ["--json", "--at", f"{start:.3f}", wav],
                            check=True, capture_output=True, text=True,
                            stdin=subprocess.DEVNULL)
    return json.loads(result.stdout)[0]


def lowest_fundamental(block):
    """The first peak without a fundamental (null or empty, as the CSV leaves it)."""
    for peak in block["peaks"]:
        if not peak.get("fundamental"):
            return peak["note"]
    return None


def cases():
    """(instrument, kind, program, events, expected answers)."""
    for name, (program, low, high, chord_c, sounds_below) in INSTRUMENTS.items():
        notes = list(range(low, high + 1))
        yield (name, "note", program, [(n,) for n in notes],
               [note_name(n - sounds_below) for n in notes])
        events, expected = [], []
        for suffix, intervals in CHORDS:
            for root in range(12):
                events.append(tuple(chord_c + root + i for i in intervals))
                expected.append(NAMES[root] + suffix)
        yield name, "chord", program, events, expected


def main():
    analyser = sys.argv[1:]
    if not shutil.which("fluidsynth") or not os.path.exists(SOUNDFONT):
        print("fluidsynth or the soundfont is missing: skipped")
        return 77
    all_cases = list(cases())
    workers = max(2, os.cpu_count() or 2)
    with tempfile.TemporaryDirectory() as directory, \
            concurrent.futures.ThreadPoolExecutor(workers) as pool:
        wavs = list(pool.map(lambda c: render(directory, f"{c[0]}-{c[1]}", midi_file(c[2], c[3])),
                             all_cases))
        jobs = [(case, i, pool.submit(analyse, analyser, wav, i))
                for case, wav in zip(all_cases, wavs) for i in range(len(case[3]))]
        answers = [(case, i, job.result()) for case, i, job in jobs]

    totals = {"note": [0, 0], "chord": [0, 0]}
    per_instrument = {}
    misses = []
    for (name, kind, _, events, expected), i, block in answers:
        got = lowest_fundamental(block) if kind == "note" else (block["chord"] or None)
        right = got == expected[i]
        totals[kind][0] += right
        totals[kind][1] += 1
        counts = per_instrument.setdefault((name, kind), [0, 0])
        counts[0] += right
        counts[1] += 1
        if not right:
            misses.append(f"{name} {kind} {expected[i]}: got {got}, "
                          f"classes {block['pitch_classes']}")
    for line in misses:
        print("miss:", line)
    for (name, kind), (right, count) in per_instrument.items():
        print(f"{name:8} {kind:5} {right:3}/{count:3} {100 * right / count:5.1f}%")
    note_share = totals["note"][0] / totals["note"][1]
    chord_share = totals["chord"][0] / totals["chord"][1]
    print(f"single notes {100 * note_share:.1f}% (goal {100 * SINGLE_NOTE_GOAL:.0f}%), "
          f"chords {100 * chord_share:.1f}% (goal {100 * CHORD_GOAL:.0f}%)")
    return 0 if note_share >= SINGLE_NOTE_GOAL and chord_share >= CHORD_GOAL else 1


if __name__ == "__main__":
    sys.exit(main())
