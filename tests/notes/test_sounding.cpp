#include "notes/notes.h"
#include "notes_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

std::vector<std::string> sounding_names(const Notes& notes) {
    std::vector<std::string> names;
    for (const SoundingNote& note : notes.sounding) names.push_back(note_name(note.midi, false));
    return names;
}

using Strings = std::vector<std::string>;

// A tone with partials 1/n.
void add_tone(std::vector<Partial>& partials, double hz, double strength, int count = 6) {
    for (int n = 1; n <= count; ++n) partials.push_back({n * hz, strength / n, 0.7 * n});
}

TEST(SoundingNotes, LowestFirstWithTheirFundamentalPeaks) {
    std::vector<Partial> partials;
    add_tone(partials, note_hz(52, 440), 0.2); // E3, the bass
    add_tone(partials, note_hz(60, 440), 0.3); // C4, the strongest
    add_tone(partials, note_hz(67, 440), 0.15);
    Notes notes = find_notes(spectrum_of(partials), NotesOptions{});
    ASSERT_EQ(sounding_names(notes), (Strings{"E3", "C4", "G4"}));
    EXPECT_EQ(notes.bass, 4);
    EXPECT_EQ(chord_name(notes.chord, false), "C");
    for (const SoundingNote& note : notes.sounding) {
        ASSERT_GE(note.fundamental_bin, 0);
        const Peak* peak = nullptr;
        for (const Peak& p : notes.peaks) peak = p.bin == note.fundamental_bin ? &p : peak;
        ASSERT_NE(peak, nullptr);
        EXPECT_EQ(note.hz, peak->hz);
        EXPECT_NEAR(note.cents, 0, 0.5);
        EXPECT_LE(note.db, 0);
    }
    double loudest = -1;
    for (const SoundingNote& note : notes.sounding) loudest = std::max(loudest, note.db);
    EXPECT_EQ(loudest, 0);
}

TEST(SoundingNotes, NoneBelowTheLowestNote) {
    // G0 at 24.5 Hz with its partials: under A0 by default, so its partials are heard from
    // its octave up; a note with --lowest C0 (an organ's).
    std::vector<Partial> partials;
    add_tone(partials, note_hz(19, 440), 0.5);
    Spectrum spectrum = spectrum_of(partials);
    Notes notes = find_notes(spectrum, NotesOptions{});
    ASSERT_FALSE(notes.sounding.empty());
    EXPECT_EQ(note_name(notes.sounding.front().midi, false), "G1");
    NotesOptions organ;
    organ.lowest_midi = 12;
    EXPECT_EQ(sounding_names(find_notes(spectrum, organ)), (Strings{"G0"}));
    // A rumble alone, under A0: no note at all.
    Notes rumble = find_notes(spectrum_of({{18, 0.5}}), NotesOptions{});
    EXPECT_FALSE(rumble.peaks.empty());
    EXPECT_TRUE(rumble.sounding.empty());
    EXPECT_EQ(rumble.bass, -1);
}

SoundingNote weighted(int midi, double activation) {
    SoundingNote note;
    note.midi = midi;
    note.activation = activation;
    note.weight = activation;
    return note;
}

TEST(CountedPitchClasses, WeightedByActivationStrongestFirst) {
    // C3 and C5 (1.5 for C), E4 (1.0), a stray F#4 just under the fraction of C, G5 just over.
    double cut = 1.5 * pitch_class_fraction;
    std::vector<SoundingNote> notes = {weighted(48, 1.0), weighted(64, 1.0),
                                       weighted(66, cut - 0.001), weighted(72, 0.5),
                                       weighted(79, cut + 0.001)};
    EXPECT_EQ(counted_pitch_classes(notes), (std::vector<int>{0, 4, 7}));
    EXPECT_TRUE(counted_pitch_classes(std::vector<SoundingNote>{}).empty());
}

} // namespace
