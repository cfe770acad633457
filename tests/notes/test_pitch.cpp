/*
 * Checks the ways between a frequency, its MIDI note with cents, and the note's name. nearest_note
 * goes from hertz to a note, note_hz from a note to hertz, note_name writes a name and parse_note
 * reads it back. The cases sit at the edges: quarter tones, octaves below 0, both spellings of the
 * black keys, and text that is no note.
 */
#include "notes/notes.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(NearestNote, NamesAndCentsInTheHalfOpenRange) {
    struct Case {
        double hz, a4;
        const char* note;
        double cents;
    } cases[] = {
        {440, 440, "A4", 0},
        {261.6256, 440, "C4", 0},
        {27.5, 440, "A0", 0},
        {440 * std::exp2(49.9 / 1200.0), 440, "A4", 49.9},
        {440 * std::exp2(50.1 / 1200.0), 440, "A#4", -49.9},
        {440 * std::exp2(-49.9 / 1200.0), 440, "A4", -49.9},
        {440 * std::exp2(-50.1 / 1200.0), 440, "G#4", 49.9},
        {432, 432, "A4", 0},
        {440, 415.3047, "A#4", 0},            // a semitone low concert pitch
        {11025.0 / 8192, 440, "F-4", -23.44}, // bin 1 at 11025 Hz, far below MIDI 0
    };
    for (const Case& c : cases) {
        NearestNote note = nearest_note(c.hz, c.a4);
        EXPECT_EQ(note_name(note.midi, false), c.note) << c.hz;
        EXPECT_NEAR(note.cents, c.cents, 0.05) << c.hz;
        EXPECT_GT(note.cents, -50) << c.hz;
        EXPECT_LE(note.cents, 50) << c.hz;
    }
}

TEST(NearestNote, CentsStayInTheHalfOpenRangeAcrossQuarterTones) {
    // Each quarter tone between A0 and C8, and a hair either side of it.
    for (int quarter = 2 * 21; quarter <= 2 * 108; ++quarter) {
        for (double hair : {-1e-9, 0.0, 1e-9}) {
            // quarter counts half semitones, so quarter / 2.0 is a MIDI number: 42 is A0 at 21,
            // and 43 is 21.5, midway to 22. There 21 with +50 cents is allowed but 22 with -50 is
            // not.
            double hz = 440 * std::exp2((quarter / 2.0 - 69 + hair) / 12);
            NearestNote note = nearest_note(hz, 440);
            EXPECT_GT(note.cents, -50) << hz;
            EXPECT_LE(note.cents, 50) << hz;
            EXPECT_NEAR(note.midi + note.cents / 100, quarter / 2.0 + hair, 1e-6) << hz;
        }
    }
}

TEST(NoteName, OctavesChangeAtC) {
    struct Case {
        int midi;
        const char *sharps, *flats;
    } cases[] = {{60, "C4", "C4"},  {59, "B3", "B3"},  {61, "C#4", "Db4"}, {70, "A#4", "Bb4"},
                 {0, "C-1", "C-1"}, {127, "G9", "G9"}, {21, "A0", "A0"},   {-1, "B-2", "B-2"}};
    // The -1 case shows the octave rounding down: floor(-1 / 12) - 1 is -2, where a division cut
    // towards 0 would give B-1.
    for (const Case& c : cases) {
        EXPECT_EQ(note_name(c.midi, false), c.sharps);
        EXPECT_EQ(note_name(c.midi, true), c.flats);
    }
    EXPECT_EQ(pitch_class_name(6, false), "F#");
    EXPECT_EQ(pitch_class_name(6, true), "Gb");
}

TEST(ParseNote, NotesAndPitchClassesInEitherSpelling) {
    // The octave belongs to the letter and the accidental moves the note afterwards: B#3 is 59 + 1
    // = 60, Cb4 is 60 - 1 = 59. A pitch class wraps round instead, so B# is 0 and Cb is 11.
    struct Case {
        const char* text;
        int value;
        bool is_pitch_class;
    } cases[] = {{"A#4", 70, false}, {"Bb4", 70, false}, {"C4", 60, false},  {"B#3", 60, false},
                 {"Cb4", 59, false}, {"C-1", 0, false},  {"G9", 127, false}, {"e2", 40, false},
                 {"C", 0, true},     {"Eb", 3, true},    {"B#", 0, true},    {"Cb", 11, true}};
    for (const Case& c : cases) {
        // Both start out wrong, so the checks below hold only if parse_note sets them.
        int value = -100;
        bool is_pitch_class = !c.is_pitch_class;
        ASSERT_TRUE(parse_note(c.text, value, is_pitch_class)) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
        EXPECT_EQ(is_pitch_class, c.is_pitch_class) << c.text;
    }
    // C-2, Cb-1, G#9 and C10 would be -12, -1, 128 and 132, outside MIDI's 0 to 127. A refusal
    // must leave value as it was.
    for (const char* bad :
         {"", "H4", "C##4", "C4x", "4", "C-2", "Cb-1", "G#9", "C10", "#4", "C 4"}) {
        int value = -100;
        bool is_pitch_class = false;
        EXPECT_FALSE(parse_note(bad, value, is_pitch_class)) << bad;
        EXPECT_EQ(value, -100) << bad;
    }
}

TEST(ParseNote, ReadsEveryNameItWrites) {
    for (int midi = 0; midi <= 127; ++midi) {
        for (bool flats : {false, true}) {
            int value = -1;
            bool is_pitch_class = true;
            ASSERT_TRUE(parse_note(note_name(midi, flats), value, is_pitch_class));
            EXPECT_EQ(value, midi);
            EXPECT_FALSE(is_pitch_class);
        }
    }
}

TEST(NoteHz, EqualTemperamentAtTheConcertPitch) {
    EXPECT_DOUBLE_EQ(note_hz(69, 440), 440);
    EXPECT_DOUBLE_EQ(note_hz(81, 440), 880);
    // Nine semitones down from A4: 440 * 2^(-9/12).
    EXPECT_NEAR(note_hz(60, 440), 261.6256, 1e-4);
    EXPECT_NEAR(note_hz(69, 432), 432, 1e-9);
}

} // namespace
