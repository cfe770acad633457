/*
 * Feeds made-up sound to an OnsetDetector and checks the times it reports. Samples go into a
 * SampleWindow, held being the samples and total their count; advance is then called until it
 * returns false, and onset_samples divided by RATE gives seconds. onsets_of does this with a whole
 * stream at once; the last test does it piece by piece and expects the same times.
 */
#include "notes/onsets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

constexpr double RATE = 11025;

// A struck tone: a sine of three partials from `at`, decaying over a second, on spectrel's scale.
void add_strike(std::vector<float>& samples, double at, double hz) {
    // Adds to what is there, so an earlier strike rings on under a later one. The cast rounds
    // down: 0.3 s is 3307.5 samples, so that strike starts at sample 3307.
    for (size_t i = static_cast<size_t>(at * RATE); i < samples.size(); ++i) {
        double t = i / RATE - at;
        double s = 0;
        for (int h = 1; h <= 3; ++h) s += std::sin(2 * M_PI * h * hz * t) / h;
        samples[i] += static_cast<float>(40 * std::exp(-3 * t) * s);
    }
}

// The onsets' times in seconds, the whole stream pushed and finished.
std::vector<double> onsets_of(const std::vector<float>& stream) {
    SampleWindow samples;
    samples.held = stream;
    samples.total = static_cast<int64_t>(stream.size());
    OnsetDetector detector(RATE);
    while (detector.advance(samples, true)) {
    }
    std::vector<double> times;
    for (int64_t at : detector.onset_samples) times.push_back(at / RATE);
    return times;
}

TEST(OnsetDetector, StrikesWhereTheirSoundStarts) {
    std::vector<float> stream(static_cast<size_t>(2.5 * RATE), 0.0f);
    const double strikes[] = {0.3, 0.9, 1.45, 1.7};
    const double hz[] = {220, 330, 262, 392};
    for (int k = 0; k < 4; ++k) add_strike(stream, strikes[k], hz[k]);
    std::vector<double> found = onsets_of(stream);
    ASSERT_EQ(found.size(), 4u);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(found[k], strikes[k], 0.015) << k;
}

TEST(OnsetDetector, AVibratoAndATremoloAreNoOnsets) {
    std::vector<float> stream(static_cast<size_t>(3 * RATE), 0.0f);
    // Summed sample by sample because the frequency moves: sin(2 pi f t) with a moving f would
    // swing the pitch far more than 40 cents.
    double phase = 0;
    for (size_t i = static_cast<size_t>(0.2 * RATE); i < static_cast<size_t>(2.8 * RATE); ++i) {
        double t = i / RATE;
        // 6 a second: 40 cents either way, 3 dB up and down; faded out over its last 0.3 s.
        phase += 2 * M_PI * 440 * std::pow(2.0, 0.4 / 12 * std::sin(2 * M_PI * 6 * t)) / RATE;
        // The fade is at half by 2.65 s and at 0 by 2.8 s, so the tone does not break off at full
        // strength.
        double level = std::pow(10.0, 3 * std::sin(2 * M_PI * 6 * t + 1) / 20) *
                       std::min(1.0, (2.8 - t) / 0.3);
        stream[i] = static_cast<float>(40 * level * (std::sin(phase) + 0.5 * std::sin(2 * phase)));
    }
    std::vector<double> found = onsets_of(stream);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NEAR(found[0], 0.2, 0.015);
}

TEST(OnsetDetector, AStreamInPiecesFindsTheSame) {
    std::vector<float> stream(static_cast<size_t>(2 * RATE), 0.0f);
    add_strike(stream, 0.25, 196);
    add_strike(stream, 1.1, 294);
    std::vector<double> whole = onsets_of(stream);

    SampleWindow samples;
    OnsetDetector detector(RATE);
    // 22050 samples make 22 pieces of 1000 and one of 50. held keeps the stream from its start, so
    // its size is also the total.
    for (size_t from = 0; from < stream.size(); from += 1000) {
        size_t to = std::min(stream.size(), from + 1000);
        samples.held.insert(samples.held.end(), stream.begin() + from, stream.begin() + to);
        samples.total = static_cast<int64_t>(samples.held.size());
        while (detector.advance(samples, false)) {
        }
    }
    // The flag turns true after the last piece, when no more samples can follow.
    while (detector.advance(samples, true)) {
    }
    std::vector<double> pieces;
    for (int64_t at : detector.onset_samples) pieces.push_back(at / RATE);
    EXPECT_EQ(pieces, whole);
}

} // namespace
