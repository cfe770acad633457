// The timeline's analysis on tones made here, and its labels.
#include "notes/timeline.h"
#include "output/timeline_report.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

constexpr double RATE = 11025;

// Tones at the analysis rate on spectrel's scale: (start, end, midi) each, decaying.
std::vector<float> tones(double seconds, const std::vector<std::array<double, 3>>& notes) {
    // 4 s make 44100 samples. The notes are summed into them, so those that overlap in time sound
    // as a chord.
    std::vector<float> samples(static_cast<size_t>(seconds * RATE), 0.0f);
    for (const auto& n : notes) {
        double hz = 440 * std::exp2((n[2] - 69) / 12);
        // The end is exclusive and the tone stops there without a fade: {0.3, 0.8, 60} fills
        // samples 3307 to 8819, and a note from 0.8 s starts on 8820.
        for (size_t i = static_cast<size_t>(n[0] * RATE); i < n[1] * RATE && i < samples.size();
             ++i) {
            double t = i / RATE - n[0];
            double a = 30 * std::exp(-t * 0.3); // a held note fades slowly
            for (int h = 1; h <= 3; ++h)
                samples[i] += static_cast<float>(a / h * std::sin(2 * M_PI * h * hz * t));
        }
    }
    return samples;
}

TimelineResult analyse(const std::vector<float>& samples, size_t chunk = 4096) {
    TimelineOptions options;
    TimelineAnalyser analyser(options);
    // The last chunk may be shorter: 44100 samples are ten pushes of 4096 and one of 3140. finish
    // comes after the last push and gives the result.
    for (size_t i = 0; i < samples.size(); i += chunk)
        analyser.push(samples.data() + i, std::min(chunk, samples.size() - i));
    return analyser.finish();
}

TEST(Timeline, NotesStartAtTheirOnsetsAndEndAtTheNextOnesOrTheEnd) {
    // A melody, a repeated note, then a chord held to the end of the recording.
    std::vector<float> samples = tones(4, {{{0.3, 0.8, 60}},
                                           {{0.8, 1.2, 64}},
                                           {{1.3, 1.8, 64}},
                                           {{2.0, 4.0, 55}},
                                           {{2.0, 4.0, 59}},
                                           {{2.0, 4.0, 62}}});
    TimelineResult result = analyse(samples);
    struct Expected {
        double onset;
        int midi;
    };
    // In the order the result must have: by onset, and the three struck together at 2.0 s from the
    // lowest up.
    const Expected expected[] = {{0.3, 60}, {0.8, 64}, {1.3, 64}, {2.0, 55}, {2.0, 59}, {2.0, 62}};
    ASSERT_EQ(result.notes.size(), std::size(expected));
    for (size_t i = 0; i < result.notes.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(result.notes[i].onset, expected[i].onset, 0.03);
        EXPECT_EQ(result.notes[i].midi, expected[i].midi);
        EXPECT_NEAR(result.notes[i].cents, 0, 2);
    }
    EXPECT_NEAR(result.notes[0].offset, 0.8, 0.03);
    EXPECT_NEAR(result.notes[1].offset, 1.2, 0.03); // detached, then struck again
    // A note still held when the stream stops ends at the stream's length, 44100 / 11025 = 4.0, so
    // no tolerance for finding an offset is needed.
    EXPECT_DOUBLE_EQ(result.notes.back().offset, 4.0);
    EXPECT_DOUBLE_EQ(result.duration, 4.0);
    // The melody is no chord; the held chord is G from its onset to the end.
    ASSERT_FALSE(result.chords.empty());
    const ChordSegment& last = result.chords.back();
    EXPECT_EQ(last.chord.quality, ChordQuality::Major);
    // Pitch class 7 is G: 55 % 12 = 7, and 59 and 62 add B and D.
    EXPECT_EQ(last.chord.root, 7);
    EXPECT_NEAR(last.start, 2.0, 0.03);
    EXPECT_DOUBLE_EQ(last.end, 4.0);
    for (const ChordSegment& s : result.chords)
        if (s.end <= 1.9) {
            EXPECT_EQ(s.chord.quality, ChordQuality::None);
        }
}

TEST(Timeline, TheChunksOfTheStreamDoNotChangeTheResult) {
    std::vector<float> samples = tones(3, {{{0.5, 1.5, 57}}, {{1.5, 3.0, 60}}});
    // 33075 samples, in one push against 4725 pushes of 7. The times are compared for equality, so
    // the cutting of the stream may not move them even by a rounding error.
    TimelineResult whole = analyse(samples, samples.size()), small = analyse(samples, 7);
    ASSERT_EQ(whole.notes.size(), small.notes.size());
    for (size_t i = 0; i < whole.notes.size(); ++i) {
        EXPECT_EQ(whole.notes[i].onset, small.notes[i].onset);
        EXPECT_EQ(whole.notes[i].offset, small.notes[i].offset);
    }
    EXPECT_EQ(whole.chords.size(), small.chords.size());
}

// The notes sounding as a listener asks after each 512 samples: from the first answer after a
// change that names the notes after it, they hold until the end, and that answer comes within
// 0.2 s of the change.
TEST(Timeline, TheNotesSoundingNowFollowAChangeWithinAFifthOfASecond) {
    const double change = 1.0;
    struct Case {
        const char* name;
        // The tones as tones() takes them; before and after are MIDI notes from the lowest up, the
        // order in which sounding() has to give them.
        std::vector<std::array<double, 3>> notes;
        std::vector<int> before, after;
    };
    const Case cases[] = {
        {"C major, then F major",
         {{{0, 1, 60}}, {{0, 1, 64}}, {{0, 1, 67}}, {{1, 2, 65}}, {{1, 2, 69}}, {{1, 2, 72}}},
         {60, 64, 67},
         {65, 69, 72}},
        {"C held from C major into F major",
         {{{0, 2, 60}}, {{0, 1, 64}}, {{0, 1, 67}}, {{1, 2, 65}}, {{1, 2, 69}}},
         {60, 64, 67},
         {60, 65, 69}},
        {"C major, then silence", {{{0, 1, 60}}, {{0, 1, 64}}, {{0, 1, 67}}}, {60, 64, 67}, {}},
        {"A4, then A4 struck again with C#5 and E5",
         {{{0, 1, 69}}, {{1, 2, 69}}, {{1, 2, 73}}, {{1, 2, 76}}},
         {69},
         {69, 73, 76}},
    };
    // 512 samples are 46.4 ms. The change at 1.0 s falls between the ends of step 21 (0.975 s) and
    // step 22 (1.022 s), so 0.2 s leaves room for four answers: the notes must be right by step
    // 25, at 1.161 s.
    constexpr size_t STEP = 512;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> samples = tones(2, c.notes);
        TimelineOptions options;
        options.keep_history = false;
        TimelineAnalyser analyser(options);
        double settled = -1; // the end of the first step from which the notes are the new ones
        // Whole steps only: 43 are pushed, and the last 34 of the 22050 samples are left out.
        // finish is not called, since sounding() is asked while the stream runs.
        for (size_t i = 0; i + STEP <= samples.size(); i += STEP) {
            analyser.push(samples.data() + i, STEP);
            double end = static_cast<double>(i + STEP) / RATE;
            std::vector<int> now;
            for (const NoteEvent& e : analyser.sounding()) now.push_back(e.midi);
            // Takes in steps 20 and 21, ending at 0.929 s and 0.975 s: the old notes must still be
            // there just before the change.
            if (end > change - 0.1 && end <= change) {
                EXPECT_EQ(now, c.before) << "at " << end;
            }
            if (end > change && now == c.after && settled < 0) settled = end;
            // A wrong answer takes settled back, so notes that come right and then flicker count
            // from their last return. If the final answer is wrong, -1 is left and the assertion
            // below fails.
            if (now != c.after) settled = -1;
        }
        ASSERT_GT(settled, change);
        EXPECT_LE(settled - change, 0.2);
    }
}

TEST(Timeline, SilenceIsOneSegmentWithoutNotes) {
    TimelineResult result = analyse(std::vector<float>(static_cast<size_t>(2 * RATE), 0.0f));
    EXPECT_TRUE(result.notes.empty());
    // Silence still fills the timeline: one segment without a chord up to 2.0 s, not an empty
    // list.
    ASSERT_EQ(result.chords.size(), 1u);
    EXPECT_EQ(result.chords[0].chord.quality, ChordQuality::None);
    EXPECT_DOUBLE_EQ(result.chords[0].end, 2.0);
}

TEST(HarteLabel, ShorthandsAndBassIntervals) {
    struct Case {
        ChordQuality quality;
        int root, bass;
        const char* label;
    };
    // After the slash stands the bass as an interval above the root, (bass - root) mod 12: G:7
    // over F gives (5 - 7) mod 12 = 10, so b7. It is left out when the bass is the root or -1. The
    // spelling follows the chord: the 9 semitones in B:dim7 are a bb7.
    const Case cases[] = {
        {ChordQuality::Major, 0, 0, "C:maj"},
        {ChordQuality::Minor, 9, -1, "A:min"},
        {ChordQuality::Seventh, 7, 7, "G:7"},
        {ChordQuality::Major7, 0, 0, "C:maj7"},
        {ChordQuality::Minor7, 2, 2, "D:min7"},
        {ChordQuality::HalfDiminished7, 11, 11, "B:hdim7"},
        {ChordQuality::Diminished7, 11, 8, "B:dim7/bb7"},
        {ChordQuality::Diminished, 11, 2, "B:dim/b3"},
        {ChordQuality::Augmented, 0, 8, "C:aug/#5"},
        {ChordQuality::Sus2, 2, 9, "D:sus2/5"},
        {ChordQuality::Sus4, 2, 2, "D:sus4"},
        {ChordQuality::Major, 0, 4, "C:maj/3"},
        {ChordQuality::Seventh, 7, 5, "G:7/b7"},
        {ChordQuality::None, 0, 0, "N"},
    };
    for (const Case& c : cases) {
        ChordSegment segment;
        segment.chord = {c.quality, c.root};
        segment.bass = c.bass;
        EXPECT_EQ(harte_label(segment, false), c.label);
    }
}

// 126 steps over 60 dB are 2.1 for each dB: 30 dB under the loudest gives 127 - 63 = 64. Anything
// below the 60 dB stays at 1, since a MIDI note-on of velocity 0 means note off.
TEST(MidiVelocity, LinearInDecibelsFromTheLoudestDownSixty) {
    EXPECT_EQ(midi_velocity(-10, -10), 127);
    EXPECT_EQ(midi_velocity(-40, -10), 64);
    EXPECT_EQ(midi_velocity(-70, -10), 1);
    EXPECT_EQ(midi_velocity(-200, -10), 1);
}

} // namespace
