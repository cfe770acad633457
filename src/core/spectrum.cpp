/*
 * Computes one block's spectrum and draws it, passing the block's own maxamp to every plot call so
 * that bar scale and threshold agree.
 */
#include "core/spectrum.h"

#include "core/FFT.h"

#include <new>

float smp_f_for_rate(double rate_hz) {
    return static_cast<float>(44100.0 / rate_hz);
}

Spectrum compute_spectrum(const std::vector<float>& samples, double rate_hz) {
    Spectrum spectrum;
    spectrum.rate_hz = rate_hz;
    // samples must hold at least SAMPLE_COUNT values, which is not checked; later ones are
    // ignored.
    spectrum.re.assign(samples.begin(), samples.begin() + SAMPLE_COUNT);
    spectrum.im.assign(SAMPLE_COUNT, 0.0f);
    if (fft(SAMPLE_COUNT, spectrum.re.data(), spectrum.im.data()) != 0) throw std::bad_alloc();
    spectrum.amp.resize(BIN_COUNT);
    spectrum.maxamp =
        compute_amplitudes(spectrum.re.data(), spectrum.im.data(), spectrum.amp.data());
    return spectrum;
}

void draw_spectrum(const Spectrum& spectrum, float level) {
    float smp_f = smp_f_for_rate(spectrum.rate_hz);
    start_picture();
    for (int16_t i = 0; i < BIN_COUNT; ++i) {
        plot(spectrum.amp[i], spectrum.maxamp, i, level, smp_f);
    }
}
