"""Held-out sources for the render benches, kept apart from the two soundfonts the methods are
fitted on: other soundfonts (--soundfont-file NAME=PATH) and sounds sox makes (plucked strings,
sawtooth, square and detuned sawtooth synths), whose truth is how they were made; and, on any
soundfont, instruments and pieces the benches' own tables do not hold (--other-instruments,
--other-pieces), whose truth is their MIDI.

A soundfont's patches may sound off their key (an organ's 16-foot rank an octave below): that is
measured here on each patch's own render of one held note, 0.3 s after its attack, as the lowest
spectral peak within 50 cents of one or two octaves below the key that reaches a tenth of the
strongest peak (the analyser's default level); none, and the patch sounds at its key (a weak
fundamental under a strong octave is a guitar's, not a patch an octave up). Notes are scored at
the pitch the patch sounds.

Left out: espeak-ng voices. Its pitch is no note: a held "aaah" glides from 106 to 78 Hz (over
five semitones) within a second, and asked for 220 Hz it sounds 175 falling to 149 Hz; there is
no truth to score a note against, and no musician plays it as an instrument."""

import hashlib
import os
import subprocess
import sys
import wave

import numpy

for folder in ("notes", "support"):
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                    folder))
import fluid  # noqa: E402
import pieces  # noqa: E402
import renders  # noqa: E402

HELD_OUT_SOUNDFONTS = {
    "MuseScore": ("/usr/share/sounds/sf3/MuseScore_General_Lite.sf3",
                  "musescore-general-soundfont-small"),
    "GMbank": ("/usr/share/sounds/sf2/sf_GMbank.sf2", "csound-soundfont"),
}

# name: sox synth type, lowest and highest single note, the C the chords start from, detune of
# a second voice in cents (0: one voice).
SYNTHS = {
    "pluck": ("pluck", 40, 84, 48, 0),
    "saw": ("sawtooth", 28, 96, 60, 0),
    "square": ("square", 36, 96, 60, 0),
    "detuned": ("sawtooth", 28, 96, 60, 8),
}
# General MIDI patches renders.INSTRUMENTS leaves out, as in its table (no shifts: measured;
# the drawbar organ from A2, since its 32-foot rank in some soundfonts sounds two octaves down).
OTHER_INSTRUMENTS = {
    "harpsichord": (6, 29, 89, 60), "vibraphone": (11, 53, 89, 60), "marimba": (12, 45, 96, 60),
    "drawbar": (16, 45, 96, 60), "accordion": (21, 41, 89, 60), "eguitar": (27, 40, 86, 48),
    "pizzicato": (45, 28, 96, 60), "harp": (46, 24, 103, 48), "choir": (52, 48, 79, 60),
    "horn": (60, 41, 77, 48), "sax": (65, 49, 81, 60), "oboe": (68, 58, 91, 60),
    "bassoon": (70, 34, 72, 48), "pad": (89, 36, 96, 60),
}
RATE = renders.RATE
PEAK_DB = -6  # each chord or note (sox norm), and each piece


def soundfont_file(text):
    """NAME=PATH, an argparse type; a missing held-out soundfont names its Debian package."""
    name, _, path = text.partition("=")
    if not name or not path:
        raise ValueError(f"{text}: not NAME=PATH")
    if not os.path.exists(path):
        packages = [p for f, p in HELD_OUT_SOUNDFONTS.values() if f == path]
        hint = f" (apt-get install {packages[0]})" if packages else ""
        raise SystemExit(f"{path}: no such soundfont{hint}")
    return name, path


def add_source_options(parser):
    """The benches' options for held-out sources: --soundfont-file, --synth and --held-out."""
    parser.add_argument("--soundfont-file", action="append", default=[], metavar="NAME=PATH",
                        type=soundfont_file, help="a held-out soundfont")
    parser.add_argument("--synth", action="append", default=[], choices=SYNTHS,
                        help="a held-out sox synth")
    parser.add_argument("--held-out", action="store_true",
                        help="the installed held-out soundfonts and every synth")


def held_out_soundfonts():
    """The installed held-out soundfonts as (name, path) pairs, or an exit naming a package."""
    return [soundfont_file(f"{name}={path}")
            for name, (path, _) in HELD_OUT_SOUNDFONTS.items()]


def peak_pitches(samples, start, floor=0.1):
    """The spectral peaks (fractional MIDI numbers) of a 32768-sample Hann block from START that
    reach FLOOR of the strongest."""
    block = samples[start:start + 32768]
    spectrum = numpy.abs(numpy.fft.rfft(block * numpy.hanning(len(block)), 4 * 32768))
    hz = numpy.arange(len(spectrum)) * RATE / (4 * 32768)
    inner = spectrum[1:-1]
    peaks = 1 + numpy.nonzero((inner > spectrum[:-2]) & (inner >= spectrum[2:]) &
                              (inner >= floor * spectrum.max()) & (hz[1:-1] > 16))[0]
    return 69 + 12 * numpy.log2(hz[peaks] / 440)


def read_wave(path):
    with wave.open(path) as w:
        data = numpy.frombuffer(w.readframes(w.getnframes()), dtype=numpy.int16)
        return data.reshape(-1, w.getnchannels()).mean(axis=1)


def sounds_below(cache, soundfont, program, key):
    """How many semitones below KEY a patch sounds, measured on its render (see above)."""
    wav, _ = renders.render(cache, soundfont, renders.midi_file(program, [(key,)]))
    pitches = peak_pitches(read_wave(wav), int(renders.READ_AFTER_ATTACK * RATE))
    for below in (24, 12):
        if any(abs(pitches - (key - below)) < 0.5):
            return below
    return 0


def measured_instruments(cache, name, soundfont, other=False):
    """renders.INSTRUMENTS (or OTHER_INSTRUMENTS) with the patches' shifts measured on
    SOUNDFONT, under the source's NAME."""
    table = OTHER_INSTRUMENTS if other else renders.INSTRUMENTS
    return {inst: (program, low, high, chord_c,
                   {name: sounds_below(cache, soundfont, program, chord_c)})
            for inst, (program, low, high, chord_c, *_) in table.items()}


def sox_tones(kind, midis, seconds, detune=0):
    """Samples of sox's synth playing the notes together for SECONDS (5 ms fade in, 50 ms
    out), at PEAK_DB."""
    tones = []
    for midi in midis:
        hz = 440 * 2 ** ((midi - 69) / 12)
        cents = (-detune, detune) if detune else (0,)
        tones += [arg for c in cents for arg in (kind, f"{hz * 2 ** (c / 1200):.4f}")]
    raw = subprocess.run(["sox", "-n", "-r", str(RATE), "-b", "16", "-e", "signed", "-t", "raw",
                          "-", "synth", f"{seconds}", *tones, "remix", "-", "norm", str(PEAK_DB),
                          "fade", "0.005", f"{seconds}", "0.05"],
                         check=True, capture_output=True, stdin=subprocess.DEVNULL).stdout
    return numpy.frombuffer(raw, dtype=numpy.int16)


def write_wave(path, samples):
    """To PATH, whole (fluid.written_whole)."""
    with fluid.written_whole(path) as part, wave.open(part, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(samples.astype(numpy.int16).tobytes())


def synth_render(cache, synth, events):
    """A renders.py source's render: each event (a tuple of notes) played by sox's synth for
    HOLD_SECONDS every EVENT_SECONDS; the WAV and its 8-bit copy, cached by content."""
    kind, _, _, _, detune = SYNTHS[synth]
    key = hashlib.sha1(repr((SYNTHS[synth], events)).encode()).hexdigest()[:16]
    wav = os.path.join(cache, f"sox-{key}.wav")
    if not os.path.exists(wav):
        os.makedirs(cache, exist_ok=True)
        step = int(renders.EVENT_SECONDS * RATE)
        samples = numpy.zeros(step * len(events), dtype=numpy.int16)
        for i, notes in enumerate(events):
            tone = sox_tones(kind, notes, renders.HOLD_SECONDS, detune)
            samples[i * step:i * step + len(tone)] = tone
        write_wave(wav, samples)
    return wav, renders.eight_bit_copy(wav)


def sounding_sources(cache, soundfonts, synths, other=False):
    """renders.run()'s sources: the soundfonts (name, path), their shifts measured, playing
    renders.INSTRUMENTS (or OTHER_INSTRUMENTS), and the synths by name."""
    sources = {name: renders.soundfont_source(path,
                                              measured_instruments(cache, name, path, other))
               for name, path in soundfonts}
    for name in synths:
        _, low, high, chord_c, _ = SYNTHS[name]
        sources[name] = ({name: (name, low, high, chord_c, {})}, synth_render)
    return sources


def piece_render(piece, synth, folder):
    """A timeline piece played by sox's synth: each note its own tone, mixed at its velocity,
    the whole at PEAK_DB; returns the wave's path, cached by the notes and the synth."""
    kind, _, _, _, detune = SYNTHS[synth]
    key = hashlib.sha1(repr((SYNTHS[synth], piece.notes)).encode()).hexdigest()[:12]
    path = os.path.join(folder, f"{piece.name}-{synth}-{key}.wav")
    if not os.path.exists(path):
        mix = numpy.zeros(int((piece.duration() + 0.5) * RATE))
        for start, end, midi, velocity in piece.notes:
            tone = sox_tones(kind, [midi], round(end - start, 3), detune)
            at = int(round(start * RATE))
            mix[at:at + len(tone)] += tone.astype(float) * (velocity / 127)
        write_wave(path, mix * (32767 * 10 ** (PEAK_DB / 20) / numpy.abs(mix).max()))
    return path


def other_pieces():
    """Timeline pieces the bench's own set does not hold: other patches, keys, metres, tempi,
    voicings and tunes, in the same families."""
    blues = ["A7", "A7", "D7", "A7", "E7", "D7", "A7", "E7"]
    bossa = ["Cmaj7", "Am7", "Dm7", "G7", "Em7", "A7", "Dm7", "G7"]
    waltz = ["F", "C7", "C7", "F", "Bb", "F", "C7", "F"]
    minor = ["Am", "Bm7b5", "E7", "Am", "Dm", "G", "Cmaj7", "E7"]
    hymn = ["G", "C", "D", "G", "Em", "Am", "D7", "G"]
    spread = [["G2", "D3", "B3", "G4"], ["C3", "G3", "E4", "C5"], ["D3", "A3", "F#4", "D5"],
              ["B2", "D4", "G4", "B4"], ["E3", "B3", "G4", "E5"], ["A2", "E3", "C4", "A4"],
              ["D3", "C4", "F#4", "A4"], ["G2", "B3", "D4", "G4"]]
    chosen = [
        pieces.chord_piece("x-blues-eguitar", "chords", 27, 96, blues, 2, strum=0.02),
        pieces.chord_piece("x-bossa-nylon", "chords", 24, 130, bossa, 2, strum=0.015),
        pieces.chord_piece("x-waltz-accordion", "chords", 21, 150, waltz, 3),
        pieces.chord_piece("x-minor-pad", "chords", 89, 75, minor, 4),
        pieces.chord_piece("x-arpeggio-harp", "chords", 46, 80, hymn, 2, strum=0.09),
        pieces.chord_piece("x-hymn-choir", "chords", 52, 66, hymn, 2, voicing=spread),
        pieces.chord_piece("x-hymn-drawbar", "chords", 16, 100, hymn, 1, voicing=spread),
    ]
    ode = [("B4", 1), ("B4", 1), ("C5", 1), ("D5", 1), ("D5", 1), ("C5", 1), ("B4", 1),
           ("A4", 1), ("G4", 1), ("G4", 1), ("A4", 1), ("B4", 1), ("B4", 1.5), ("A4", 0.5),
           ("A4", 2)]
    leaps = [("D4", 0.5), ("F#4", 0.5), ("A4", 0.5), ("D5", 0.5), ("C#5", 1), ("A4", 0.5),
             ("E4", 0.5), (None, 0.5), ("G4", 0.25), ("G4", 0.25), ("B4", 0.5), ("E5", 1),
             ("D5", 0.5), ("B4", 0.5), ("A4", 2)]
    low = [("D3", 1), ("F3", 1), ("A3", 1), ("G3", 0.5), ("F3", 0.5), ("E3", 1), ("C3", 1),
           ("D3", 2)]
    chosen += [
        pieces.melody_piece("x-melody-oboe", "melodies", 68, 90, ode, legato=True),
        pieces.melody_piece("x-melody-sax", "melodies", 65, 132, leaps, legato=False),
        pieces.melody_piece("x-melody-horn", "melodies", 60, 72, low, legato=True),
        pieces.melody_piece("x-melody-bassoon", "melodies", 70, 110, low, legato=False),
        pieces.melody_piece("x-melody-vibraphone", "melodies", 11, 120, leaps, legato=True),
    ]
    over = pieces.melody_over_chords("x-epiano-melody-over-chords", 120)
    over.program = 4
    return chosen + [over]
