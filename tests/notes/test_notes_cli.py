#!/usr/bin/env python3
"""spectrel-notes as a user runs it, on files made by sox and espeak-ng in a temporary folder.

Usage: test_notes_cli.py SPECTREL_NOTES RENDER_PPM [unittest options]
"""
import fcntl
import json
import math
import os
import pathlib
import shutil
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unicodedata
import unittest

for area in ("support", "terminal"):
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", area))
import e2e  # noqa: E402
import renders  # noqa: E402
from test_terminal import Tmux, wait_for  # noqa: E402

PROGRAM = RENDER_PPM = None
TIMEOUT = 60
TMP = None
TRY_HELP = "Try 'spectrel-notes --help' for more information.\n"

# The sounds: sox's command after "sox -n", or espeak-ng's text.
SOUNDS = {
    "a4.wav": "-r 44100 -b 16 -c 2 {} synth 1 sine 440",
    "chord.flac": "-r 48000 -b 24 -c 1 {} synth 1 sine 261.63 sine 329.63 sine 392 remix - norm -3",
    "bb4.ogg": "-r 44100 -c 1 {} synth 1 sine 466.16",
    "late_tone.wav": "-r 44100 -b 16 -c 1 {} synth 2 sine 440 pad 2 2",
    "silence.wav": "-r 11025 -b 16 -c 1 {} trim 0 1",
    # Plucked chords: the root doubled in the bass, and a first inversion.
    "bass_c.wav": "-r 44100 -b 16 -c 1 {} synth 2 pl C3 pl C4 pl E4 pl G4 remix - norm -3",
    "c_over_e.wav": "-r 44100 -b 16 -c 1 {} synth 2 pl E3 pl G3 pl C4 remix - norm -3",
    # A root and its tenth: plucked, the root's 3rd partial sounds the fifth; pure, nothing does.
    "c_tenth.wav": "-r 44100 -b 16 -c 1 {} synth 2 pl C3 pl E4 remix - norm -3",
    "c_tenth_sines.wav": "-r 44100 -b 16 -c 1 {} synth 2 sine C3 sine E4 remix - norm -3",
    # G0 (24.5 Hz) with its partials, and a rumble at 18 Hz under a plucked E5.
    # A0's partials 2 to 7 without their fundamental.
    "a0_partials.wav": "-r 44100 -b 16 -c 1 {} synth 2 sine 55 sine 82.5 sine 110 sine 137.5"
                       " sine 165 sine 192.5 remix - norm -3",
    "g0.wav": "-r 44100 -b 16 -c 1 {} synth 2 sine 24.5 sine 49 sine 73.5 sine 98 remix - norm -3",
    "rumble.wav": "-r 44100 -b 16 -c 1 {} synth 2 sine 18 pl E5 remix - norm -3",
    # Lone sines far under the music: mains hum under a plucked E chord, a D1 rumble under E7.
    "hum.wav": "-r 44100 -b 16 -c 1 {} synth 2 sine 60 pl E3 pl G#3 pl B3 remix - norm -3",
    "rumble_d1.wav": "-r 44100 -b 16 -c 1 {} synth 2 sine 36.7 sawtooth E7 remix - norm -3",
    # A body's resonance at G2 (98 Hz) under a B4 that is its 5th partial.
    "resonance.wav": "-r 44100 -b 16 -c 1 {} synth 2 sine 98 sawtooth B4 remix 1v0.2,2 norm -3",
    # An ensemble's F chord, A3 played by two voices 48 cents apart (214 and 220 Hz).
    "detuned.wav": "-r 44100 -b 16 -c 1 {} synth 2 sawtooth F3 sawtooth 214 sawtooth A3"
                   " sawtooth C4 remix - norm -3",
    # 8-bit unsigned mono at each analysis rate of spectrel's codes.
    "u8_1o.wav": "-r 11025 -b 8 -e unsigned -c 1 {} synth 1 sine 261.63 sine 440 remix - norm -1",
    "u8_2o.wav": "-r 22050 -b 8 -e unsigned -c 1 {} synth 1 sine 261.63 sine 440 remix - norm -1",
    "u8_4o.wav": "-r 44100 -b 8 -e unsigned -c 1 {} synth 1 sine 261.63 sine 440 remix - norm -1",
}


# Rendered instruments (renders.py: fluidsynth, reverb and chorus off): file: soundfont, General
# MIDI program, notes.
RENDERS = {
    # A guitar's E shape, its third G#3 at -11 dB under the root's E2, E3, E4 and their partials.
    "e_shape_nylon.wav": ("TimGM6mb", 24, (40, 47, 52, 56, 59, 64)),
    "e_shape_steel.wav": ("FluidR3", 25, (40, 47, 52, 56, 59, 64)),
    # A string ensemble's F chord: A3's detuned voices put its 5th partial beside E5.
    "strings_f.wav": ("FluidR3", 48, (53, 57, 60)),
    # A nylon guitar's C3 G3 E4, its E4 21 dB under its G3 and under the level.
    "open_c_nylon.wav": ("FluidR3", 24, (48, 55, 64)),
    # A string ensemble's A chord: A4 23 cents sharp of A3's 2nd partial, the 2nd of A3's
    # detuned voice.
    "strings_a.wav": ("TimGM6mb", 48, (57, 69, 73, 76)),
    # Strings' G1: no G0 under it.
    "strings_g1.wav": ("FluidR3", 48, (31,)),
    # The piano's A0, its fundamental no peak.
    "piano_a0.wav": ("FluidR3", 0, (21,)),
    # A piano Am, quiet.
    "piano_am.wav": ("TimGM6mb", 0, (57, 60, 64)),
    # A piano's Adim whose D#5 sounds 25 dB under A4, its partials all under the level.
    "piano_adim.wav": ("FluidR3", 0, (69, 72, 75)),
    # A piano's A7, released at 1.2 s: 3 s after its attack 39 dB under its start.
    "piano_a7.wav": ("TimGM6mb", 0, (105,)),
}


def make_renders(folder):
    for name, (soundfont, program, notes) in RENDERS.items():
        wav, _ = renders.render(str(folder / "renders"), renders.SOUNDFONTS[soundfont],
                                renders.midi_file(program, [notes]))
        os.replace(wav, folder / name)
    # The quiet Am at -26 dBFS in 8 bits with two dithers (-R: the same on every run).
    for n, dither in enumerate((["dither"], ["dither", "-s"])):
        subprocess.run(["sox", "-R", folder / "piano_am.wav", "-b", "8", "-e", "unsigned",
                        folder / f"piano_am_u8_{n}.wav", "norm", "-26", *dither],
                       check=True, capture_output=True)


def make_fixtures(folder):
    for name, effects in SOUNDS.items():
        args = effects.format(folder / name).split()
        # -D: no dither, so that silence is silence.
        subprocess.run(["sox", "-D", "-n", *args], check=True, capture_output=True)
    subprocess.run(["espeak-ng", "-w", str(folder / "speech.wav"), "the quick brown fox"],
                   check=True, capture_output=True)
    if shutil.which("fluidsynth") and all(map(os.path.exists, renders.SOUNDFONTS.values())):
        make_renders(folder)
    # spectrel's own kind of file: no header libsndfile knows, the tag, 4 bytes, 8-bit samples.
    raw = subprocess.run(["sox", "-n", "-r", "11025", "-b", "8", "-e", "unsigned", "-c", "1",
                          "-t", "raw", "-", "synth", "1", "sine", "440"],
                         check=True, capture_output=True).stdout
    (folder / "tagged.bin").write_bytes(b"spectrel sample bytes: data\0\0\0\0" + raw)
    (folder / "not_audio.txt").write_text("nothing to hear here\n")
    (folder / "a_folder").mkdir()
    os.mkfifo(folder / "never_opened.wav")


def run(args, env=None, stdin=subprocess.DEVNULL, timeout=TIMEOUT, **kwargs):
    return subprocess.run([PROGRAM, *map(str, args)], env=env or e2e.clean_env(), stdin=stdin,
                          capture_output=True, timeout=timeout, cwd=TMP, **kwargs)


def run_json(args, **kwargs):
    result = run(["--json", *args], **kwargs)
    return result, json.loads(result.stdout)


def fundamentals(document):
    return [peak["note"] for peak in document["peaks"] if peak["harmonic"] is None]


class Batch(unittest.TestCase):
    GOOD = ["a4.wav", "chord.flac", "speech.wav", "tagged.bin"]
    BAD = ["missing.wav", "not_audio.txt", "a_folder"]
    ORDER = ["a4.wav", "missing.wav", "chord.flac", "not_audio.txt", "speech.wav", "a_folder",
             "tagged.bin"]

    def test_bad_files_among_good_ones(self):
        for output in ([], ["--csv"], ["--flats", "-r", "native"]):
            with self.subTest(output=output):
                batch = run([*output, *self.ORDER])
                self.assertEqual(batch.returncode, 2)
                alone = [run([*output, name]) for name in self.GOOD]
                for result in alone:
                    self.assertEqual((result.returncode, result.stderr), (0, b""))
                if output == ["--csv"]:
                    header = alone[0].stdout.split(b"\n", 1)[0] + b"\n"
                    expected = header + b"".join(r.stdout[len(header):] for r in alone)
                else:
                    expected = b"".join(r.stdout for r in alone)
                self.assertEqual(batch.stdout, expected)
                lines = batch.stderr.decode().splitlines()
                self.assertEqual([line.split(": ")[1] for line in lines], self.BAD)
                for line in lines:
                    self.assertRegex(line, r"^spectrel-notes: [^:]+: \S")

    def test_json_array_with_an_object_per_file(self):
        result, documents = run_json(self.ORDER)
        self.assertEqual(result.returncode, 2)
        self.assertEqual([d["file"] for d in documents], self.ORDER)
        for document in documents:
            failed = document["file"] in self.BAD
            self.assertEqual(document["error"] is not None, failed, document)
        by_name = {d["file"]: d for d in documents}
        self.assertEqual(by_name["a4.wav"]["reader"], "sndfile")
        self.assertEqual(fundamentals(by_name["a4.wav"]), ["A4"])
        self.assertEqual(by_name["chord.flac"]["chord"], "C")
        self.assertEqual(by_name["chord.flac"]["pitch_classes"][:3].count("G"), 1)
        self.assertEqual(by_name["tagged.bin"]["reader"], "tag")
        self.assertEqual(fundamentals(by_name["tagged.bin"]), ["A4"])

    def test_a_file_name_that_is_not_utf8(self):
        name = b"a4 \xff.wav"
        shutil.copy(TMP / "a4.wav", os.fsdecode(TMP / os.fsdecode(name)))
        try:
            result, documents = run_json([os.fsdecode(name)])
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual(documents[0]["file"], "a4 \ufffd.wav")
        finally:
            os.unlink(TMP / os.fsdecode(name))

    @unittest.skipUnless(os.path.exists("/dev/full"), "no /dev/full")
    def test_a_full_standard_output_is_said_once(self):
        for output in ([], ["--json"], ["--png", "-"]):
            with self.subTest(output=output), open("/dev/full", "wb") as full:
                result = subprocess.run([PROGRAM, *output, "a4.wav"], env=e2e.clean_env(),
                                        stdin=subprocess.DEVNULL, stdout=full,
                                        stderr=subprocess.PIPE, timeout=TIMEOUT, cwd=TMP)
                self.assertEqual(result.returncode, 2)
                self.assertEqual(result.stderr,
                                 b"spectrel-notes: standard output: No space left on device\n")


class Expect(unittest.TestCase):
    def test_met_and_not_met(self):
        cases = [
            (["chord.flac"], "C4,E4,G4", 0, []),
            (["chord.flac"], "c,e,g", 0, []),  # pitch classes in any octave
            (["chord.flac"], "C,E,G,B", 1, ["chord.flac: not sounding: B"]),
            (["chord.flac"], "C5", 1, ["chord.flac: not sounding: C5"]),  # wrong octave
            (["bb4.ogg"], "A#4", 0, []),
            (["bb4.ogg"], "Bb4,Bb", 0, []),
            (["bb4.ogg"], "B4", 1, ["bb4.ogg: not sounding: B4"]),
            (["bb4.ogg", "chord.flac", "bb4.ogg"], "Bb4", 1, ["chord.flac: not sounding: Bb4"]),
            (["chord.flac", "bb4.ogg"], "E4,A#", 1,
             ["chord.flac: not sounding: A#", "bb4.ogg: not sounding: E4"]),
            (["bb4.ogg", "missing.wav"], "Bb4", 2, ["missing.wav: "]),  # a failed file wins
        ]
        for files, notes, status, messages in cases:
            with self.subTest(files=files, notes=notes):
                result = run(["--expect", notes, *files])
                self.assertEqual(result.returncode, status, result.stderr)
                lines = result.stderr.decode().splitlines()
                self.assertEqual(len(lines), len(messages), lines)
                for line, message in zip(lines, messages):
                    self.assertTrue(line.startswith("spectrel-notes: " + message), line)

    def test_pitch_class_matches_the_nearest_octave_within_50_cents(self):
        # 452 Hz is 47 cents above A4 at 440, and 2 cents below it at A4 = 452.5.
        subprocess.run(["sox", "-n", "-r", "44100", str(TMP / "sharp_a.wav"), "synth", "1",
                        "sine", "452"], check=True)
        for a4, status in (("440", 0), ("430", 1), ("452.5", 0)):
            with self.subTest(a4=a4):
                self.assertEqual(run(["--a4", a4, "--expect", "A", "sharp_a.wav"]).returncode,
                                 status)


class SoundingNotes(unittest.TestCase):
    def test_the_notes_line_slash_chords_brief_and_the_lowest_note(self):
        # (file, options, the notes line or None for any, the chord line); rendered files are
        # skipped where fluidsynth or a soundfont is missing.
        cases = [
            # C4 doubles the bass at the octave: its 2nd partial stands over what E4's partials
            # show of the timbre.
            ("bass_c.wav", [], "notes: C3 C4 E4 G4", "chord: C"),
            ("c_over_e.wav", [], "notes: E3 G3 C4", "chord: C/E"),
            ("c_tenth.wav", [], "notes: C3 E4", "chord: C"),
            ("c_tenth_sines.wav", [], "notes: C3 E4", None),
            ("g0.wav", [], "notes: G1 D2", None),  # no note under A0: its partials from G1 up
            ("g0.wav", ["--lowest", "C0"], "notes: G0", None),
            ("rumble.wav", [], "notes: E5", None),
            ("hum.wav", [], "notes: E3 G#3 B3", "chord: E"),
            ("rumble_d1.wav", [], "notes: E7", None),
            ("resonance.wav", [], "notes: B4", None),
            # 5 x 220 Hz is the detuned voice's partial, no C#6.
            ("detuned.wav", [], "notes: F3 A3 C4", "chord: F"),
            ("a0_partials.wav", [], "notes: A0", None),
            ("e_shape_nylon.wav", [], None, "chord: E"),
            ("e_shape_steel.wav", [], None, "chord: E"),
            ("strings_f.wav", [], "notes: F3 A3 C4", "chord: F"),
            ("strings_a.wav", [], "notes: A3 A4 C#5 E5", "chord: A"),
            ("open_c_nylon.wav", [], "notes: C3 G3 C4 E4", "chord: C"),
            ("strings_g1.wav", [], "notes: G1", None),
            ("piano_a0.wav", [], "notes: A0", None),
            ("piano_am_u8_0.wav", [], "notes: A3 C4 E4", "chord: Am"),
            ("piano_am_u8_1.wav", [], "notes: A3 C4 E4", "chord: Am"),
            ("piano_adim.wav", [], "notes: A4 C5 D#5", "chord: Adim"),
            ("piano_a7.wav", ["--at", "3"], "notes: A7", None),  # decayed: no note far below
        ]
        for name, options, notes, chord in cases:
            with self.subTest(name=name, options=options):
                if not (TMP / name).exists():
                    self.skipTest("fluidsynth or a soundfont is missing")
                result = run(["--at", "0.3", *options, name])
                self.assertEqual(result.returncode, 0, result.stderr)
                lines = result.stdout.decode().splitlines()
                if notes:
                    self.assertEqual(lines[1], notes)
                self.assertEqual(next((l for l in lines if l.startswith("chord:")), None), chord)
        table = run(["--at", "0.3", "bass_c.wav"]).stdout.decode()
        self.assertRegex(table, r"\nC4 .*  C4, also harmonic 2 of C3\n")
        self.assertRegex(table, r"\nG4 .*  G4, also harmonic 3 of C3\n")
        brief = run(["--at", "0.3", "-b", "bass_c.wav"]).stdout.decode().splitlines()
        self.assertEqual(brief[1:], ["notes: C3 C4 E4 G4", "pitch classes: C E G", "chord: C"])
        self.assertIn("--lowest: 'C' is not a note", run(["--lowest", "C", "g0.wav"]).stderr.decode())

    def test_json_csv_and_expect_by_the_sounding_notes(self):
        # A fundamental that is no peak: no bin, its Hz from its partials.
        _, [document] = run_json(["--at", "0.3", "a0_partials.wav"])
        self.assertEqual([(n["note"], n["hz"], n["fundamental_peak"]) for n in document["notes"]],
                         [("A0", 27.5, None)])
        _, [document] = run_json(["--at", "0.3", "c_over_e.wav"])
        self.assertEqual((document["chord"], document["bass"]), ("C", "E"))
        self.assertEqual([n["note"] for n in document["notes"]], ["E3", "G3", "C4"])
        for note in document["notes"]:
            self.assertEqual(set(note), {"note", "midi", "hz", "cents", "db", "fundamental_peak"})
            peak = next(p for p in document["peaks"] if p["bin"] == note["fundamental_peak"])
            self.assertEqual((peak["note"], peak["hz"], peak["sounding"]), (note["note"], note["hz"], True))
            self.assertLessEqual(note["db"], 0)
        rows = run(["--csv", "--at", "0.3", "c_over_e.wav"]).stdout.decode().splitlines()
        self.assertTrue(rows[0].endswith(",harmonic,sounding"))
        sounding = [row.split(",")[5] for row in rows[1:] if row.endswith(",1")]
        self.assertEqual(sounding, ["E3", "G3", "C4"])
        # G4 is the bass's 3rd partial and a note: --expect finds it, and any C for the class.
        self.assertEqual(run(["--at", "0.3", "--expect", "C4,E4,G4", "bass_c.wav"]).returncode, 0)
        self.assertEqual(run(["--at", "0.3", "--expect", "E4,G4,C", "bass_c.wav"]).returncode, 0)
        self.assertEqual(run(["--at", "0.3", "--expect", "A", "bass_c.wav"]).returncode, 1)


class BadArguments(unittest.TestCase):
    CASES = [
        (["-r", "8000"], "--rate: '8000'"),
        (["-r", "1oo"], "--rate: '1oo'"),
        (["-l", "1"], "--level: '1'"),
        (["-l", "0.5x"], "--level: '0.5x'"),
        (["-l", "inf"], "--level: 'inf'"),
        (["-t", "1:75"], "--at: '1:75'"),
        (["--a4", "500"], "--a4: '500'"),
        (["--expect", "H2"], "--expect: 'H2'"),
        (["--csv", "--json"], "--csv and --json"),
        (["--at", "2", "--loudest"], "--at and --loudest"),
        (["--frobnicate"], "unknown option '--frobnicate'"),
        (["-z"], "unknown option '-z'"),
        (["--png", "-", "a4.wav"], "--png - writes one picture"),
        (["--png", "one.png", "a4.wav"], "must be a directory or hold %n"),
        (["--png", ""], "--png: an empty OUT"),
        (["-", "a4.wav", "-"], "standard input (-) can be read only once"),
        (["--png", "%n.png", "a4.wav", "a_folder/a4.flac"], "would both write 'a4.png'"),
    ]

    def test_table(self):
        for args, message in self.CASES:
            with self.subTest(args=args):
                # Reading the FIFO would block until the timeout: nothing may be read.
                result = run([*args, "never_opened.wav"], timeout=20)
                self.assertEqual(result.returncode, 2)
                self.assertEqual(result.stdout, b"")
                first, rest = result.stderr.decode().split("\n", 1)
                self.assertTrue(first.startswith("spectrel-notes: "), first)
                self.assertIn(message, first)
                self.assertEqual(rest, TRY_HELP)

    def test_no_file_and_an_option_without_its_word(self):
        for args in ([], ["--json"], ["a4.wav", "--rate"]):
            with self.subTest(args=args):
                result = run(args)
                self.assertEqual((result.returncode, result.stdout), (2, b""))
                self.assertTrue(result.stderr.decode().endswith("\n" + TRY_HELP))

    def test_help_and_version(self):
        help_text = run(["--help"])
        self.assertEqual((help_text.returncode, help_text.stderr), (0, b""))
        for option in (b"--rate", b"--level", b"--at", b"--loudest", b"--a4", b"--flats",
                       b"--csv", b"--json", b"--png", b"--labels", b"--show", b"--expect",
                       b"--help", b"--version"):
            self.assertIn(option, help_text.stdout)
        version = run(["--version"])
        self.assertRegex(version.stdout.decode(), r"^spectrel-notes \d+\.\d+[a-z]?\n$")


class Messages(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.locales = TMP / "locales"
        cls.locales.mkdir(exist_ok=True)
        for charmap, name in (("UTF-8", "ja_JP.UTF-8"), ("SHIFT_JIS", "ja_JP.SJIS")):
            # -c: SHIFT_JIS is not ASCII compatible, which localedef only warns about.
            subprocess.run(["localedef", "-c", "-f", charmap, "-i", "ja_JP",
                            str(cls.locales / name)], capture_output=True, check=False)
            assert (cls.locales / name).is_dir(), f"localedef made no {name}"

    def environment(self, locale):
        return e2e.clean_env(LC_ALL=locale, LOCPATH=str(self.locales))

    def outputs(self, locale):
        env = self.environment(locale)
        return [run(["--level", "2", "a4.wav"], env=env).stderr,
                run(["--help"], env=env).stdout,
                run(["--expect", "B4", "a4.wav"], env=env).stderr,
                run(["--at", "9", "a4.wav"], env=env).stderr]

    def assert_fits_80_columns(self, text):
        for line in text.splitlines():
            width = sum(2 if unicodedata.east_asian_width(c) in "WF" else 1 for c in line)
            self.assertLess(width, 80, line)

    def test_english_in_c_and_c_utf8(self):
        english = self.outputs("C")
        self.assertEqual(self.outputs("C.UTF-8"), english)
        for text in english:
            text.decode("ascii")
        self.assertTrue(english[0].startswith(b"spectrel-notes: --level: '2' is not a number"))
        self.assertIn(b"not sounding: B4", english[2])
        self.assert_fits_80_columns(english[1].decode())
        self.assertEqual(english[3], b"spectrel-notes: a4.wav: TIME is past the end of the "
                                     b"recording (length 1.000 s)\n")

    def test_japanese_in_the_consoles_encoding(self):
        utf8 = self.outputs("ja_JP.UTF-8")
        sjis = self.outputs("ja_JP.SJIS")
        self.assertIn("0 以上 1 未満の数ではありません", utf8[0].decode("utf-8"))
        self.assertTrue(utf8[0].decode("utf-8").endswith(
            "\n詳しくは 'spectrel-notes --help' を実行してください。\n"))
        self.assertTrue(utf8[1].decode("utf-8").startswith("使い方: spectrel-notes"))
        self.assert_fits_80_columns(utf8[1].decode("utf-8"))
        self.assertIn("鳴っていない音: B4", utf8[2].decode("utf-8"))
        self.assertIn("a4.wav: TIME が録音の終わりを過ぎています (長さ 1.000 秒)",
                      utf8[3].decode("utf-8"))
        for in_utf8, in_sjis in zip(utf8, sjis):
            self.assertEqual(in_sjis, in_utf8.decode("utf-8").encode("shift_jis"))


class Reading(unittest.TestCase):
    def test_standard_input_from_a_flac_pipe(self):
        flac = subprocess.Popen(["sox", str(TMP / "chord.flac"), "-t", "flac", "-"],
                                stdout=subprocess.PIPE)
        piped, documents = run_json(["-"], stdin=flac.stdout)
        flac.stdout.close()
        self.assertEqual(flac.wait(), 0)
        self.assertEqual(piped.returncode, 0, piped.stderr)
        _, from_file = run_json(["chord.flac"])
        self.assertEqual(documents[0]["file"], "-")
        self.assertEqual(documents[0]["peaks"], from_file[0]["peaks"])
        self.assertEqual(documents[0]["chord"], "C")

    def test_at_and_loudest_on_a_tone_between_silences(self):
        _, silent = run_json(["late_tone.wav"])
        self.assertEqual(silent[0]["peaks"], [])
        self.assertIn(b"no peak", run(["late_tone.wav"]).stdout.lower())
        for at in ("2.5", "0:03.000", "0:00:02.100"):
            with self.subTest(at=at):
                _, documents = run_json(["--at", at, "late_tone.wav"])
                self.assertEqual(fundamentals(documents[0]), ["A4"])
        _, loudest = run_json(["--loudest", "late_tone.wav"])
        self.assertGreaterEqual(loudest[0]["start"], 2 - 1024 / 11025)
        self.assertLessEqual(loudest[0]["start"], 4 - 8192 / 11025)
        self.assertEqual(fundamentals(loudest[0]), ["A4"])
        start = f"start {loudest[0]['start']:.3f} s".encode()
        self.assertIn(start, run(["--loudest", "late_tone.wav"]).stdout.split(b"\n")[0])

    def test_a_time_at_or_past_the_end_fails_for_that_file(self):
        # The recording lasts 6 seconds; its last block starts before the end, padded.
        self.assertEqual(run(["--at", "5.9", "late_tone.wav"]).returncode, 0)
        # A file, the same through a pipe (whose length is known only at its end), and
        # spectrel's tag file; the times beyond any recording have no sample index at all.
        huge = "99999999999999999999"
        for name, at, piped in (("late_tone.wav", "6", False), ("late_tone.wav", "1:00", False),
                                ("late_tone.wav", "6", True), ("late_tone.wav", huge, True),
                                ("tagged.bin", huge, False), ("tagged.bin", huge, True)):
            with self.subTest(name=name, at=at, piped=piped):
                if piped:
                    with open(TMP / name, "rb") as recording:
                        cat = subprocess.Popen(["cat"], stdin=recording, stdout=subprocess.PIPE)
                        result = run(["--at", at, "-"], stdin=cat.stdout)
                        cat.stdout.close()
                        cat.wait()
                else:
                    result = run(["--at", at, name])
                self.assertEqual((result.returncode, result.stdout), (2, b""))
                shown = "-" if piped else name
                self.assertRegex(result.stderr, rf"^spectrel-notes: {shown}: \S.*\n$".encode())

    def test_float_samples_far_beyond_full_scale_or_not_numbers(self):
        # 32-bit float WAVs of a 440 Hz tone at 1e33 and 1e36 times full scale, each with a NaN
        # and infinities among its samples: the tone is still found, maxamp is a number.
        for rate, scale in ((11025, 1e33), (44100, 1e36)):
            with self.subTest(rate=rate, scale=scale):
                samples = [scale * math.sin(2 * math.pi * 440 * i / rate) for i in range(rate)]
                samples[10:13] = [math.nan, math.inf, -math.inf]
                data = struct.pack(f"<{len(samples)}f", *samples)
                path = TMP / f"float_{rate}.wav"
                path.write_bytes(b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVEfmt " +
                                 struct.pack("<IHHIIHH", 16, 3, 1, rate, 4 * rate, 4, 32) +
                                 b"data" + struct.pack("<I", len(data)) + data)
                result, documents = run_json([path.name])
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIsInstance(documents[0]["maxamp"], float)
                self.assertEqual(fundamentals(documents[0])[:1], ["A4"])

    def test_the_tag_fallback_says_so(self):
        table = run(["tagged.bin"])
        self.assertEqual(table.returncode, 0, table.stderr)
        self.assertIn(b"tag", table.stdout.split(b"\n", 1)[0])
        _, native = run_json(["-r", "native", "tagged.bin"])
        self.assertEqual(native[0]["rate"], 11025)
        self.assertEqual(native[0]["reader"], "tag")


def png_pixels(data):
    """The colour indices and palette of the 640 x 480 4-bit indexed PNG."""
    width, height, depth, indices, palette = e2e.read_indexed_png(data)
    assert (width, height, depth) == (640, 480, 4), (width, height, depth)
    return bytes(indices), palette


def as_rgb(indices, palette):
    return b"".join(palette[i] for i in indices)


class Pictures(unittest.TestCase):
    def test_png_equals_spectrels_picture_of_an_8bit_wave(self):
        for code in ("1o", "2o", "4O"):
            with self.subTest(code=code):
                wave = TMP / f"u8_{code.lower()}.wav"
                out = TMP / f"u8_{code}.png"
                result = run(["-r", code, "-l", "0.8", "--png", out, wave])
                self.assertEqual(result.returncode, 0, result.stderr)
                ppm = TMP / f"u8_{code}.ppm"
                subprocess.run([RENDER_PPM, wave, code, ppm], check=True)
                _, _, expected = e2e.read_ppm(ppm)
                indices, palette = png_pixels(out.read_bytes())
                self.assertEqual(as_rgb(indices, palette), expected)

    def test_png_to_standard_output_and_labels(self):
        plain = run(["--png", "-", "chord.flac"], env=e2e.clean_env(DISPLAY=None))
        self.assertEqual(plain.returncode, 0, plain.stderr)
        labelled = run(["--png", "-", "--labels", "chord.flac"])
        plain_indices, _ = png_pixels(plain.stdout)
        labelled_indices, _ = png_pixels(labelled.stdout)
        changed = [i for i, (a, b) in enumerate(zip(plain_indices, labelled_indices)) if a != b]
        self.assertTrue(changed, "the labels draw nothing")
        self.assertEqual({labelled_indices[i] for i in changed}, {14})

    def test_png_without_libpng_fails_for_its_file_alone(self):
        no_libpng = TMP / "no-libpng"
        no_libpng.mkdir(exist_ok=True)
        (no_libpng / "libpng16.so.16").write_bytes(b"not a library")
        out = TMP / "no-libpng.png"
        result = run(["--png", out, "chord.flac"],
                     env=e2e.clean_env(LD_LIBRARY_PATH=str(no_libpng)))
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertIn(f"spectrel-notes: {out}: {no_libpng}/libpng16.so.16: ".encode(),
                      result.stderr)
        self.assertIn(b"chord: C", result.stdout, "the notes are still given")
        self.assertFalse(out.exists())

    def test_png_names_for_a_folder_and_a_pattern(self):
        folder = TMP / "pictures"
        folder.mkdir(exist_ok=True)
        result = run(["--png", folder, "a4.wav", "chord.flac", "missing.wav"])
        self.assertEqual(result.returncode, 2)
        self.assertEqual(sorted(p.name for p in folder.iterdir()), ["a4.png", "chord.png"])
        with (TMP / "bb4.ogg").open("rb") as ogg:
            pattern = run(["--png", TMP / "pic_%n.png", "a4.wav", "-"], stdin=ogg)
        self.assertEqual(pattern.returncode, 0, pattern.stderr)
        self.assertTrue((TMP / "pic_a4.png").is_file())
        self.assertTrue((TMP / "pic_stdin.png").is_file())
        # An OUT ending in / is a directory, made when missing; for one FILE as for several.
        for out, files in (("made/for/one/", ["a4.wav"]),
                           ("made/for/several/", ["a4.wav", "chord.flac"])):
            with self.subTest(out=out):
                made = run(["--png", f"{TMP}/{out}", *files])
                self.assertEqual(made.returncode, 0, made.stderr)
                self.assertEqual(sorted(p.name for p in (TMP / out).iterdir()),
                                 [pathlib.Path(f).stem + ".png" for f in files])
        in_the_way = run(["--png", f"{TMP}/a4.wav/", "chord.flac"])
        self.assertEqual(in_the_way.returncode, 2)
        self.assertIn(f"spectrel-notes: {TMP}/a4.wav/: ".encode(), in_the_way.stderr)
        unwritable = run(["--png", TMP / "no_such_folder" / "x.png", "a4.wav"])
        self.assertEqual(unwritable.returncode, 2)
        self.assertIn(b"no_such_folder", unwritable.stderr)
        self.assertIn(b"A4", unwritable.stdout)

    def test_show_under_xvfb_until_a_key_each_named(self):
        """Each window titled with the file it shows, the block's moment and its place among
        the files; the picture that file's PNG, with that line in the status line at its top.
        The PNGs written meanwhile are as without --show."""
        shutil.copy(TMP / "a4.wav", TMP / "été.wav")
        files = ["été.wav", "chord.flac"]
        plain = run(["--png", TMP / "plain_%n.png", *files])
        self.assertEqual(plain.returncode, 0, plain.stderr)
        xvfb = e2e.start_xvfb(800, 600)
        self.addCleanup(xvfb.stop)
        process = subprocess.Popen([PROGRAM, "--show", "--png", TMP / "shown_%n.png", *files],
                                   cwd=TMP, env=e2e.clean_env(display=xvfb.display),
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        self.addCleanup(lambda: process.poll() is None and process.kill())

        def running():
            return process.poll() is None or f"ended early: {process.communicate()}"

        grey = bytes((0xAA, 0xAA, 0xAA))
        for position, name in enumerate(files, 1):
            with self.subTest(file=name):
                title = f"{name}  0.000 s  {position}/2 - Spectrel"
                window = xvfb.find_window(process.pid, running, title=title)
                stem = name.rsplit(".", 1)[0]
                indices, palette = png_pixels((TMP / f"plain_{stem}.png").read_bytes())
                want = as_rgb(indices, palette)
                got = b""
                for _ in range(100):
                    shot = xvfb.screenshot(window) or b""
                    got = subprocess.run(["convert", "xwd:-", "-depth", "8", "rgb:-"],
                                         input=shot, capture_output=True).stdout
                    if got[640 * 3 * 10:] == want[640 * 3 * 10:]:
                        break
                    time.sleep(0.1)
                self.assertEqual(len(got), len(want), "a window of 640 x 480")
                self.assertEqual(got[640 * 3 * 10:], want[640 * 3 * 10:], "below the status")
                band = range(640 * 3 * 2, 640 * 3 * 10, 3)
                added = [got[i:i + 3] for i in band if got[i:i + 3] != want[i:i + 3]]
                self.assertGreater(len(added), 5 * len(title), "the status line is drawn")
                self.assertEqual(set(added), {grey}, "in grey")
                self.assertEqual(got[:640 * 3 * 2], want[:640 * 3 * 2], "above the status")
                self.assertEqual((TMP / f"shown_{stem}.png").read_bytes(),
                                 (TMP / f"plain_{stem}.png").read_bytes())
                process.stdin.write(b"k")
                process.stdin.flush()
        out, err = process.communicate(timeout=20)
        self.assertEqual(process.returncode, 0, err)
        self.assertIn(b"A4", out)
        self.assertIn(b"chord: C", out)

    def test_the_display_libraries_load_for_show_alone(self):
        xvfb = e2e.start_xvfb(800, 600)
        self.addCleanup(xvfb.stop)
        env = {**e2e.clean_env(display=xvfb.display), "LD_DEBUG": "files"}
        for name, args, shown in (("the notes", ["a4.wav"], False),
                                  ("a picture file", ["--png", TMP / "a4.png", "a4.wav"], False),
                                  ("--show", ["--show", "a4.wav"], True)):
            with self.subTest(name):
                result = run(args, env=env, stdin=None, input=b"k")
                self.assertEqual(result.returncode, 0, result.stderr[-2000:])
                loaded = e2e.loaded_libraries(result.stderr)
                for library in ("libSDL2-2.0.so.0", "libX11.so.6", "spectrel-window.so"):
                    self.assertEqual(library in loaded, shown, f"{library}: {sorted(loaded)}")

    def test_show_in_the_terminal_view_writes_the_notes_after_it(self):
        master, slave = os.openpty()
        self.addCleanup(os.close, master)
        process = subprocess.Popen(
            [PROGRAM, "--show", "a4.wav", "missing.wav", "chord.flac"], cwd=TMP,
            env=e2e.clean_env(TERM="xterm-256color"), stdin=slave, stdout=slave, stderr=slave,
            start_new_session=True, preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
        os.close(slave)
        self.addCleanup(lambda: process.poll() is None and process.kill())
        output = b""
        # A key is taken whenever it comes, so the pauses only pace them; after the last, all
        # the program wrote is read, up to the pty's close: what it wrote just before it
        # ended is still to be read when it has ended.
        for key in (b"k", b"k"):
            for chunk in e2e.pty_chunks(master, 1.5, 0.1, lambda: process.poll() is None):
                output += chunk
            os.write(master, key)
        for chunk in e2e.pty_chunks(master, TIMEOUT, 0.1):
            output += chunk
        self.assertEqual(process.wait(20), 2)
        # The notes and the failure stand on the normal screen, once the view has left it.
        after = output[output.rindex(b"\x1b[?1049l"):]
        self.assertIn(b"\nA4 ", after.replace(b"\r", b""))
        self.assertIn(b"chord: C", after)
        self.assertIn(b"spectrel-notes: missing.wav: ", after)

    def test_show_in_tmux_names_each_file_under_the_picture(self):
        """At 80 x 24 the picture takes the 23 rows above the line naming the file; its
        status line, the octave labels and the note names of --labels read as characters."""
        q = lambda p: "'" + str(p).replace("'", "'\\''") + "'"  # noqa: E731
        files = ["a4.wav", "chord.flac"]
        pane = Tmux(f"cd {q(TMP)} && env -u DISPLAY TERM=tmux-256color {q(PROGRAM)} --show "
                    f"--labels {' '.join(files)} > /dev/null; sleep 600", 80, 24)
        self.addCleanup(pane.close)
        for position, name in enumerate(files, 1):
            with self.subTest(file=name):
                line = f"{name}  0.000 s  {position}/2"
                shown, rows = pane.rows_once_last_reads(line, 24, 20)
                self.assertTrue(shown, "\n".join(rows))
                self.assertEqual(rows[0].rstrip(), " " + line, "the status line")
                self.assertIn("4C", rows[21], "the labels in the picture's last rows")
                names = {"a4.wav": ["A4"], "chord.flac": ["C4", "E4", "G4"]}[name]
                for note in names:
                    self.assertTrue(any(note in row for row in rows[1:21]), note)
                pane.tmux("send-keys", "k")
        self.assertTrue(wait_for(lambda: pane.flag("alternate_on") == "0", 20))

    def test_show_without_a_display_fails_before_reading(self):
        result = run(["--show", "never_opened.wav"], timeout=20,
                     env=e2e.clean_env(DISPLAY=None, TERM="dumb"))
        self.assertEqual(result.returncode, 2)
        self.assertIn(b"spectrel-notes: ", result.stderr)


def main():
    global PROGRAM, RENDER_PPM, TMP
    PROGRAM, RENDER_PPM = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    del sys.argv[1:3]
    TMP = pathlib.Path(tempfile.mkdtemp(prefix="spectrel_notes_"))
    try:
        make_fixtures(TMP)
        unittest.main()
    finally:
        shutil.rmtree(TMP)


if __name__ == "__main__":
    main()
