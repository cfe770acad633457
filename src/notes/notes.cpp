// The notes of a spectrum: peaks, harmonics folded, pitch classes and chord.
#include "notes/notes.h"

Notes find_notes(const Spectrum& spectrum, const NotesOptions& options) {
    Notes notes;
    notes.peaks = find_peaks(spectrum, options);
    attribute_harmonics(spectrum, options, notes.peaks);
    notes.sounding = sounding_notes(spectrum, options, notes.peaks);
    if (!notes.sounding.empty()) notes.bass = pitch_class_of(notes.sounding.front().midi);
    notes.pitch_classes = counted_pitch_classes(notes.sounding);
    notes.chord = chord_of_strongest(notes.pitch_classes, notes.bass);
    return notes;
}
