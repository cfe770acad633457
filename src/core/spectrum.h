// The spectrum of one block of 8192 samples, for the programs that analyse more than one block
// or keep the transform's complex values: the same reader-independent steps as spectrel's run
// (transform, amplitudes), on samples already on spectrel's scale.
#pragma once

#include "core/spectrel.h"

#include <vector>

struct Spectrum {
    std::vector<float> re, im; // SAMPLE_COUNT each: the forward transform, divided by 8192
    std::vector<float> amp;    // BIN_COUNT: the magnitudes of bins 0..4095
    float maxamp = 0;          // the largest of amp[1..4095]
    double rate_hz = 11025;    // the analysis rate: bin k stands for k * rate_hz / 8192 Hz
};

// spectrel's smp_f for an analysis rate: 44100 / rate_hz rounded to float, so that plot puts a
// bin of f Hz on the column of f Hz at any rate (4, 2 and 1 for 11025, 22050 and 44100 Hz).
float smp_f_for_rate(double rate_hz);

// Transforms samples[0 .. SAMPLE_COUNT-1] (128 * s for a sample s in [-1, 1); an 8-bit
// unsigned byte b is b - 128) and measures the amplitudes exactly as spectrel does.
// Throws std::bad_alloc when the transform's tables cannot be allocated (the transform has
// then written its memory message to standard error).
Spectrum compute_spectrum(const std::vector<float>& samples, double rate_hz);

// The frequency of bin k at the spectrum's rate.
inline double bin_hz(const Spectrum& spectrum, double k) {
    return k * spectrum.rate_hz / SAMPLE_COUNT;
}

// Draws the spectrum into the open graphics screen as spectrel draws it: a new picture, then
// plot for bins 0..4095 with the given level.
void draw_spectrum(const Spectrum& spectrum, float level);
