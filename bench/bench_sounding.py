#!/usr/bin/env python3
"""The notes' accuracy on rendered instruments, every family on each soundfont apart: single
notes (the lowest sounding note is the one played), chords named by root in close root
position, inversions, open voicings and doubled roots, four-note chords, the 8-bit copies
named as their sources, and the cases with a sounding note below A0 (to be none).

Usage: bench_sounding.py SPECTREL_NOTES [--cache DIR] [--lean] [--misses FILE]
                         [--soundfont NAME] [--instruments]
                         [--soundfont-file NAME=PATH] [--synth NAME] [--held-out]
                         [--other-instruments]
Renders are cached in DIR (default build/renders), some 2 GB for the full set.

Held-out sources (bench/heldout.py), each reported apart and only when asked for: another
soundfont (--soundfont-file, repeatable; its patches' shifts off the key measured on it), a
sox synth (--synth pluck, saw, square or detuned), or all of them installed (--held-out). With
any of them, the two soundfonts run only when named by --soundfont. --other-instruments: the
soundfonts (each named with -other) play General MIDI patches the cases leave out instead."""
import argparse
import json
import os
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests" / "notes"))
import renders  # noqa: E402

import heldout  # noqa: E402

FAMILIES = ["note", "close", "inversion", "open", "four", "8bit", "below_a0"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("analyser")
    parser.add_argument("--cache", default="build/renders")
    parser.add_argument("--lean", action="store_true")
    parser.add_argument("--misses")
    parser.add_argument("--soundfont", action="append")
    parser.add_argument("--instruments", action="store_true")
    parser.add_argument("--dump", help="the results as JSON, for study")
    parser.add_argument("--arg", action="append", default=[],
                        help="an argument more for the analyser (--arg=--level=0.01)")
    heldout.add_source_options(parser)
    parser.add_argument("--other-instruments", action="store_true",
                        help="patches the cases leave out, on every soundfont")
    args = parser.parse_args()
    if args.held_out:
        args.soundfont_file += heldout.held_out_soundfonts()
        args.synth += list(heldout.SYNTHS)
    fitted = args.soundfont or ([] if args.soundfont_file or args.synth
                                else list(renders.SOUNDFONTS))
    if args.other_instruments:
        args.soundfont_file = [(name + "-other", path) for name, path in
                               [(sf, renders.SOUNDFONTS[sf]) for sf in fitted] +
                               args.soundfont_file]
        fitted = []
    sources = heldout.sounding_sources(args.cache, args.soundfont_file, args.synth,
                                       args.other_instruments)
    for name, _ in args.soundfont_file:
        shifted = [f"{i} {s[name]}" for i, (*_, s) in sources[name][0].items() if s.get(name)]
        print(f"{name}: sounds below the key (semitones): {', '.join(shifted) or 'none'}")
    sources.update({sf: renders.soundfont_source(renders.SOUNDFONTS[sf]) for sf in fitted})
    results = renders.run([args.analyser] + args.arg, args.cache, lean=args.lean,
                          workers=min(8, os.cpu_count() or 2), sources=sources)
    if args.dump:
        pathlib.Path(args.dump).write_text(json.dumps(results))
    table, misses = renders.score(results)
    width = max([10] + [len(sf) + 1 for sf in sources])
    print(f"{'':{width}}" + "".join(f"{f:>18}" for f in FAMILIES))
    for sf in sources:
        cells = []
        for f in FAMILIES:
            right, count = table.get((sf, f), [0, 0])
            cells.append(f"{right:5}/{count:<5} {100 * right / max(count, 1):5.1f}%")
        print(f"{sf:{width}}" + "".join(f"{c:>18}" for c in cells))
    if args.instruments:
        for (sf, name, family), (right, count) in sorted(renders.by_instrument(results).items()):
            print(f"{sf:{width - 1}} {name:9} {family:9} {right:4}/{count:<4} "
                  f"{100 * right / count:5.1f}%")
    if args.misses:
        pathlib.Path(args.misses).write_text("\n".join(misses) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
