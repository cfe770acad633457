#include "notes/notes.h"
#include "notes_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

// Each peak as "note" for a fundamental, "note h n of fundamental" for a harmonic, with "*"
// for a fundamental found under the level.
std::vector<std::string> folded(const std::vector<Partial>& partials) {
    Spectrum spectrum = spectrum_of(partials);
    NotesOptions options;
    std::vector<Peak> peaks = find_peaks(spectrum, options);
    attribute_harmonics(spectrum, options, peaks);
    std::vector<std::string> out;
    for (const Peak& peak : peaks) {
        std::string text = note_name(peak.midi, false) + (peak.below_level ? "*" : "");
        if (peak.fundamental >= 0) {
            text += " h" + std::to_string(peak.harmonic) + " of " +
                    note_name(peaks[peak.fundamental].midi, false);
        }
        out.push_back(text);
    }
    return out;
}

using Strings = std::vector<std::string>;

TEST(AttributeHarmonics, LowestFundamentalThatFits) {
    // 880 Hz is the 4th harmonic of 220, not the 2nd of 440.
    EXPECT_EQ(folded({{220, 0.3}, {440, 0.3}, {880, 0.3}}),
              (Strings{"A3", "A4 h2 of A3", "A5 h4 of A3"}));
    // A fifth is no harmonic: 330 Hz is 1.5 times 220.
    EXPECT_EQ(folded({{220, 0.3}, {330, 0.3}}), (Strings{"A3", "E4"}));
}

TEST(AttributeHarmonics, StiffStringPartialsRunSharp) {
    // E5 with partials n f sqrt(1 + B n^2) / sqrt(1 + B), B = 0.0012: the 5th 25 cents sharp,
    // the 7th 50.
    double e5 = 659.2551, b = 0.0012;
    std::vector<Partial> partials;
    for (int n = 1; n <= 7; ++n) {
        partials.push_back({n * e5 * std::sqrt((1 + b * n * n) / (1 + b)), 0.4 / n});
    }
    Strings names = folded(partials);
    ASSERT_EQ(names.size(), 7u);
    EXPECT_EQ(names[0], "E5");
    for (size_t i = 1; i < names.size(); ++i) {
        EXPECT_NE(names[i].find(" h" + std::to_string(i + 1) + " of E5"), std::string::npos)
            << names[i];
    }
    // 30 cents flat of the 3rd harmonic is no partial of a string.
    EXPECT_EQ(folded({{220, 0.3}, {660 * std::exp2(-30 / 1200.0), 0.3}}), (Strings{"A3", "E5"}));
}

TEST(AttributeHarmonics, FundamentalUnderTheLevelFoundThroughItsPartials) {
    // E4 23 dB under the strongest partial, its 3rd partial B5 16 dB under it: B5 is E4's
    // partial, not a note of its own.
    double e4 = 329.6276;
    EXPECT_EQ(folded({{e4, 0.07}, {2 * e4, 1.0}, {3 * e4, 0.16}}),
              (Strings{"E4*", "E5 h2 of E4", "B5 h3 of E4"}));
    // E4 30 dB under E5 is too weak to be E5's fundamental but not B5's, which comes later:
    // E5 still goes to E4, the lowest fundamental that fits.
    EXPECT_EQ(folded({{e4, 0.03}, {2 * e4, 1.0}, {3 * e4, 0.2}}),
              (Strings{"E4*", "E5 h2 of E4", "B5 h3 of E4"}));
    // 38 dB down E4 is no longer a fundamental's trace but noise: E5 and B5 stand alone.
    EXPECT_EQ(folded({{e4, 0.012}, {2 * e4, 1.0}, {3 * e4, 0.16}}), (Strings{"E5", "B5"}));
}

TEST(AttributeHarmonics, SpreadOfOnePartialIsOneNote) {
    // An ensemble's F4: voices 55 cents below and 50 above, 16 dB down.
    double f4 = 349.2282;
    Strings ensemble = folded(
        {{f4, 0.5}, {f4 * std::exp2(-55 / 1200.0), 0.08}, {f4 * std::exp2(50 / 1200.0), 0.08}});
    EXPECT_EQ(ensemble, (Strings{"E4 h1 of F4", "F4", "F4 h1 of F4"}));
    // A vibrato's sidebands 8 Hz either side of E1, 19 dB down, semitones away in cents.
    double e1 = 41.2034;
    EXPECT_EQ(folded({{e1 - 8, 0.056}, {e1, 0.5}, {e1 + 8, 0.056}}),
              (Strings{"C1 h1 of E1", "E1", "G1 h1 of E1"}));
    // Two notes a semitone apart, as strong as each other, stay two.
    EXPECT_EQ(folded({{329.6276, 0.4}, {f4, 0.4}}), (Strings{"E4", "F4"}));
}

TEST(IdentifyChord, TheTable) {
    struct Case {
        std::vector<int> classes;
        int bass;
        const char* name;
    } cases[] = {
        {{0, 4, 7}, 0, "C"},
        {{9, 0, 4}, 9, "Am"},
        {{11, 2, 5}, 11, "Bdim"},
        {{0, 4, 8}, 0, "Caug"},
        {{7, 11, 2, 5}, 7, "G7"},
        {{0, 4, 7, 11}, 0, "Cmaj7"},
        {{2, 5, 9, 0}, 2, "Dm7"},
        {{11, 2, 5, 9}, 11, "Bm7b5"},
        {{11, 2, 5, 8}, 11, "Bdim7"},
        {{2, 4, 9}, 2, "Dsus2"},
        {{2, 7, 9}, 2, "Dsus4"},
        {{4, 7, 0}, 4, "C"}, // an inversion names its root
        // A set that fits several roots: the bass's class when it is one, else the table's
        // first (sus2 before sus4, then roots from C up).
        {{2, 4, 9}, 9, "Asus4"},
        {{2, 4, 9}, 4, "Dsus2"},
        {{0, 4, 8}, 8, "G#aug"},
        {{0, 4, 8}, -1, "Caug"},
        {{11, 2, 5, 8}, 5, "Fdim7"},
        {{11, 2, 5, 8}, 7, "Ddim7"},
        // No chord: two classes, five, or three outside the table.
        {{0, 7}, 0, ""},
        {{0, 2, 4, 7, 11}, 0, ""},
        {{0, 2, 4}, 0, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(chord_name(identify_chord(c.classes, c.bass), false), c.name) << c.name;
    }
    EXPECT_EQ(chord_name(identify_chord({1, 5, 8}, 1), true), "Db");
    EXPECT_EQ(chord_name(identify_chord({10, 1, 5, 8}, 10), true), "Bbm7");
}

TEST(ChordOfStrongest, WeakestClassesDroppedUntilTheyFormOne) {
    struct Case {
        std::vector<int> classes; // strongest first
        int bass;
        const char* name;
    } cases[] = {
        {{0, 4, 7}, 0, "C"},
        {{0, 4, 7, 10}, 0, "C7"},       // all four form one: the seventh is kept
        {{0, 4, 7, 2}, 0, "C"},         // a partial's weak D beside the triad
        {{0, 4, 7, 10, 2, 6}, 0, "C7"}, // two weak classes, the seventh stronger than both
        {{9, 0, 4, 2, 7}, 9, "Am"},
        {{2, 4, 9, 0}, 9, "Asus4"}, // the root rule of what is left: the bass's class
        {{2, 4, 9, 0}, 2, "Dsus2"},
        // A class stronger than the chord's is never dropped: none.
        {{0, 2, 4, 7}, 0, ""},
        {{0, 7}, 0, ""},
        {{}, -1, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(chord_name(chord_of_strongest(c.classes, c.bass), false), c.name) << c.name;
    }
}

} // namespace
