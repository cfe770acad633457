#!/usr/bin/python3
"""spectrel-notes --timeline on rendered pieces (both soundfonts): chord symbol recall, note
onset F-measure and speed, per soundfont and family, beside aubionotes' onsets and a loop of
block runs every 0.25 s. The pieces: tests/support/pieces.py's all_pieces() and, scored apart,
its sustained_pieces(); the song timed for speed joins all_pieces() alone.

    bench/bench_timeline.py build/src/spectrel-notes [FOLDER] [--peers] [-v]
        [--soundfont NAME] [--soundfont-file NAME=PATH] [--synth NAME] [--held-out]
        [--other-pieces]

Held-out sources (bench/heldout.py), each reported apart and only when asked for: another
soundfont (--soundfont-file, repeatable; its patches' shifts off the key measured on it), a
sox synth playing every piece (--synth pluck, saw, square or detuned), or all of them installed
(--held-out). With any of them, the two soundfonts run only when named by --soundfont.
--other-pieces: pieces the set here leaves out (other patches, keys, metres, tunes) instead.
"""

import argparse
import collections
import json
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "support"))
import pieces  # noqa: E402

import heldout  # noqa: E402


def aubio_notes(wave):
    """aubionotes' notes as the timeline's: onset, midi, no cents."""
    out = subprocess.run(["aubionotes", "-i", wave], capture_output=True, text=True).stdout
    found = []
    for line in out.splitlines():
        fields = line.split()
        if len(fields) == 3:
            found.append({"onset": float(fields[1]), "midi": round(float(fields[0])), "cents": 0})
    return {"notes": found}


def block_loop(binary, wave, duration):
    """A chord per --at run every 0.25 s, as a timeline of segments."""
    chords = []
    t = 0.0
    while t < duration - 0.75:
        out = subprocess.run([binary, "--json", "--at", f"{t:.3f}", wave], capture_output=True,
                             text=True).stdout
        obj = json.loads(out)[0]
        chords.append({"start": t, "end": t + 0.25, "chord": obj["chord"],
                       "pitch_classes": obj["pitch_classes"]})
        t += 0.25
    return {"chords": chords, "duration": duration, "notes": []}


def sources(args, folder, chosen_pieces):
    """(name, render(piece) -> wave, below(piece) -> semitones the notes sound under their keys,
    None for the table in pieces.py) of each source asked for."""
    files = args.soundfont_file + (heldout.held_out_soundfonts() if args.held_out else [])
    synths = args.synth + (list(heldout.SYNTHS) if args.held_out else [])
    fitted = args.soundfont or ([] if files or synths else list(pieces.SOUNDFONTS))
    if args.other_pieces:  # their patches' shifts are in no table: measured
        files = [(sf, pieces.SOUNDFONTS[sf]) for sf in fitted] + files
        fitted = []
    chosen = [(name, lambda p, n=name: pieces.render(p, n, folder), lambda p: None)
              for name in fitted]
    for name, path in files:
        below = {program: heldout.sounds_below(folder, path, program, 60)
                 for program in sorted({p.program for p in chosen_pieces})}
        shifted = [f"program {k} {v}" for k, v in below.items() if v]
        print(f"{name}: sounds below the key (semitones): {', '.join(shifted) or 'none'}")
        chosen.append((name, lambda p, n=name, f=path: pieces.render(p, n, folder, f),
                       lambda p, b=below: b[p.program]))
    chosen += [(name, lambda p, n=name: heldout.piece_render(p, n, folder), lambda p: 0)
               for name in synths]
    return chosen


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("folder", nargs="?")
    parser.add_argument("--peers", action="store_true")
    parser.add_argument("-v", action="store_true", dest="verbose")
    parser.add_argument("--soundfont", action="append", choices=pieces.SOUNDFONTS)
    heldout.add_source_options(parser)
    parser.add_argument("--other-pieces", action="store_true",
                        help="the held-out pieces instead of the set here")
    args = parser.parse_args()
    binary = args.binary
    folder = args.folder or tempfile.mkdtemp(prefix="timeline-bench-")
    os.makedirs(folder, exist_ok=True)
    peers = args.peers
    chosen_pieces = (heldout.other_pieces() if args.other_pieces
                     else pieces.all_pieces() + pieces.sustained_pieces())
    chosen = sources(args, folder, chosen_pieces)
    totals = collections.defaultdict(pieces.new_sums)
    peer_onsets = collections.defaultdict(lambda: [0, 0, 0])
    peer_chords = collections.defaultdict(lambda: [0.0, 0.0, 0.0, 0, 0])
    seconds_audio = seconds_run = 0.0
    peer_seconds = collections.defaultdict(float)
    for soundfont, render, below in chosen:
        for piece in chosen_pieces:
            wave = render(piece)
            shift = below(piece)
            begin = time.perf_counter()
            found = pieces.timeline(binary, wave)
            seconds_run += time.perf_counter() - begin
            seconds_audio += found["duration"]
            key = (soundfont, piece.family)
            for where in {key, (soundfont, pieces.family_group(piece))}:
                pieces.tally(totals[where], piece, found, soundfont, shift)
            if peers:
                begin = time.perf_counter()
                aubio = aubio_notes(wave)
                peer_seconds["aubionotes"] += time.perf_counter() - begin
                for i, v in enumerate(pieces.onset_scores(piece, aubio, soundfont, shift)):
                    peer_onsets[key][i] += v
                if piece.family != "melodies":
                    begin = time.perf_counter()
                    loop = block_loop(binary, wave, found["duration"])
                    peer_seconds["block loop"] += time.perf_counter() - begin
                    peer_seconds["block loop audio"] += found["duration"]
                    for i, v in enumerate(pieces.chord_scores(piece, loop)):
                        peer_chords[key][i] += v
            if args.verbose:
                print(piece.name, soundfont, pieces.chord_scores(piece, found),
                      pieces.onset_scores(piece, found, soundfont, shift))
    print(f"{'soundfont':10} {'family':28} {'exact':>6} {'majmin':>6} {'changes':>8} {'onset F':>8}")
    for key in sorted(totals):
        exact, majmin, ratio, onset_f = pieces.figures(totals[key])
        print(f"{key[0]:10} {key[1]:28} {100 * exact:6.1f} {100 * majmin:6.1f} "
              f"{ratio:8.2f} {onset_f:8.3f}")
    if peers:
        print("peers: aubionotes onset F; a loop of block runs every 0.25 s, chord recall")
        for key in sorted(peer_onsets):
            t, f, m = peer_onsets[key]
            line = f"{key[0]:10} {key[1]:28} aubionotes F {pieces.f_measure(t, f, m):.3f}"
            if key in peer_chords:
                scored, exact, majmin, _, _ = peer_chords[key]
                line += f"  block loop exact {100 * exact / scored:.1f} majmin {100 * majmin / scored:.1f}"
            print(line)
    print(f"speed: {seconds_audio:.1f} s of audio in {seconds_run:.2f} s "
          f"({seconds_audio / seconds_run:.0f} times real time, a process per piece)")
    if peers:
        print(f"aubionotes: {seconds_audio / peer_seconds['aubionotes']:.0f} times real time; "
              f"block loop: {peer_seconds['block loop audio'] / peer_seconds['block loop']:.0f}")
    if args.other_pieces or "FluidR3" not in (name for name, _, _ in chosen):
        return
    song = os.path.join(folder, f"song-{os.getpid()}.wav")
    waves = [pieces.render(p, "FluidR3", folder) for p in pieces.all_pieces()]
    subprocess.run(["sox", *waves, song], check=True)
    best = None
    for _ in range(3):
        begin = time.process_time()
        child = subprocess.run(["/usr/bin/time", "-f", "%U %S", binary, "--timeline", song],
                               capture_output=True, text=True)
        user, system = map(float, child.stderr.split()[-2:])
        best = user + system if best is None else min(best, user + system)
    length = float(subprocess.run(["soxi", "-D", song], capture_output=True, text=True).stdout)
    os.unlink(song)
    print(f"one song of {length:.0f} s: {best:.2f} s of CPU, decoding included "
          f"({length / max(best, 1e-3):.0f} times real time)")


if __name__ == "__main__":
    main()
