"""The timeline's figures on a few rendered pieces per family, each soundfont apart: chord
symbol recall (exact pitch-class set, and reduced to major/minor), chord changes found per true
change, and note onset F-measure, scored by tests/support/pieces.py as bench/bench_timeline.py
scores the full set.

    test_timeline_accuracy.py SPECTREL_NOTES CACHE_DIR

The renders are cached in CACHE_DIR by their content. The goals are 85% exact and 90%
major/minor recall, at most 1.3 changes found per true change, and an onset F-measure of at
least 0.9 on the melodies and 0.8 on the polyphonic pieces. The floors below are regression
guards a few points under the figures measured when they were set (TODAY): a fall below one is
a fault of the method, not of the renders."""

import concurrent.futures
import os
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import pieces  # noqa: E402

# A strummed guitar, sevenths on the electric piano, the organ's chorale with its inversions and
# doubled roots; a legato melody with repeated notes, a detached low one, and a sung one; the
# piano melody over held chords; chords held three beats on a reed organ, their common tones
# struck again, and sevenths held on the piano.
CHOSEN = {
    "chords": ["pop-strummed", "ii-V-I-epiano", "chorale-organ"],
    "melodies": ["melody-flute", "melody-clarinet", "melody-choir"],
    "piano melody over chords": ["melody-over-chords"],
    "sustained chords": ["held-reed-organ", "held-piano-sevenths"],
}

# (soundfont, family): the least exact and major/minor recall, the most chord changes found per
# true change (None where the truth has none: the melodies), the least onset F-measure: 4
# points of recall and 0.05 of F under the figures on the right (rounded down), measured on main
# when the floors were set, and 0.15 over its changes (0.25 on the one piece: one change more).
FLOORS = {
    ("TimGM6mb", "chords"): (0.87, 0.87, 1.10, 0.75),  # 91.4 91.4 0.92 0.809
    ("TimGM6mb", "melodies"): (0.96, 0.96, None, 0.87),  # 100.0 100.0 - 0.925
    ("TimGM6mb", "piano melody over chords"): (0.93, 0.93, 1.25, 0.85),  # 97.7 97.7 1.00 0.906
    ("FluidR3", "chords"): (0.91, 0.91, 1.15, 0.78),  # 95.2 95.2 1.00 0.839
    ("FluidR3", "melodies"): (0.96, 0.96, None, 0.81),  # 100.0 100.0 - 0.864
    ("FluidR3", "piano melody over chords"): (0.95, 0.95, 1.25, 0.74),  # 99.8 99.8 1.00 0.792
    ("TimGM6mb", "sustained chords"): (0.84, 0.93, 1.15, 0.89),  # 88.0 97.7 1.00 0.944
    ("FluidR3", "sustained chords"): (0.91, 0.95, 1.15, 0.75),  # 95.0 99.9 1.00 0.809
}


def measure(binary, cache, soundfont, piece):
    return pieces.timeline(binary, pieces.render(piece, soundfont, cache))


def main():
    binary, cache = sys.argv[1], sys.argv[2]
    if not shutil.which("fluidsynth") or not all(map(os.path.exists,
                                                     pieces.SOUNDFONTS.values())):
        print("fluidsynth or a soundfont is missing: skipped")
        return 77
    os.makedirs(cache, exist_ok=True)
    by_name = {piece.name: piece for piece in pieces.all_pieces() + pieces.sustained_pieces()}
    jobs = [(soundfont, family, by_name[name]) for soundfont in pieces.SOUNDFONTS
            for family, names in CHOSEN.items() for name in names]
    with concurrent.futures.ThreadPoolExecutor(min(8, os.cpu_count() or 2)) as pool:
        found = list(pool.map(lambda job: measure(binary, cache, job[0], job[2]), jobs))
    sums = {key: pieces.new_sums() for key in FLOORS}
    for (soundfont, family, piece), timeline in zip(jobs, found):
        pieces.tally(sums[(soundfont, family)], piece, timeline, soundfont)
    failed = False
    print(f"{'soundfont':9} {'family':25} {'exact':>6} {'majmin':>6} {'changes':>7} "
          f"{'onset F':>7}")
    for key, (exact_floor, majmin_floor, changes_most, onset_floor) in FLOORS.items():
        exact, majmin, changes, onset_f = pieces.figures(sums[key])
        misses = [name for name, low, got in (("exact", exact_floor, exact),
                                              ("majmin", majmin_floor, majmin),
                                              ("onset F", onset_floor, onset_f)) if got < low]
        if changes_most is not None and not changes <= changes_most:
            misses.append("changes")
        failed |= bool(misses)
        most = "-" if changes_most is None else f"{changes_most:.2f}"
        print(f"{key[0]:9} {key[1]:25} {100 * exact:6.1f} {100 * majmin:6.1f} {changes:7.2f} "
              f"{onset_f:7.3f}  (floors {100 * exact_floor:.0f} {100 * majmin_floor:.0f} "
              f"{most} {onset_floor:.2f})" + (" fails: " + ", ".join(misses) if misses else ""))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
