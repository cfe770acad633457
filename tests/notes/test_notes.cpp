#include "notes/notes.h"
#include "notes_test_support.h"

#include <gtest/gtest.h>

namespace {

// A tone with decaying harmonics 1/n, as a plucked or bowed string gives.
void add_note(std::vector<Partial>& partials, int midi, double strength) {
    for (int n = 1; n <= 6; ++n)
        partials.push_back({n * note_hz(midi, 440), strength / n, 0.7 * n});
}

std::vector<std::string> class_names(const Notes& notes) {
    std::vector<std::string> names;
    for (int pc : notes.pitch_classes) names.push_back(pitch_class_name(pc, false));
    return names;
}

TEST(FindNotes, ChordsOfHarmonicTones) {
    struct Case {
        std::vector<int> midi;
        const char* chord;
    } cases[] = {{{60, 64, 67}, "C"},
                 {{57, 60, 64}, "Am"},
                 {{55, 59, 62, 65}, "G7"},
                 {{62, 65, 69, 72}, "Dm7"},
                 {{64, 67, 72}, "C"}};
    for (const Case& c : cases) {
        std::vector<Partial> partials;
        for (int midi : c.midi) add_note(partials, midi, 0.15);
        Notes notes = find_notes(spectrum_of(partials), NotesOptions{});
        EXPECT_EQ(chord_name(notes.chord, false), c.chord);
        EXPECT_EQ(notes.pitch_classes.size(), c.midi.size()) << c.chord;
        // Lowest first; the bass's second harmonic is named as such.
        const Peak& bass = notes.peaks.front();
        EXPECT_EQ(bass.midi, c.midi.front());
        bool octave_named = false;
        for (const Peak& peak : notes.peaks) {
            octave_named |=
                peak.harmonic == 2 && peak.fundamental == 0 && peak.midi == c.midi.front() + 12;
        }
        EXPECT_TRUE(octave_named) << c.chord;
    }
}

TEST(FindNotes, StrongestClassFirstAndAConcertPitch) {
    // A3 the weakest, C#4 the strongest: pure tones, no partials shared.
    std::vector<Partial> partials = {
        {note_hz(57, 440), 0.1}, {note_hz(61, 440), 0.3}, {note_hz(64, 440), 0.2}};
    NotesOptions options;
    options.a4_hz = 415.3047; // every note named a semitone higher
    Notes notes = find_notes(spectrum_of(partials), options);
    EXPECT_EQ(class_names(notes), (std::vector<std::string>{"D", "F", "A#"}));
    EXPECT_EQ(chord_name(notes.chord, false), "A#");
}

TEST(FindNotes, AWeakClassBesideAChordIsListedButNamesNoOtherChord) {
    // C4 E4 G4 and a quiet F#5 that counts as a pitch class of its own.
    std::vector<Partial> partials;
    for (int midi : {60, 64, 67}) add_note(partials, midi, 0.15);
    partials.push_back({note_hz(78, 440), 0.04});
    Notes notes = find_notes(spectrum_of(partials), NotesOptions{});
    ASSERT_EQ(notes.pitch_classes.size(), 4u);
    EXPECT_EQ(pitch_class_name(notes.pitch_classes.back(), false), "F#");
    EXPECT_EQ(chord_name(notes.chord, false), "C");
}

TEST(FindNotes, TheBasssThirdPartialIsTheFifthOfAnOpenChord) {
    // (notes, whether they have partials, the chord): the fifth over the bass is added only where
    // the others form no chord and the bass's 3rd partial is a peak, and only if it makes one.
    struct Case {
        std::vector<int> midi;
        bool harmonic;
        const char* chord;
    } cases[] = {{{48, 64}, true, "C"},     {{48, 63}, true, "Cm"},   {{48, 64, 70}, true, "C7"},
                 {{48, 65}, true, "Csus4"}, {{48, 64}, false, ""},    {{52, 60}, true, ""},
                 {{48}, true, ""},          {{48, 52, 55}, true, "C"}};
    for (const Case& c : cases) {
        std::vector<Partial> partials;
        for (int midi : c.midi) {
            if (c.harmonic)
                add_note(partials, midi, 0.15);
            else
                partials.push_back({note_hz(midi, 440), 0.15});
        }
        Notes notes = find_notes(spectrum_of(partials), NotesOptions{});
        EXPECT_EQ(chord_name(notes.chord, false), c.chord)
            << c.midi.front() << " " << c.midi.back();
        // The pitch classes stay the sounding notes'.
        EXPECT_EQ(notes.pitch_classes.size(), c.midi.size()) << c.chord;
    }
    // A weak class beside the root and third is colour: the fifth completes the two.
    std::vector<Partial> partials;
    for (int midi : {48, 64}) add_note(partials, midi, 0.15);
    partials.push_back({note_hz(74, 440), 0.06});
    Notes notes = find_notes(spectrum_of(partials), NotesOptions{});
    EXPECT_EQ(class_names(notes), (std::vector<std::string>{"C", "E", "D"}));
    EXPECT_EQ(chord_name(notes.chord, false), "C");
}

TEST(FindNotes, SilenceHasNothing) {
    Notes notes = find_notes(spectrum_of({}), NotesOptions{});
    EXPECT_TRUE(notes.peaks.empty());
    EXPECT_TRUE(notes.pitch_classes.empty());
    EXPECT_EQ(notes.chord.quality, ChordQuality::None);
}

} // namespace
