// The notes that sound: the fundamentals the folded peaks name, each weighted by its partials.
#include "notes/notes.h"

#include <algorithm>
#include <array>
#include <cmath>

std::vector<SoundingNote> sounding_notes(const std::vector<Peak>& peaks,
                                         const NotesOptions& options) {
    std::vector<SoundingNote> notes;
    std::vector<int> index_of(peaks.size(), -1);
    for (size_t i = 0; i < peaks.size(); ++i) {
        const Peak& peak = peaks[i];
        if (peak.fundamental >= 0 || peak.midi < options.lowest_midi) continue;
        SoundingNote note;
        note.midi = peak.midi;
        note.hz = peak.hz;
        note.cents = peak.cents;
        note.fundamental_bin = peak.below_level ? -1 : peak.bin;
        index_of[i] = static_cast<int>(notes.size());
        notes.push_back(note);
    }
    for (size_t i = 0; i < peaks.size(); ++i) {
        int owner = peaks[i].fundamental >= 0 ? peaks[i].fundamental : static_cast<int>(i);
        if (index_of[owner] >= 0) notes[index_of[owner]].activation += peaks[i].amplitude;
    }
    double strongest = 0;
    for (const SoundingNote& note : notes) strongest = std::max(strongest, note.activation);
    for (SoundingNote& note : notes) note.db = 20 * std::log10(note.activation / strongest);
    return notes;
}

std::vector<int> counted_pitch_classes(const std::vector<SoundingNote>& notes) {
    std::array<double, 12> weight{};
    for (const SoundingNote& note : notes) weight[pitch_class_of(note.midi)] += note.activation;
    double strongest = *std::max_element(weight.begin(), weight.end());
    std::vector<int> classes;
    if (strongest <= 0) return classes;
    for (int pc = 0; pc < 12; ++pc) {
        if (weight[pc] >= pitch_class_fraction * strongest) classes.push_back(pc);
    }
    std::stable_sort(classes.begin(), classes.end(),
                     [&](int a, int b) { return weight[a] > weight[b]; });
    return classes;
}
