"""Pieces written as MIDI files, rendered by fluidsynth, with their truth (the notes played and
the chords written), and the scores of a timeline against them: chord symbol recall (exact
pitch-class set, and reduced to major/minor) and note onset F-measure."""

import hashlib
import io
import json
import os
import re
import subprocess

import mido

from fluid import SOUNDFONTS, render_midi

NAMES = {"C": 0, "C#": 1, "Db": 1, "D": 2, "D#": 3, "Eb": 3, "E": 4, "F": 5, "F#": 6,
         "Gb": 6, "G": 7, "G#": 8, "Ab": 8, "A": 9, "A#": 10, "Bb": 10, "B": 11}
QUALITIES = {"": (0, 4, 7), "m": (0, 3, 7), "dim": (0, 3, 6), "aug": (0, 4, 8),
             "7": (0, 4, 7, 10), "maj7": (0, 4, 7, 11), "m7": (0, 3, 7, 10),
             "m7b5": (0, 3, 6, 10), "dim7": (0, 3, 6, 9), "sus2": (0, 2, 7), "sus4": (0, 5, 7)}
MINOR = {"m", "dim", "m7", "m7b5", "dim7"}

# How far below the key a patch sounds, per soundfont (semitones): the organs' lowest partial
# that is a peak, measured on a held C4 of each (the drawbar organ, 16, sounds a 16-foot rank in
# TimGM6mb and a 32-foot one in FluidR3 GM; the church organ, 19, a 16-foot rank in TimGM6mb,
# as tests/notes/renders.py finds). The notes are scored at the pitch the patch sounds.
SOUNDS_BELOW = {16: {"TimGM6mb": 12, "FluidR3": 24}, 19: {"TimGM6mb": 12}}


def parse_chord(name):
    """'Am7' -> (root, quality); None for None."""
    if name is None:
        return None
    root = name[:2] if len(name) > 1 and name[1] in "#b" else name[:1]
    return NAMES[root], name[len(root):]


def chord_set(name):
    parsed = parse_chord(name)
    if parsed is None:
        return None
    root, quality = parsed
    return frozenset((root + i) % 12 for i in QUALITIES[quality])


def reduced(name):
    parsed = parse_chord(name)
    if parsed is None:
        return None
    root, quality = parsed
    return root, "min" if quality in MINOR else "maj"


def note(text):
    """'C4' -> 60, 'F#2' -> 42."""
    match = re.fullmatch(r"([A-G][#b]?)(-?\d+)", text)
    return NAMES[match.group(1)] + 12 * (int(match.group(2)) + 1)


class Piece:
    """Notes (start, end, midi, velocity) in seconds and chords (start, end, name or None)."""

    def __init__(self, name, family, program, bpm):
        self.name, self.family, self.program, self.bpm = name, family, program, bpm
        self.notes, self.chords = [], []

    def beat(self, beats):
        return beats * 60.0 / self.bpm

    def add(self, start, end, midi, velocity=90):
        self.notes.append((start, end, midi, velocity))

    def write_midi(self, target):
        """To TARGET, a path or a binary file."""
        events = []
        for start, end, midi, velocity in self.notes:
            events.append((start, 1, mido.Message("note_on", note=midi, velocity=velocity)))
            events.append((end, 0, mido.Message("note_off", note=midi, velocity=0)))
        events.sort(key=lambda e: (e[0], e[1]))
        song = mido.MidiFile(ticks_per_beat=480)
        track = mido.MidiTrack()
        song.tracks.append(track)
        track.append(mido.MetaMessage("set_tempo", tempo=500000, time=0))
        track.append(mido.Message("program_change", program=self.program, time=0))
        now = 0
        for at, _, message in events:
            ticks = int(round(at * 960))
            message.time = ticks - now
            now = ticks
            track.append(message)
        track.append(mido.MetaMessage("end_of_track", time=960))
        if isinstance(target, str):
            song.save(target)
        else:
            song.save(file=target)

    def duration(self):
        return max(end for _, end, _, _ in self.notes) + 0.5


def render(piece, soundfont, folder, path=None):
    """The piece rendered at 44100 Hz, reverb and chorus off, from the soundfont named (or the
    file at PATH under that name); returns the wave's path. The wave is cached in FOLDER by the
    content of the piece's MIDI file and the soundfont, so that a changed piece is rendered
    again; written under another name and moved, so that runs at once share it whole."""
    source = path or SOUNDFONTS[soundfont]
    buffer = io.BytesIO()
    piece.write_midi(buffer)
    key = hashlib.sha1(buffer.getvalue() + source.encode()).hexdigest()[:12]
    stem = os.path.join(folder, f"{piece.name}-{soundfont}-{key}")
    wave = stem + ".wav"
    if not os.path.exists(wave):
        midi = f"{stem}-{os.getpid()}.mid"
        with open(midi, "wb") as f:
            f.write(buffer.getvalue())
        try:
            render_midi(source, midi, wave)
        finally:
            os.unlink(midi)
    return wave


# --- the pieces ---

def chord_piece(name, family, program, bpm, progression, beats, strum=0.0, bass=True,
                voicing=None):
    """Each chord held `beats` beats: close voicing from C4 up and its root in the bass, or the
    notes given in voicing (a list of note lists)."""
    piece = Piece(name, family, program, bpm)
    t = 0.25
    for i, chord in enumerate(progression):
        length = piece.beat(beats)
        if voicing:
            midis = [note(n) for n in voicing[i]]
        else:
            root, quality = parse_chord(chord)
            midis = sorted(60 + (root + iv) % 12 for iv in QUALITIES[quality])
            if bass:
                midis = [48 + root - (12 if root > 7 else 0)] + midis
        for k, midi in enumerate(sorted(midis)):
            piece.add(t + k * strum, t + length - 0.02, midi)
        piece.chords.append((t, t + length, chord))
        t += length
    return piece


def voiced_piece(name, family, program, bpm, progression, beats, voicings):
    """Each chord held `beats` beats in the voicing given (a list of note lists), a note it
    shares with the next chord tied over into it (held through, not struck again), once."""
    piece = Piece(name, family, program, bpm)
    t = 0.25
    length = piece.beat(beats)
    tied = {}  # a note tied into this chord: its start
    for i, (chord, voicing) in enumerate(zip(progression, voicings)):
        midis = sorted(note(n) for n in voicing)
        following = {note(n) for n in voicings[i + 1]} if i + 1 < len(voicings) else set()
        held = {}
        for midi in midis:
            if midi in tied:
                piece.add(tied[midi], t + length - 0.02, midi)
            elif midi in following:
                held[midi] = t
            else:
                piece.add(t, t + length - 0.02, midi)
        tied = held
        piece.chords.append((t, t + length, chord))
        t += length
    return piece


def melody_piece(name, family, program, bpm, notes, legato=True):
    """notes: (note name or None for a rest, beats)."""
    piece = Piece(name, family, program, bpm)
    t = 0.25
    piece.chords.append((0, 0, None))
    for text, beats in notes:
        length = piece.beat(beats)
        if text:
            piece.add(t, t + length * (0.98 if legato else 0.6), note(text))
        t += length
    piece.chords = [(0, t + 0.5, None)]
    return piece


def melody_over_chords(name, bpm):
    piece = Piece(name, "piano melody over chords", 0, bpm)
    progression = [("C", ["C3", "G3", "E4"]), ("Am", ["A2", "E3", "C4"]),
                   ("F", ["F2", "C3", "A3"]), ("G", ["G2", "D3", "B3"])]
    line = ["E5", "G5", "C6", "G5", "A5", "E5", "C5", "E5", "F5", "A5", "C6", "A5",
            "G5", "B5", "D6", "B5"]
    t = 0.25
    for i, (chord, voicing) in enumerate(progression):
        length = piece.beat(4)
        for n in voicing:
            piece.add(t, t + length - 0.02, note(n), 70)
        for k in range(4):
            start = t + k * piece.beat(1)
            piece.add(start, start + piece.beat(1) * 0.9, note(line[4 * i + k]), 100)
        piece.chords.append((t, t + length, chord))
        t += length
    return piece


def all_pieces():
    pop = ["C", "G", "Am", "F"] * 2
    two_five_one = ["Dm7", "G7", "Cmaj7", "Cmaj7", "Em7", "A7", "Dm7", "G7"]
    minor = ["Am", "Dm", "E7", "Am"] * 2
    sus = ["Dsus4", "D", "Asus2", "A", "Gsus4", "G", "Dsus2", "D"]
    chorale = [["C3", "E4", "G4", "C5"], ["E3", "C4", "G4", "C5"], ["F3", "C4", "A4", "C5"],
               ["G2", "D4", "G4", "B4"], ["A2", "E4", "A4", "C5"], ["C3", "G3", "E4", "C5"],
               ["G2", "D4", "F4", "B4"], ["C3", "E4", "G4", "C5"]]
    chorale_names = ["C", "C", "F", "G", "Am", "C", "G7", "C"]
    pieces = [
        chord_piece("pop-piano", "chords", 0, 100, pop, 2),
        chord_piece("pop-strummed", "chords", 25, 120, pop, 2, strum=0.02),
        chord_piece("ii-V-I-epiano", "chords", 4, 90, two_five_one, 2),
        chord_piece("minor-strings", "chords", 48, 70, minor, 2),
        chord_piece("chorale-organ", "chords", 19, 80, chorale_names, 2, voicing=chorale),
        chord_piece("sus-guitar", "chords", 25, 110, sus, 2, strum=0.025),
        chord_piece("pop-organ", "chords", 16, 150, pop, 2),
        chord_piece("minor-piano", "chords", 0, 130, minor, 1),
    ]
    tune = [("C5", 1), ("D5", 1), ("E5", 1), ("C5", 1), ("E5", 0.5), ("E5", 0.5), ("F5", 1),
            ("G5", 2), ("A5", 0.5), ("G5", 0.5), ("F5", 0.5), ("E5", 0.5), ("D5", 1),
            ("C5", 1), (None, 1), ("G4", 0.5), ("G4", 0.5), ("C5", 2)]
    low_tune = [("G3", 1), ("A3", 0.5), ("B3", 0.5), ("C4", 1), ("D4", 1), ("E4", 0.5),
                ("E4", 0.5), ("D4", 1), ("C4", 2), (None, 1), ("B3", 1), ("C4", 1)]
    pieces += [
        melody_piece("melody-flute", "melodies", 73, 100, tune, legato=True),
        melody_piece("melody-violin", "melodies", 40, 80, tune, legato=True),
        melody_piece("melody-clarinet", "melodies", 71, 120, low_tune, legato=False),
        melody_piece("melody-trumpet", "melodies", 56, 140, tune, legato=False),
        melody_piece("melody-choir", "melodies", 52, 70, low_tune, legato=True),
        melody_over_chords("melody-over-chords", 90),
    ]
    return pieces


def sustained_pieces():
    """Chords in the families above that the set of all_pieces() plays little: common tones held
    over or struck again on sustained patches, chords held three or four beats, slow attacks,
    strummed sevenths, other keys and tempi. Scored apart ("sustained chords")."""
    dominants = ["E7", "A7", "D7", "G7", "C7", "F7", "Bb7", "Eb7"]
    reed = ["Bb", "Gm", "Eb", "F7", "Bb", "Dm", "Eb", "F"]
    strings = ["D", "Bm", "G", "A", "F#m", "Bm", "Em7", "A7"]
    strings_voicing = [["D3", "F#4", "A4", "D5"], ["B2", "F#4", "B4", "D5"],
                       ["G2", "G4", "B4", "D5"], ["A2", "E4", "A4", "C#5"],
                       ["F#2", "F#4", "A4", "C#5"], ["B2", "F#4", "B4", "D5"],
                       ["E3", "G4", "B4", "D5"], ["A2", "G4", "C#5", "E5"]]
    epiano = ["Fmaj7", "Dm7", "Bbmaj7", "C7", "Am7", "Dm7", "Gm7", "C7"]
    epiano_voicing = [["F2", "E4", "A4", "C5"], ["D3", "F4", "A4", "C5"],
                      ["Bb2", "D4", "F4", "A4"], ["C3", "E4", "G4", "Bb4"],
                      ["A2", "E4", "G4", "C5"], ["D3", "F4", "A4", "C5"],
                      ["G2", "F4", "Bb4", "D5"], ["C3", "E4", "G4", "Bb4"]]
    piano = ["E", "C#m", "A", "B7", "G#m", "C#m", "F#m7", "B7"]
    piano_voicing = [["E3", "B3", "E4", "G#4"], ["C#3", "C#4", "E4", "G#4"],
                     ["A2", "C#4", "E4", "A4"], ["B2", "D#4", "F#4", "A4"],
                     ["G#2", "D#4", "G#4", "B4"], ["C#3", "E4", "G#4", "C#5"],
                     ["F#2", "E4", "A4", "C#5"], ["B2", "D#4", "F#4", "A4"]]
    comp = ["Am7", "D7", "Gmaj7", "Cmaj7", "F#m7b5", "B7", "Em7", "Em7"]
    blues = ["F7", "Bb7", "F7", "F7", "Bb7", "Bb7", "F7", "C7"]
    cadence = ["D", "G", "A", "D", "Bm", "Em", "A7", "D"]
    flats = ["Ab", "Fm", "Db", "Eb7", "Ab", "Cm", "Db", "Eb"]
    family = "sustained chords"
    return [
        chord_piece("comp-nylon", family, 24, 112, comp, 2, strum=0.02),
        chord_piece("blues-jazz-guitar", family, 26, 88, blues, 2, strum=0.025),
        chord_piece("held-drawbar", family, 16, 120, flats, 3),
        chord_piece("held-strings", family, 48, 96, cadence, 3),
        chord_piece("held-epiano", family, 4, 108, flats, 3),
        chord_piece("slow-synth-strings", family, 50, 72, cadence, 4),
        chord_piece("held-piano-sevenths", family, 0, 92, comp, 3),
        chord_piece("held-church-organ", family, 19, 69, cadence, 3),
        chord_piece("dominants-strummed", family, 25, 100, dominants, 2, strum=0.03),
        chord_piece("held-reed-organ", family, 20, 84, reed, 3),
        voiced_piece("slow-strings", family, 49, 60, strings, 2, strings_voicing),
        voiced_piece("tied-epiano", family, 5, 76, epiano, 3, epiano_voicing),
        voiced_piece("tied-piano", family, 0, 88, piano, 3, piano_voicing),
    ]


# --- scoring ---

def timeline(binary, wave, *options):
    out = subprocess.run([binary, "--timeline", "--json", *options, wave], check=True,
                         capture_output=True, text=True, stdin=subprocess.DEVNULL).stdout
    return json.loads(out)[0]["timeline"]


def chord_at(chords, t):
    for segment in chords:
        if segment["start"] <= t < segment["end"]:
            return segment
    return None


def truth_at(piece, t):
    for start, end, name in piece.chords:
        if start <= t < end:
            return name
    return None


def chord_scores(piece, found):
    """(seconds scored, seconds exact, seconds right reduced, true changes, found changes)."""
    changes = [start for start, _, _ in piece.chords[1:]] + [piece.chords[0][0]]
    scored = exact = majmin = 0
    t = 0.0
    end = found["duration"]
    while t < end:
        if all(abs(t - c) > 0.1 for c in changes):
            truth = truth_at(piece, t)
            segment = chord_at(found["chords"], t)
            got = None
            if segment and segment["chord"] is not None:
                got = frozenset(NAMES[p] for p in segment["pitch_classes"])
                got_name = segment["chord"]
            scored += 1
            truth_set = chord_set(truth)
            if truth_set == got:
                exact += 1
            if (truth is None and got is None) or (
                    truth is not None and got is not None and reduced(truth) == reduced(got_name)):
                majmin += 1
        t += 0.01
    # The truth, as truth_at reads it, has no chord before the first and after the last, as
    # the found segments do: their changes from and to silence count on both sides.
    written = [None] + [name for _, _, name in piece.chords] + [None]
    true_changes = sum(1 for a, b in zip(written, written[1:]) if a != b)
    # No chord to no chord is no change, whatever else sounds through them.
    found_changes = sum(1 for a, b in zip(found["chords"], found["chords"][1:])
                        if a["chord"] != b["chord"] or (a["chord"] is not None
                                                        and a["pitch_classes"] != b["pitch_classes"]))
    return scored * 0.01, exact * 0.01, majmin * 0.01, true_changes, found_changes


def sounding_notes(piece, soundfont, below=None):
    """(onset, midi) of each played note at the pitch its patch sounds: BELOW semitones under
    its key when given, else as SOUNDS_BELOW has it."""
    if below is None:
        below = SOUNDS_BELOW.get(piece.program, {}).get(soundfont, 0)
    return sorted((start, midi - below) for start, _, midi, _ in piece.notes)


def onset_scores(piece, found, soundfont, below=None):
    """(true notes, found notes, matched): onsets within 50 ms, pitch within 50 cents, one to
    one by a largest matching (augmenting paths), so that no order of the found notes costs a
    match. BELOW as for sounding_notes()."""
    truth = sounding_notes(piece, soundfont, below)
    near = []
    for n in found["notes"]:
        pitch = n["midi"] + n["cents"] / 100
        near.append([i for i, (start, midi) in enumerate(truth)
                     if abs(pitch - midi) <= 0.5 and abs(n["onset"] - start) <= 0.05])
    owner = [None] * len(truth)

    def augment(f, seen):
        for i in near[f]:
            if i in seen:
                continue
            seen.add(i)
            if owner[i] is None or augment(owner[i], seen):
                owner[i] = f
                return True
        return False

    matched = sum(1 for f in range(len(near)) if augment(f, set()))
    return len(truth), len(found["notes"]), matched


def f_measure(true_count, found_count, matched):
    if true_count + found_count == 0:
        return 1.0
    return 2.0 * matched / (true_count + found_count)


def tally(sums, piece, found, soundfont, below=None):
    """Adds the piece's chord_scores() and onset_scores() to SUMS, a list of their eight sums
    (new_sums()), to be pooled over pieces by time and by count. BELOW as for
    sounding_notes()."""
    scores = chord_scores(piece, found) + onset_scores(piece, found, soundfont, below)
    for i, v in enumerate(scores):
        sums[i] += v


def new_sums():
    return [0.0, 0.0, 0.0, 0, 0, 0, 0, 0]


def figures(sums):
    """(exact share, major/minor share, found changes per true change or nan where none,
    onset F-measure) of tally()'s pooled sums."""
    scored, exact, majmin, true_changes, found_changes, true_notes, found_notes, matched = sums
    ratio = found_changes / true_changes if true_changes else float("nan")
    return exact / scored, majmin / scored, ratio, f_measure(true_notes, found_notes, matched)


def family_group(piece):
    """The pooled group a piece also counts in: all melodies or all polyphonic pieces; the
    sustained chords only in their own, so that the set's figures stay comparable."""
    if piece.family == "sustained chords":
        return piece.family
    return "all melodies" if piece.family == "melodies" else "all polyphonic"
