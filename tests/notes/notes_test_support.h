// Tones for the notes tests: sums of sines quantised as a 16- or 8-bit source would be, on
// spectrel's scale, transformed by the real code.
#pragma once

#include "core/spectrum.h"

#include <cmath>
#include <vector>

struct Partial {
    double hz;
    double amplitude; // of a sample in [-1, 1)
    double phase = 0.3;
};

inline Spectrum spectrum_of(const std::vector<Partial>& partials, double rate_hz = 11025,
                            int bits = 16) {
    double steps = bits == 16 ? 32768 : 128;
    std::vector<float> samples(SAMPLE_COUNT);
    for (int n = 0; n < SAMPLE_COUNT; ++n) {
        double s = 0;
        for (const Partial& p : partials)
            s += p.amplitude * std::sin(2 * M_PI * p.hz * n / rate_hz + p.phase);
        samples[n] = static_cast<float>(128 * std::round(s * steps) / steps);
    }
    return compute_spectrum(samples, rate_hz);
}
