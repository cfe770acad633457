// The notes of a spectrum: peaks, harmonics folded, pitch classes and chord.
#include "notes/notes.h"

#include <algorithm>

namespace {

// Whether a peak above the level is the 3rd partial of the lowest sounding note.
bool bass_third_partial_is_peak(const Notes& notes) {
    if (notes.sounding.empty()) return false;
    // The sounding notes are ordered lowest first, so the front one is the bass; its frequency may
    // come from its partials alone.
    double bass_hz = notes.sounding.front().hz;
    return std::any_of(notes.peaks.begin(), notes.peaks.end(), [&](const Peak& peak) {
        return !peak.below_level && is_partial(peak.hz, bass_hz, 3);
    });
}

} // namespace

Chord chord_of_notes(const Notes& notes) {
    Chord chord = chord_of_strongest(notes.pitch_classes, notes.bass);
    if (chord.quality != ChordQuality::None || notes.bass < 0 || !bass_third_partial_is_peak(notes))
        return chord;
    // Seven semitones up, wrapped to 0..11: a bass of 9 (A) gives 16 % 12 = 4 (E).
    int fifth = (notes.bass + 7) % 12;
    const std::vector<int>& classes = notes.pitch_classes;
    // A fifth already counted was in the sets tried above; adding it again would only duplicate a
    // class.
    if (std::find(classes.begin(), classes.end(), fifth) != classes.end()) return chord;
    // Drops the weakest class each round. Classes {0, 4} over bass 0 become {0, 4, 7}, C major;
    // with fewer than two classes the loop never runs and the chord stays None.
    for (size_t count = classes.size(); count >= 2 && chord.quality == ChordQuality::None;
         --count) {
        std::vector<int> strongest(classes.begin(), classes.begin() + static_cast<long>(count));
        strongest.push_back(fifth);
        chord = identify_chord(strongest, notes.bass);
    }
    return chord;
}

Notes find_notes(const Spectrum& spectrum, const NotesOptions& options) {
    Notes notes;
    notes.peaks = find_peaks(spectrum, options);
    // Must precede sounding_notes, which expects folded peaks, including the fundamentals added
    // here from under the level.
    attribute_harmonics(spectrum, options, notes.peaks);
    notes.sounding = sounding_notes(spectrum, options, notes.peaks);
    if (!notes.sounding.empty()) notes.bass = pitch_class_of(notes.sounding.front().midi);
    notes.pitch_classes = counted_pitch_classes(notes.sounding);
    // Comes last because it reads the peaks, sounding notes, bass and pitch classes set above.
    notes.chord = chord_of_notes(notes);
    return notes;
}
