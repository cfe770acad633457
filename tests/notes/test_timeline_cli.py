"""spectrel-notes --timeline run as users run it: tones made by sox, a pipe, a file that fails
midway, chords that change on a beat or are held under a melody, the lab file read back, the
MIDI file read back with mido, the picture shown in a window under Xvfb and in tmux, the
options it refuses."""

import csv
import io
import json
import math
import os
import pathlib
import shlex
import struct
import subprocess
import sys
import tempfile
import time
import unittest

import mido

for area in ("support", "terminal"):
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", area))
import e2e  # noqa: E402
import pieces  # noqa: E402
from test_terminal import Tmux, wait_for  # noqa: E402

PROGRAM = None
TMP = None
TIMEOUT = 60
# The melody's onsets (seconds) and notes: sox plucks, the last one held to the end.
MELODY = [(0.5, "C4"), (1.0, "E4"), (1.5, "G4"), (2.0, "C5")]
# Sines after 0.3 s of silence: (file, Hz, sox's effects). The bent one rises 40 cents from
# 0.55 s on, so that a reading of more than its first 0.2 s is sharp.
TONES = [("low.wav", 65.4, ["gain", "-6"]), ("a4.wav", 440, ["gain", "-6"]),
         ("high.wav", 3000, ["gain", "-6"]),
         ("bent.wav", 440, ["gain", "-12", "bend", "0.25,40,0.2"])]
# Plucked chords, root in the bass: C from 0.5 s, F exactly on the beat at 1.5 s (120 a
# minute). And a C chord struck at 0 and left to fade 9 dB under a plucked melody from 0.5 s
# on, where its notes drop under the melody's: the harmony is still C.
CHORDS = [("C", 1.0, "pl C3 pl E3 pl G3 pl C4"), ("F", 1.5, "pl F2 pl F3 pl A3 pl C4")]
LINE = ["E5", "G5", "C6", "G5", "E5", "C6"]
# Sawtooth chords, sustained, each cut 50 ms before the next: Em7 from 0.5 s, Am7 at 2.0 s,
# their common tone G4 struck again without rising over its own level; and F from 0.5 s, G7 at
# 2.5 s, each rising over 0.6 s, their common tone F3 coming back as slowly; and Em7 short of
# its fifth, which fits Em7b5 as well.
SUSTAINED = {"common.wav": [("Em7", 0.01, 1.5, "saw E3 saw D4 saw G4 saw B4"),
                            ("Am7", 0.01, 1.5, "saw A2 saw E4 saw G4 saw C5")],
             "slow.wav": [("F", 0.6, 2, "saw F2 saw F3 saw A3 saw C4"),
                          ("G7", 0.6, 2, "saw G2 saw F3 saw B3 saw D4")],
             "nofifth.wav": [("Em7", 0.01, 2, "saw E3 saw D4 saw E4 saw G4")]}
# Sawtooth notes (start, end, note) tied over from chord to chord: Cmaj7 from 0.3 s, Em7 at
# 1.8 s, Am7 at 3.3 s; G4 sounds through all three, under the bass's partials.
TIED = [(0.3, 1.78, "C3"), (0.3, 1.78, "E4"), (0.3, 3.28, "B4"), (0.3, 4.78, "G4"),
        (1.8, 3.28, "E3"), (1.8, 3.28, "D4"), (3.3, 4.78, "A2"), (3.3, 4.78, "E4"),
        (3.3, 4.78, "C5")]
STRUM = "pl C3 pl E3 pl G3 pl C4"
# Two plucked chords from 0.5 and 1.5 s over a D4 sine: struck again with the second after
# fading to half (its onsets), or held through both at one level (one note).
COMMON_TONE = [("restruck.wav", [0.5, 1.5]), ("held-through.wav", [0.5])]
VIBRATO_WAVES = ["sine", "sawtooth"]
# A sawtooth E4 from 0.3 s, played again legato at 1.33 s (the old one fading out over 60 ms
# as the new one fades in, 40 ms of them together: its partials dip 6 dB), or held through.
REPEATED = [("legato-repeat.wav", [0.3, 1.33]), ("legato-held.wav", [0.3])]
# Chords of sines from 0.5 s, each note's partials' amplitudes listed: whether A4, A2's 4th
# partial, is a note of its own. Struck with the chord, louder than A2 or far over the 4th
# partial of the chord's other notes, it is; a partial of the instrument's own timbre is not,
# in every note (a brass section's) or alone.
PLAIN = [1, 1, 0.5, 0.3]
SOFT = [1, 0.3, 0.2, 0.15]
BRIGHT = [1, 0.6, 0.5, 2.5]
DOUBLINGS = [("doubled.wav", [("A2", PLAIN), ("C4", PLAIN), ("E4", PLAIN), ("A4", [2, 1])], True),
             ("doubled-soft.wav", [("A2", SOFT), ("C4", SOFT), ("E4", SOFT), ("A4", [1, 0.3])],
              True),
             ("undoubled.wav", [("A2", PLAIN), ("C4", PLAIN), ("E4", PLAIN)], False),
             ("bright.wav", [("A2", BRIGHT), ("C4", BRIGHT), ("E4", BRIGHT)], False),
             ("bright-alone.wav", [("A2", BRIGHT)], False)]


def run(args, stdin=subprocess.DEVNULL):
    return subprocess.run([PROGRAM, *map(str, args)], env=e2e.clean_env(), stdin=stdin,
                          capture_output=True, timeout=TIMEOUT, cwd=TMP)


def sox(*args):
    subprocess.run(["sox", "-D", *map(str, args)], check=True, capture_output=True)


def hz_of(name):
    return 440 * 2 ** ((pieces.note(name) - 69) / 12)


def sine_chord(path, notes, tone):
    """NOTES (name, partials' amplitudes) as sines for 2 s, faded out."""
    partials = [(n * hz_of(name), a) for name, amplitudes in notes
                for n, a in enumerate(amplitudes, 1)]
    sox(*tone, path, "synth", "2", *[w for hz, _ in partials for w in ("sine", f"{hz:.3f}")],
        "remix", ",".join(f"{i + 1}v{a}" for i, (_, a) in enumerate(partials)), "norm", "-3",
        "fade", "0", "2", "0.3")


def make_fixtures(folder):
    parts = []
    sox("-n", "-r", "44100", "-b", "16", "-c", "1", folder / "lead.wav", "trim", "0", "0.5")
    parts.append(folder / "lead.wav")
    for i, (_, name) in enumerate(MELODY):
        length = "0.5" if i + 1 < len(MELODY) else "1.5"
        part = folder / f"note{i}.wav"
        sox("-n", "-r", "44100", "-b", "16", "-c", "1", part, "synth", length, "pluck", name)
        parts.append(part)
    sox(*parts, folder / "melody.flac")
    data = bytearray((folder / "melody.flac").read_bytes())
    for i in range(len(data) // 2, len(data) // 2 + 3000):
        data[i] = 0xFF
    (folder / "damaged.flac").write_bytes(bytes(data))
    sox("-n", "-r", "22050", "-b", "16", "-c", "1", folder / "silence.wav", "trim", "0", "2")
    tone = ["-n", "-r", "44100", "-b", "16", "-c", "1"]
    parts = [folder / "lead.wav"]
    for name, length, notes in CHORDS:
        sox(*tone, folder / f"{name}.wav", "synth", length, *notes.split(), "remix", "-",
            "norm", "-3")
        parts.append(folder / f"{name}.wav")
    sox(*parts, folder / "change.wav")
    for file, chords in SUSTAINED.items():
        parts = [folder / "lead.wav"]
        for name, attack, length, notes in chords:
            sox(*tone, folder / f"{name}.wav", "synth", length, *notes.split(), "remix", "-",
                "norm", "-3", "fade", "t", attack, length, "0.05")
            parts.append(folder / f"{name}.wav")
        sox(*parts, folder / file)
    tied = []
    for i, (start, end, name) in enumerate(TIED):
        tied += ["-v", "0.2", folder / f"tied{i}.wav"]
        sox(*tone, tied[-1], "synth", end - start, "saw", name, "norm", "-6", "fade", "t",
            "0.01", end - start, "0.05", "pad", start)
    sox("-m", *tied, folder / "tied.wav", "norm", "-3")
    line = [folder / "lead.wav"]
    for i, name in enumerate(LINE):
        sox(*tone, folder / f"line{i}.wav", "synth", "0.5", "pl", name, "norm", "-3")
        line.append(folder / f"line{i}.wav")
    sox(*line, folder / "line.wav")
    sox(*tone, folder / "held.wav", "synth", "3.5", "pl", "C3", "pl", "G3", "pl", "E4", "remix",
        "-", "norm", "-3", "gain", "-9")
    sox("-m", folder / "held.wav", folder / "line.wav", folder / "under.wav")
    sox(*tone, folder / "lead03.wav", "trim", "0", "0.3")
    for i, notes in enumerate(["pl F3 pl A3 pl C4", "pl E3 pl G#3 pl B3"]):
        sox(*tone, folder / f"plucked{i}.wav", "synth", "1", *notes.split(), "remix", "-",
            "norm", "-3")
    sox(*tone, folder / "fading.wav", "synth", "2", "sine", "D4", "gain", "-9", "fade", "t",
        "0", "2", "2", "trim", "0", "1")
    sox(*tone, folder / "d4.wav", "synth", "1", "sine", "D4", "gain", "-9")
    sox(folder / "fading.wav", folder / "d4.wav", folder / "restrike.wav")
    sox(*tone, folder / "steady.wav", "synth", "2", "sine", "D4", "gain", "-9")
    sox(folder / "plucked0.wav", folder / "plucked1.wav", folder / "plucked.wav")
    for name, common in [("restruck.wav", "restrike.wav"), ("held-through.wav", "steady.wav")]:
        sox("-m", folder / "plucked.wav", folder / common, folder / "mixed.wav")
        sox(folder / "lead.wav", folder / "mixed.wav", folder / name)
    for name, notes, _ in DOUBLINGS:
        sine_chord(folder / "sines.wav", notes, tone)
        sox(folder / "lead.wav", folder / "sines.wav", folder / name)
    # A voice's vibrato: 30 cents either side of A3, 5 times a second.
    vibrato = ["0.05,30,0.05"] + [f"0,{-60 if i % 2 == 0 else 60},0.1" for i in range(20)]
    for wave in VIBRATO_WAVES:
        sox(*tone, folder / "voice.wav", "synth", "2.5", wave, "220", "gain", "-12", "bend",
            *vibrato)
        sox(folder / "lead03.wav", folder / "voice.wav", folder / f"vibrato-{wave}.wav")
    # Four strings plucked 30 ms apart.
    sox(*tone, folder / "strings.wav", "synth", "2", *STRUM.split(), "delay",
        *[str(0.03 * i) for i in range(4)], "remix", "-", "norm", "-3")
    sox(folder / "lead03.wav", folder / "strings.wav", folder / "strum.wav")
    saw = ["sawtooth", "E4", "0"]
    sox(*tone, folder / "first.wav", "synth", "1.06", *saw, "gain", "-12", "fade", "t", "0",
        "1.06", "0.06")
    sox(*tone, folder / "again.wav", "synth", "1", *saw, "50", "gain", "-12", "fade", "t",
        "0.06", "pad", "1.03")
    sox("-m", folder / "first.wav", folder / "again.wav", folder / "repeat.wav")
    sox(*tone, folder / "through.wav", "synth", "2.03", *saw, "gain", "-12")
    for (name, _), wave in zip(REPEATED, ["repeat.wav", "through.wav"]):
        sox(folder / "lead03.wav", folder / wave, folder / name)
    for name, hz, effects in TONES:
        sox(*tone, folder / "tone.wav", "synth", "1.5", "sine", hz, *effects)
        sox(folder / "lead03.wav", folder / "tone.wav", folder / name)


def sine_db(wave, start, length):
    """The level of a sine (its peak against full scale) from sox's RMS over a stretch."""
    out = subprocess.run(["sox", wave, "-n", "trim", str(start), str(length), "stat"],
                         capture_output=True, text=True, check=True).stderr
    rms = float(next(line.split()[-1] for line in out.splitlines()
                     if line.startswith("RMS     amp")))
    return 20 * math.log10(rms * math.sqrt(2))


def timeline_of(result):
    assert result.returncode == 0, result.stderr
    return json.loads(result.stdout)[0]["timeline"]


class Timeline(unittest.TestCase):
    def test_onsets_within_30_ms_and_the_held_note_to_the_end(self):
        found = timeline_of(run(["--timeline", "--json", "melody.flac"]))
        self.assertEqual([n["note"] for n in found["notes"]], [n for _, n in MELODY])
        for note, (onset, _) in zip(found["notes"], MELODY):
            self.assertAlmostEqual(note["onset"], onset, delta=0.03)
        self.assertAlmostEqual(found["notes"][-1]["offset"], found["duration"], delta=0.001)
        self.assertAlmostEqual(found["duration"], 3.5, delta=0.001)
        # Contiguous from 0 to the end; a melody is no chord.
        chords = found["chords"]
        self.assertEqual(chords[0]["start"], 0)
        self.assertEqual(chords[-1]["end"], found["duration"])
        for a, b in zip(chords, chords[1:]):
            self.assertEqual(a["end"], b["start"])
        self.assertTrue(all(c["chord"] is None for c in chords))

    def test_hz_cents_and_db_are_the_first_fifth_of_a_second(self):
        for name, hz, _ in TONES:
            with self.subTest(tone=name):
                notes = timeline_of(run(["--timeline", "--json", name]))["notes"]
                self.assertEqual(len(notes), 1)
                note = notes[0]
                # Within 0.05 cents of the sine from 65 Hz up.
                self.assertLess(abs(1200 * math.log2(note["hz"] / hz)), 0.05)
                tempered = 440 * 2 ** ((note["midi"] - 69) / 12)
                self.assertAlmostEqual(note["cents"], 1200 * math.log2(hz / tempered), delta=0.1)
                self.assertAlmostEqual(note["db"], sine_db(TMP / name, note["onset"], 0.2),
                                       delta=0.3)

    def test_chords_change_on_the_beat_and_hold_under_a_melody(self):
        # (file, segments, how far off a boundary may be): a slow attack's onset is found
        # within its rise.
        cases = [("change.wav", [(0, 0.5, None), (0.5, 1.5, "C"), (1.5, 3.0, "F")], 0.03),
                 ("under.wav", [(0, 3.5, "C")], 0.03),
                 ("common.wav", [(0, 0.5, None), (0.5, 2.0, "Em7"), (2.0, 3.5, "Am7")], 0.03),
                 ("slow.wav", [(0, 0.5, None), (0.5, 2.5, "F"), (2.5, 4.5, "G7")], 0.1),
                 ("nofifth.wav", [(0, 0.5, None), (0.5, 2.5, "Em7")], 0.03),
                 ("tied.wav", [(0, 0.3, None), (0.3, 1.8, "Cmaj7"), (1.8, 3.3, "Em7"),
                               (3.3, 4.8, "Am7")], 0.03)]
        for name, expected, delta in cases:
            with self.subTest(file=name):
                chords = timeline_of(run(["--timeline", "--json", name]))["chords"]
                self.assertEqual([c["chord"] for c in chords], [c for _, _, c in expected])
                for segment, (start, end, _) in zip(chords, expected):
                    self.assertAlmostEqual(segment["start"], start, delta=delta)
                    self.assertAlmostEqual(segment["end"], end, delta=delta)

    def test_a_melody_note_on_a_partial_of_the_held_chord_is_found(self):
        # E5 is E4's octave, G5 a partial of C3 and G3: the blocks read them as the chord's
        # partials, but they rise while the chord's notes do not.
        notes = timeline_of(run(["--timeline", "--json", "under.wav"]))["notes"]
        line = [(n["note"], n["onset"]) for n in notes if n["onset"] > 0.3]
        self.assertEqual([name for name, _ in line], LINE)
        for (_, onset), expected in zip(line, [0.5 + 0.5 * i for i in range(len(LINE))]):
            self.assertAlmostEqual(onset, expected, delta=0.03)

    def test_a_common_tone_struck_again_with_the_next_chord_is_a_new_note(self):
        # Back from half its level to its first, under the 6 dB a lone strike rises by.
        for name, onsets in COMMON_TONE:
            with self.subTest(file=name):
                notes = timeline_of(run(["--timeline", "--json", name]))["notes"]
                found = [n["onset"] for n in notes if n["note"] == "D4"]
                self.assertEqual(len(found), len(onsets), found)
                for onset, expected in zip(found, onsets):
                    self.assertAlmostEqual(onset, expected, delta=0.03)

    def test_a_note_struck_on_a_partial_of_the_chords_bass_is_its_own(self):
        for name, notes, doubled in DOUBLINGS:
            with self.subTest(file=name):
                found = timeline_of(run(["--timeline", "--json", name]))["notes"]
                self.assertEqual([n["note"] for n in found], [n for n, _ in notes])
                self.assertEqual("A4" in [n for n, _ in notes], doubled)
                for note in found:
                    self.assertAlmostEqual(note["onset"], 0.5, delta=0.03)

    def test_a_strum_is_one_onset_but_each_string_starts_its_own_note(self):
        notes = timeline_of(run(["--timeline", "--json", "strum.wav"]))["notes"]
        by_note = {n["note"]: n["onset"] for n in notes}
        self.assertEqual(sorted(by_note), sorted(STRUM.split()[1::2]))
        self.assertAlmostEqual(by_note["C3"], 0.3, delta=0.03)
        # The last string, 90 ms after the first, starts later than the onset found for all.
        self.assertGreater(by_note["C4"] - by_note["C3"], 0.04)
        self.assertLessEqual(by_note["C4"], 0.3 + 0.09 + 0.03)

    def test_a_held_voice_with_vibrato_is_one_note(self):
        # Its pitch swings into the next semitone's bins: that is no note of its own.
        for wave in VIBRATO_WAVES:
            with self.subTest(wave=wave):
                notes = timeline_of(run(["--timeline", "--json", f"vibrato-{wave}.wav"]))["notes"]
                self.assertEqual([n["note"] for n in notes], ["A3"])

    def test_a_note_played_again_legato_is_a_new_note(self):
        # Its level barely dips, and no other bin rises: the flux sees no onset there.
        for name, onsets in REPEATED:
            with self.subTest(file=name):
                notes = timeline_of(run(["--timeline", "--json", name]))["notes"]
                self.assertEqual([n["note"] for n in notes], ["E4"] * len(onsets))
                for note, expected in zip(notes, onsets):
                    self.assertAlmostEqual(note["onset"], expected, delta=0.03)

    def test_a_pipe_reads_as_the_file(self):
        with open(TMP / "melody.flac", "rb") as stream:
            piped = run(["--timeline", "--events", "-"], stdin=stream)
        from_file = run(["--timeline", "--events", "melody.flac"])
        self.assertEqual(piped.returncode, 0, piped.stderr)
        self.assertEqual(piped.stdout.split(b"\n")[1:], from_file.stdout.split(b"\n")[1:])

    def test_at_and_to_bound_the_timeline(self):
        found = run(["--timeline", "--json", "--at", "0.9", "--to", "2.1", "melody.flac"])
        document = json.loads(found.stdout)[0]
        self.assertEqual(document["start"], 0.9)
        self.assertNotIn("peaks", document)
        self.assertAlmostEqual(document["timeline"]["duration"], 1.2, delta=0.001)
        # The note sounding at --at starts there.
        notes = document["timeline"]["notes"]
        self.assertEqual([n["note"] for n in notes], ["C4", "E4", "G4", "C5"])
        self.assertEqual(notes[0]["onset"], 0.9)
        self.assertEqual(notes[-1]["offset"], 2.1)

    def test_silence_has_no_notes_and_no_chord(self):
        found = timeline_of(run(["--timeline", "--json", "silence.wav"]))
        self.assertEqual(found["notes"], [])
        self.assertEqual(found["chords"],
                         [{"start": 0, "end": 2, "chord": None, "bass": None,
                           "pitch_classes": []}])

    def test_a_file_that_fails_midway_keeps_what_came_before(self):
        table = run(["--timeline", "--events", "damaged.flac"])
        self.assertEqual(table.returncode, 2)
        self.assertIn(b"damaged.flac: ", table.stderr)
        self.assertIn(b"C4", table.stdout)
        document = json.loads(run(["--timeline", "--json", "damaged.flac"]).stdout)[0]
        self.assertTrue(document["error"])
        self.assertEqual(document["timeline"]["notes"][0]["note"], "C4")

    def test_csv_rows_are_the_json_notes(self):
        rows = list(csv.DictReader(io.StringIO(run(["--timeline", "--csv", "melody.flac"])
                                               .stdout.decode())))
        found = timeline_of(run(["--timeline", "--json", "melody.flac"]))
        self.assertEqual([(r["note"], float(r["onset"])) for r in rows],
                         [(n["note"], n["onset"]) for n in found["notes"]])
        self.assertEqual(list(rows[0]), "file onset offset note midi hz cents db".split())

    def test_lab_read_back(self):
        for name, labels in (("melody.flac", ["N"]), ("change.wav", ["N", "C:maj", "F:maj"])):
            with self.subTest(file=name):
                result = run(["--timeline", "--json", "--lab", "out.lab", name])
                chords = timeline_of(result)["chords"]
                lines = [line.split() for line in (TMP / "out.lab").read_text().splitlines()]
                self.assertEqual([(float(a), float(b)) for a, b, _ in lines],
                                 [(c["start"], c["end"]) for c in chords])
                self.assertEqual([label for _, _, label in lines], labels)

    def test_lab_and_midi_into_directories_made_for_them(self):
        result = run(["--timeline", "--lab", "made/lab/", "--midi", "made/midi/", "melody.flac"])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue((TMP / "made/lab/melody.lab").is_file())
        self.assertTrue((TMP / "made/midi/melody.mid").is_file())

    def test_midi_read_back_with_mido(self):
        result = run(["--timeline", "--json", "--midi", "out.mid", "melody.flac"])
        notes = timeline_of(result)["notes"]
        song = mido.MidiFile(TMP / "out.mid")
        self.assertEqual(song.ticks_per_beat, 480)
        self.assertEqual(len(song.tracks), 1)
        now, starts, ends, velocities = 0, [], [], []
        for message in song.tracks[0]:
            now += message.time
            if message.type == "set_tempo":
                self.assertEqual(message.tempo, 500000)
            if message.type == "note_on" and message.velocity > 0:
                self.assertEqual(message.channel, 0)
                starts.append((now, message.note))
                velocities.append(message.velocity)
            elif message.type in ("note_off", "note_on"):
                ends.append((now, message.note))
        # 960 ticks a second; the file's times are the JSON's to the tick.
        self.assertEqual([m for _, m in starts], [n["midi"] for n in notes])
        for (tick, _), n in zip(starts, notes):
            self.assertLessEqual(abs(tick - n["onset"] * 960), 1)
        for (tick, midi) in ends:
            offsets = [n["offset"] * 960 for n in notes if n["midi"] == midi]
            self.assertTrue(any(abs(tick - o) <= 1 for o in offsets))
        self.assertEqual(max(velocities), 127)

    def test_png_of_the_timeline_at_its_height(self):
        for args, height in ((["--png", "t.png"], 480), (["--png", "t.png", "--height", "300"], 300)):
            with self.subTest(args=args):
                result = run(["--timeline", *args, "melody.flac"])
                self.assertEqual(result.returncode, 0, result.stderr)
                header = (TMP / "t.png").read_bytes()[:26]
                self.assertEqual(header[:8], b"\x89PNG\r\n\x1a\n")
                self.assertEqual(struct.unpack(">II", header[16:24]), (640, height))
                self.assertEqual(header[24:26], b"\x04\x03")  # 4-bit, palette

    def test_show_under_xvfb_draws_the_png_under_the_status_line(self):
        plain = run(["--timeline", "--png", "plain.png", "change.wav"])
        self.assertEqual(plain.returncode, 0, plain.stderr)
        _, _, _, indices, palette = e2e.read_indexed_png((TMP / "plain.png").read_bytes())
        want = b"".join(palette[i] for i in indices)
        xvfb = e2e.start_xvfb(800, 600)
        self.addCleanup(xvfb.stop)
        process = subprocess.Popen([PROGRAM, "--timeline", "--show", "change.wav"], cwd=TMP,
                                   env=e2e.clean_env(display=xvfb.display),
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        self.addCleanup(lambda: process.poll() is None and process.kill())

        def running():
            return process.poll() is None or f"ended early: {process.communicate()}"

        window = xvfb.find_window(process.pid, running, title="change.wav  0.000 s - Spectrel")
        status = 640 * 3 * 10  # the status line's rows
        got = b""
        for _ in range(100):
            got = subprocess.run(["convert", "xwd:-", "-depth", "8", "rgb:-"],
                                 input=xvfb.screenshot(window) or b"",
                                 capture_output=True).stdout
            if got[status:] == want[status:]:
                break
            time.sleep(0.1)
        self.assertEqual(len(got), len(want), "a window of 640 x 480")
        self.assertEqual(got[status:], want[status:], "the picture below the status line")
        self.assertNotEqual(got[:status], want[:status], "the status line is drawn")
        process.stdin.write(b"k")
        process.stdin.flush()
        out, err = process.communicate(timeout=20)
        self.assertEqual(process.returncode, 0, err)
        self.assertRegex(out, rb"\n1\.500 +3\.000 +F ")

    def test_show_in_tmux_names_the_file_under_the_picture(self):
        pane = Tmux(f"cd {shlex.quote(str(TMP))} && env -u DISPLAY TERM=tmux-256color "
                    f"{shlex.quote(PROGRAM)} --timeline --show change.wav > /dev/null; sleep 600",
                    80, 24)
        self.addCleanup(pane.close)
        line = "change.wav  0.000 s"
        shown, rows = pane.rows_once_last_reads(line, 24, 20)
        self.assertTrue(shown, "\n".join(rows))
        self.assertTrue(rows[0].startswith(" " + line), "the status line")
        self.assertTrue(any(row.strip() for row in rows[1:23]), "the picture")
        pane.tmux("send-keys", "k")
        self.assertTrue(wait_for(lambda: pane.flag("alternate_on") == "0", 20))

    def test_expect_is_met_anywhere_in_the_timeline(self):
        for expected, status in (("C4,G4", 0), ("C", 0), ("D4", 1)):
            with self.subTest(expected=expected):
                result = run(["--timeline", "--expect", expected, "melody.flac"])
                self.assertEqual(result.returncode, status, result.stderr)

    def test_refused_options(self):
        cases = [
            (["--timeline", "--loudest"], b"--loudest"),
            (["--to", "2"], b"--to needs --timeline"),
            (["--lab", "x.lab"], b"--lab needs --timeline"),
            (["--midi", "x.mid"], b"--midi needs --timeline"),
            (["--timeline", "--at", "2", "--to", "1"], b"--to must be later than --at"),
            (["--timeline", "--hop", "0"], b"--hop"),
            (["--timeline", "--lab", "-", "--midi", "-"], b"standard output"),
            (["--timeline", "--height", "10"], b"--height"),
            (["--height", "300"], b"--height needs --timeline"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                result = run([*args, "melody.flac"])
                self.assertEqual(result.returncode, 2)
                self.assertIn(message, result.stderr)


def main():
    global PROGRAM, TMP
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    with tempfile.TemporaryDirectory() as folder:
        TMP = pathlib.Path(folder)
        make_fixtures(TMP)
        unittest.main()


if __name__ == "__main__":
    main()
