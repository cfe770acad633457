#include "notes/notes.h"
#include "notes_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

// A spectrum whose amplitudes are given, its complex values zero (so the refined bin is k).
Spectrum amplitudes(const std::vector<std::pair<int, float>>& bins) {
    Spectrum spectrum;
    spectrum.re.assign(SAMPLE_COUNT, 0.0f);
    spectrum.im.assign(SAMPLE_COUNT, 0.0f);
    spectrum.amp.assign(BIN_COUNT, 0.0f);
    for (auto [k, a] : bins) spectrum.amp[k] = a;
    for (int k = 1; k < BIN_COUNT; ++k)
        spectrum.maxamp = std::max(spectrum.maxamp, spectrum.amp[k]);
    return spectrum;
}

std::vector<int> peak_bins(const Spectrum& spectrum, float level) {
    NotesOptions options;
    options.level = level;
    std::vector<int> bins;
    for (const Peak& peak : find_peaks(spectrum, options)) bins.push_back(peak.bin);
    return bins;
}

struct SweepCase {
    double rate_hz;
    int bits;
    double bound_bins;
};

class EstimatorSweep : public testing::TestWithParam<SweepCase> {};

// A pure tone from 55 Hz to 0.45 of the rate, off the bins by every fraction, quantised as its
// source was: the one peak's refined frequency is within the bound.
TEST_P(EstimatorSweep, PureToneWithinBound) {
    SweepCase c = GetParam();
    NotesOptions options;
    options.level = 0.5f;
    double worst = 0;
    int tones = 0;
    for (double hz = 55; hz <= 0.45 * c.rate_hz; hz *= 1.0173, ++tones) {
        Spectrum spectrum = spectrum_of({{hz, 0.7, 0.1 * tones}}, c.rate_hz, c.bits);
        std::vector<Peak> peaks = find_peaks(spectrum, options);
        ASSERT_EQ(peaks.size(), 1u) << hz << " Hz";
        double error = std::fabs(peaks[0].hz - hz) * SAMPLE_COUNT / c.rate_hz;
        worst = std::max(worst, error);
        EXPECT_LE(error, c.bound_bins) << hz << " Hz";
    }
    RecordProperty("worst_error_millibins", static_cast<int>(std::ceil(worst * 1000)));
}

INSTANTIATE_TEST_SUITE_P(Sources, EstimatorSweep,
                         testing::Values(SweepCase{11025, 16, 0.02}, SweepCase{44100, 16, 0.02},
                                         SweepCase{11025, 8, 0.05}, SweepCase{44100, 8, 0.05}),
                         [](const testing::TestParamInfo<SweepCase>& info) {
                             return std::to_string(info.param.bits) + "bit_at_" +
                                    std::to_string(static_cast<int>(info.param.rate_hz)) + "Hz";
                         });

TEST(FindPeaks, TheMarksRuleAndLocalMaxima) {
    // maxamp 10, level 0.5: 5 itself is not above the level, the next float is.
    Spectrum spectrum = amplitudes({{1, 6},
                                    {100, 5},
                                    {200, std::nextafter(5.0f, 6.0f)},
                                    {300, 10},
                                    {301, 10}, // a plateau: the first bin is not above the second
                                    {400, 7},
                                    {401, 7},
                                    {402, 6}, // the second bin is not below the first: a peak
                                    {4094, 6},
                                    {4095, 6}});
    EXPECT_EQ(peak_bins(spectrum, 0.5f), (std::vector<int>{1, 200, 301, 401, 4095}));
}

TEST(FindPeaks, SilenceHasNone) {
    EXPECT_TRUE(peak_bins(spectrum_of({}), 0.1f).empty());
    EXPECT_TRUE(peak_bins(amplitudes({}), 0.0f).empty());
}

TEST(FindPeaks, NamesAndDecibels) {
    // Tones on bins 327 (A4 + 0.32 cents) and 497 (E5 + 25.09 cents), the second half as
    // strong; 0.02 bin is 0.1 cents at 440 Hz.
    double bin = 11025.0 / SAMPLE_COUNT;
    Spectrum spectrum = spectrum_of({{327 * bin, 0.5}, {497 * bin, 0.25}});
    std::vector<Peak> peaks = find_peaks(spectrum, NotesOptions{});
    ASSERT_EQ(peaks.size(), 2u);
    EXPECT_EQ(note_name(peaks[0].midi, false), "A4");
    EXPECT_NEAR(peaks[0].cents, 0.32, 0.1);
    EXPECT_EQ(peaks[0].db, 0.0);
    EXPECT_EQ(note_name(peaks[1].midi, false), "E5");
    EXPECT_NEAR(peaks[1].cents, 25.09, 0.1);
    EXPECT_NEAR(peaks[1].db, -6.02, 0.01);
    EXPECT_EQ(peaks[1].harmonic, 0);
}

} // namespace
