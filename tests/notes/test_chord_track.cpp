/*
 * Feeds a ChordTracker made-up pitch class weights one frame at a time and compares the runs of
 * chords it decodes, written as text. Every test builds its own trackers, so no decoding state
 * passes between them. Frames must all be observed before the runs are read, since reading them
 * commits whatever is still pending. The last test needs no tracker and checks which groups of
 * notes count as a struck chord.
 */
#include "notes/chord_track.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// Each listed class gets the same weight, so no class stands out by strength. The numbers index
// the weights directly and so must be pitch classes, 0 for C, not MIDI numbers.
EventChroma chroma_of(const std::vector<int>& classes, int bass, bool struck) {
    EventChroma chroma;
    for (int pc : classes) chroma.weight[pc] = 1.0f;
    chroma.bass = bass;
    chroma.struck = struck;
    return chroma;
}

// The decoded runs as "classes from-to", "N" for no chord.
std::vector<std::string> decoded(ChordTracker& tracker) {
    // Without this commit the frames still pending would be absent from the runs.
    tracker.commit(tracker.pending());
    std::vector<std::string> out;
    for (const CommittedRun& run : tracker.runs) {
        std::string text;
        // Classes print in the state's own order, not the order observed: {9, 0, 4} reads "0 4 9".
        for (int pc : tracker.states[run.state].classes) text += std::to_string(pc) + " ";
        if (text.empty()) text = "N ";
        out.push_back(text + std::to_string(run.first_frame) + "-" +
                      std::to_string(run.last_frame));
    }
    return out;
}

using Strings = std::vector<std::string>;

TEST(ChordTracker, ChangesWhereTheNextChordIsHeard) {
    ChordTracker tracker(0.05);
    for (int i = 0; i < 40; ++i) tracker.observe(chroma_of({0, 4, 7}, 0, true), true, false);
    for (int i = 0; i < 40; ++i) tracker.observe(chroma_of({9, 0, 4}, 9, true), true, false);
    // The second run starts at 40, the very frame where the new chord is first observed.
    EXPECT_EQ(decoded(tracker), (Strings{"0 4 7 0-39", "0 4 9 40-79"}));
}

TEST(ChordTracker, AFrameOrTwoOfAnotherChordIsNoChange) {
    ChordTracker tracker(0.05);
    for (int i = 0; i < 40; ++i) {
        // Two frames of D minor inside forty of C major.
        bool flicker = i == 20 || i == 21;
        tracker.observe(chroma_of(flicker ? std::vector<int>{2, 5, 9} : std::vector<int>{0, 4, 7},
                                  flicker ? 2 : 0, true),
                        true, false);
    }
    EXPECT_EQ(decoded(tracker), (Strings{"0 4 7 0-39"}));
}

TEST(ChordTracker, OneClassHoldsAStruckChordButNamesNone) {
    ChordTracker held(0.05);
    for (int i = 0; i < 20; ++i) held.observe(chroma_of({7, 11, 2}, 7, true), true, false);
    // D belongs to the G chord before it, so these frames extend that run to 39; the same frames
    // with no chord before them give N below.
    for (int i = 0; i < 20; ++i) held.observe(chroma_of({2}, 2, false), true, false);
    EXPECT_EQ(decoded(held), (Strings{"2 7 11 0-39"}));

    ChordTracker melody(0.05);
    for (int i = 0; i < 20; ++i) melody.observe(chroma_of({2}, 2, false), true, false);
    EXPECT_EQ(decoded(melody), (Strings{"N 0-19"}));
}

TEST(ChordTracker, SilenceEndsTheChord) {
    ChordTracker tracker(0.05);
    for (int i = 0; i < 20; ++i) tracker.observe(chroma_of({0, 4, 7}, 0, true), true, false);
    for (int i = 0; i < 20; ++i) tracker.observe(EventChroma{}, false, false);
    EXPECT_EQ(decoded(tracker), (Strings{"0 4 7 0-19", "N 20-39"}));
}

TEST(StrikesChord, ThreeClassesNearTheStrongestThatTheTableNames) {
    struct Case {
        std::vector<std::pair<int, double>> group; // MIDI number, dB
        bool strikes;
    };
    // Levels count as well as classes: a fifth 6 dB down still completes the triad, one 20 dB down
    // leaves only two classes.
    const Case cases[] = {
        {{{60, 0}, {64, -3}, {67, -6}}, true},
        {{{48, 0}, {60, -1}, {64, -4}, {67, -2}}, true}, // a doubled root
        {{{60, 0}, {64, 0}}, false},                     // two classes
        {{{60, 0}, {72, 0}, {84, 0}}, false},            // one class in three octaves
        {{{60, 0}, {64, 0}, {67, -20}}, false},          // the fifth 20 dB down
        {{{60, 0}, {61, 0}, {62, 0}}, false},            // a cluster the table does not name
    };
    for (const Case& c : cases) EXPECT_EQ(strikes_chord(c.group), c.strikes) << c.group[0].first;
}

} // namespace
