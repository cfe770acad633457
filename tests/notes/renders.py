"""Rendered instruments for the notes' accuracy: the cases (single notes across each
instrument's range; chords in close root position, first and second inversions, open voicings
and roots doubled in the bass), MIDI files written here, rendered by fluidsynth from a General
MIDI soundfont with reverb and chorus off, cached by their content, read 0.3 s after each
attack, and scored per soundfont and family.

Used by tests/notes/test_accuracy.py (a lean subset, with goals) and bench/bench_sounding.py
(the full set, the figures)."""

import concurrent.futures
import hashlib
import json
import os
import struct
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from fluid import RATE, SOUNDFONTS, render_midi, written_whole  # noqa: E402,F401

READ_AFTER_ATTACK = 0.3
EVENT_SECONDS = 4.0   # one note or chord every 4 s, so that a release has died away
HOLD_SECONDS = 1.2    # held past the block (0.3 + 0.743 s)
VELOCITY = 90
LOWEST_NOTE = 21      # A0: no sounding note below it

# name: General MIDI program, lowest and highest single note, the C the chords start from, and
# per soundfont how far below the key the patch sounds (an organ's 16-foot rank sounds an
# octave below; measured on each patch's renders: the lowest partial that is a peak).
INSTRUMENTS = {
    "piano": (0, 21, 108, 60, {}),
    "epiano": (4, 28, 103, 60, {}),
    "nylon": (24, 40, 84, 48, {}),
    "steel": (25, 40, 84, 48, {}),
    "strings": (48, 28, 96, 60, {}),
    "violin": (40, 55, 100, 60, {}),
    "cello": (42, 36, 76, 48, {}),
    "reed": (20, 36, 96, 60, {}),
    "church": (19, 36, 96, 60, {"TimGM6mb": 12}),
    "flute": (73, 60, 96, 72, {}),
    "clarinet": (71, 50, 91, 60, {}),
    "trumpet": (56, 52, 84, 60, {}),
    "brass": (61, 34, 77, 48, {}),
}

# The chord table: suffix and semitones above the root, in the analyser's order.
CHORDS = [("", (0, 4, 7)), ("m", (0, 3, 7)), ("dim", (0, 3, 6)), ("aug", (0, 4, 8)),
          ("7", (0, 4, 7, 10)), ("maj7", (0, 4, 7, 11)), ("m7", (0, 3, 7, 10)),
          ("m7b5", (0, 3, 6, 10)), ("dim7", (0, 3, 6, 9)), ("sus2", (0, 2, 7)),
          ("sus4", (0, 5, 7))]

NAMES = ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"]

# Open voicings and doubled roots at their own pitches (a piano's and a guitar's), moved up by
# octaves where an instrument does not reach them: the voicings of the issue that filed them,
# a progression with its roots in the bass, and the guitar's open shapes.
FIXED_OPEN = [
    ((48, 55, 64), "C"), ((45, 52, 60), "Am"), ((43, 53, 59, 62), "G7"),
    ((41, 48, 57, 64), "Fmaj7"), ((40, 47, 52, 56, 59, 64), "E"),
    ((48, 60, 64, 67), "C"), ((45, 57, 60, 64), "Am"), ((41, 53, 57, 60), "F"),
    ((43, 55, 59, 62, 65), "G7"),
    ((45, 52, 57, 61, 64), "A"), ((50, 57, 62, 66), "D"), ((43, 47, 50, 55, 59, 67), "G"),
    ((48, 52, 55, 60, 64), "C"), ((40, 47, 52, 55, 59, 64), "Em"), ((45, 52, 57, 60, 64), "Am"),
    ((50, 57, 62, 65), "Dm"),
]


def note_name(midi):
    return f"{NAMES[midi % 12]}{midi // 12 - 1}"


def chord_names_of(classes):
    """Every name of the table the set of pitch classes has (an inverted aug, dim7 or sus
    chord is the same set as another root's)."""
    names = []
    for suffix, intervals in CHORDS:
        for root in range(12):
            if {(root + i) % 12 for i in intervals} == set(classes) and \
                    len(intervals) == len(set(classes)):
                names.append(NAMES[root] + suffix)
    return names


def fit_range(notes, low, high):
    while min(notes) < low:
        notes = tuple(n + 12 for n in notes)
    while max(notes) > high + 12 and min(notes) - 12 >= low:
        notes = tuple(n - 12 for n in notes)
    return notes


def chord_events(family, low, high, chord_c, roots):
    """(notes, accepted names, sizes) of a chord family."""
    events = []
    for suffix, intervals in CHORDS:
        for root in roots:
            base = chord_c + root
            pitches = [base + i for i in intervals]
            classes = {p % 12 for p in pitches}
            accepted = chord_names_of(classes)
            name = NAMES[root] + suffix
            if family == "close":
                voicings = [tuple(pitches)]
            elif family == "inversion":
                first = pitches[1:] + [pitches[0] + 12]
                second = first[1:] + [first[0] + 12]
                voicings = [tuple(first), tuple(second)]
            else:  # open: root, fifth or seventh, the rest an octave up; doubled root
                bass = base - 12
                upper = [bass + 12 + i for i in intervals[1:]]
                spread = [bass, upper.pop()] + upper if len(intervals) == 4 else \
                    [bass, bass + intervals[2], bass + 12 + intervals[1]]
                doubled = [bass, bass + 12] + [bass + 12 + i for i in intervals[1:]]
                voicings = [tuple(spread), tuple(doubled)]
            for v in voicings:
                v = fit_range(tuple(sorted(v)), low, high)
                events.append((v, [name] if family == "close" else accepted))
    if family == "open":
        for notes, name in FIXED_OPEN:
            v = fit_range(notes, low, high)
            events.append((v, chord_names_of({n % 12 for n in v})))
    return events


def cases(lean=False, instruments=None):
    """(instrument, family, program, events, expected) for every instrument (of INSTRUMENTS, or
    a table like it): events are tuples of notes, expected the note names (single notes) or the
    accepted chord names."""
    roots = [0, 4, 9] if lean else [0, 2, 4, 5, 7, 9, 11]
    for name, (program, low, high, chord_c, _) in (instruments or INSTRUMENTS).items():
        step = 3 if lean else 1
        notes = list(range(low, high + 1, step))
        yield name, "note", program, [(n,) for n in notes], notes
        for family in ("close", "inversion", "open"):
            events = chord_events(family, low, high, chord_c, roots)
            yield name, family, program, [e[0] for e in events], [e[1] for e in events]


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
    messages = []  # (tick, order, bytes)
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


def render(cache, soundfont, midi_bytes):
    """The WAV fluidsynth renders from the MIDI bytes, cached by their content, and its 8-bit
    unsigned copy (sox, dithered)."""
    key = hashlib.sha1(midi_bytes + soundfont.encode()).hexdigest()[:16]
    os.makedirs(cache, exist_ok=True)
    mid = os.path.join(cache, key + ".mid")
    wav = os.path.join(cache, key + ".wav")
    if not os.path.exists(wav):
        with open(mid, "wb") as f:
            f.write(midi_bytes)
        render_midi(soundfont, mid, wav)
    return wav, eight_bit_copy(wav)


def eight_bit_copy(wav):
    """The WAV's 8-bit unsigned copy (sox, dithered) beside it, made once."""
    wav8 = wav[:-len(".wav")] + "-8bit.wav"
    if not os.path.exists(wav8):
        with written_whole(wav8) as part:
            subprocess.run(["sox", "-q", wav, "-b", "8", "-e", "unsigned", "-t", "wav", part],
                           check=True, stdin=subprocess.DEVNULL)
    return wav8


def soundfont_source(path, instruments=None):
    """A source for run(): the instruments' table and how a case's events are rendered, here by
    fluidsynth from PATH."""
    return instruments or INSTRUMENTS, \
        lambda cache, program, events: render(cache, path, midi_file(program, events))


def analyse(analyser, wav, index):
    start = index * EVENT_SECONDS + READ_AFTER_ATTACK
    result = subprocess.run(analyser + ["--json", "--at", f"{start:.3f}", wav],
                            check=True, capture_output=True, text=True,
                            stdin=subprocess.DEVNULL)
    return json.loads(result.stdout)[0]


def sounding(block):
    """The sounding notes' names, lowest first; for an analyser without them, the peaks that
    are no harmonic."""
    if "notes" in block:
        return [n["note"] for n in block["notes"]]
    return [p["note"] for p in block["peaks"] if not p.get("fundamental")]


def midi_of(name):
    letter = name.rstrip("-0123456789")
    return NAMES.index(letter) + 12 * (int(name[len(letter):]) + 1)


def run(analyser, cache, soundfonts=None, lean=False, workers=8, sources=None):
    """Every case rendered and analysed: a list of dicts (soundfont, instrument, family, notes,
    expected, shift, block, block8). The sources are the soundfonts named (all by default), or
    SOURCES: name to (instruments, render), as soundfont_source() makes them; shift is how far
    below the key the instrument sounds on that source."""
    sources = sources or {sf: soundfont_source(SOUNDFONTS[sf])
                          for sf in soundfonts or SOUNDFONTS}
    all_cases = [(sf, c) for sf, (instruments, _) in sources.items()
                 for c in cases(lean, instruments)]
    with concurrent.futures.ThreadPoolExecutor(workers) as pool:
        wavs = list(pool.map(lambda sc: sources[sc[0]][1](cache, sc[1][2], sc[1][3]),
                             all_cases))
        jobs = []
        for (sf, case), (wav, wav8) in zip(all_cases, wavs):
            for i in range(len(case[3])):
                j16 = pool.submit(analyse, analyser, wav, i)
                j8 = pool.submit(analyse, analyser, wav8, i) if case[1] != "note" else None
                jobs.append((sf, case, i, j16, j8))
        results = []
        for sf, (name, family, _, events, expected), i, j16, j8 in jobs:
            results.append({"soundfont": sf, "instrument": name, "family": family,
                            "notes": events[i], "expected": expected[i],
                            "shift": sources[sf][0][name][4].get(sf, 0), "block": j16.result(),
                            "block8": j8.result() if j8 else None})
    return results


def score(results):
    """Per (soundfont, family): [right, count], with families note, close, inversion, open,
    four (four-note chords of every voicing), 8bit (the 8-bit copy named as its source) and
    below_a0 (cases with a sounding note below A0, to be none); and the misses."""
    table, misses = {}, []

    def count(sf, family, right):
        cell = table.setdefault((sf, family), [0, 0])
        cell[0] += bool(right)
        cell[1] += 1

    for r in results:
        sf, family, block = r["soundfont"], r["family"], r["block"]
        names = sounding(block)
        shift = r["shift"]
        low_ok = all(midi_of(n) >= LOWEST_NOTE for n in names)
        count(sf, "below_a0", not low_ok)
        if family == "note":
            want = note_name(r["expected"] - shift)
            got = names[0] if names else None
            right = got == want
        else:
            got = block["chord"]
            right = got in r["expected"]
            if len(set(n % 12 for n in r["notes"])) == 4:
                count(sf, "four", right)
            count(sf, "8bit", r["block8"]["chord"] == got)
            want = "/".join(r["expected"])
        count(sf, family, right)
        if not right:
            misses.append(f"{sf} {r['instrument']} {family} "
                          f"{' '.join(note_name(n) for n in r['notes'])}: want {want}, got {got}"
                          f" ({' '.join(names)}; {' '.join(block['pitch_classes'])})")
    return table, misses


def by_instrument(results):
    """Per (soundfont, instrument, family): [right, count] of notes and chords."""
    table = {}
    for r in results:
        sf, family, block = r["soundfont"], r["family"], r["block"]
        shift = r["shift"]
        if family == "note":
            names = sounding(block)
            right = bool(names) and names[0] == note_name(r["expected"] - shift)
        else:
            right = block["chord"] in r["expected"]
        cell = table.setdefault((sf, r["instrument"], family), [0, 0])
        cell[0] += right
        cell[1] += 1
    return table
