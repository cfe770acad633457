"""Accuracy on rendered instruments, each soundfont apart: a lean subset of the cases of
renders.py (every third single note of each instrument's range; the chord table on three roots
in close root position, first and second inversions, open voicings and doubled roots), read by
spectrel-notes as a user runs it, 0.3 s after each attack at the default level.

    test_accuracy.py SPECTREL_NOTES CACHE_DIR

The renders are cached in CACHE_DIR by their content. The floors sit a few points under the
figures measured when they were set (bench/bench_sounding.py has the full set): a fall below
one is a fault of the method, not of the renders."""

import os
import shutil
import sys

import renders

# family: the least share right on TimGM6mb and on FluidR3; below_a0 the most cases allowed.
FLOORS = {
    "note": (0.98, 0.97),
    "close": (0.97, 0.95),
    "inversion": (0.97, 0.95),
    "open": (0.96, 0.91),
    "four": (0.96, 0.93),
    "8bit": (0.98, 0.98),
}


def main():
    analyser, cache = sys.argv[1], sys.argv[2]
    if not shutil.which("fluidsynth") or not all(map(os.path.exists,
                                                     renders.SOUNDFONTS.values())):
        print("fluidsynth or a soundfont is missing: skipped")
        return 77
    results = renders.run([analyser], cache, lean=True, workers=min(8, os.cpu_count() or 2))
    table, misses = renders.score(results)
    for line in misses:
        print("miss:", line)
    failed = False
    for column, soundfont in enumerate(renders.SOUNDFONTS):
        for family, floors in FLOORS.items():
            right, count = table[(soundfont, family)]
            share = right / count
            failed |= share < floors[column]
            print(f"{soundfont:9} {family:9} {right:4}/{count:<4} {100 * share:5.1f}% "
                  f"(floor {100 * floors[column]:.0f}%)")
        below, count = table[(soundfont, "below_a0")]
        failed |= below > 0
        print(f"{soundfont:9} below A0  {below} of {count} cases")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
