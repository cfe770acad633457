// The note and chord names of the notes module, for the outputs' tests while that module is
// not built with them: the same spellings, nothing else of it.
#include "notes/notes.h"

namespace {
const char* const SHARPS[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
const char* const FLATS[12] = {"C", "Db", "D", "Eb", "E", "F", "Gb", "G", "Ab", "A", "Bb", "B"};
const char* const SUFFIXES[] = {"",     "",   "m",    "dim",  "aug",  "7",
                                "maj7", "m7", "m7b5", "dim7", "sus2", "sus4"};
} // namespace

std::string pitch_class_name(int pitch_class, bool flats) {
    return (flats ? FLATS : SHARPS)[pitch_class];
}

std::string note_name(int midi, bool flats) {
    return pitch_class_name(midi % 12, flats) + std::to_string(midi / 12 - 1);
}

std::string chord_name(const Chord& chord, bool flats) {
    if (chord.quality == ChordQuality::None) return "";
    return pitch_class_name(chord.root, flats) + SUFFIXES[static_cast<int>(chord.quality)];
}
