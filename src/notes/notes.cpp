// The notes of a spectrum: peaks, harmonics folded, pitch classes and chord.
#include "notes/notes.h"

Notes find_notes(const Spectrum& spectrum, const NotesOptions& options) {
    Notes notes;
    notes.peaks = find_peaks(spectrum, options);
    attribute_harmonics(spectrum, options, notes.peaks);
    notes.pitch_classes = counted_pitch_classes(notes.peaks);
    int bass_class = -1;
    for (const Peak& peak : notes.peaks) {
        if (peak.fundamental < 0) {
            bass_class = pitch_class_of(peak.midi);
            break;
        }
    }
    notes.chord = identify_chord(notes.pitch_classes, bass_class);
    return notes;
}
