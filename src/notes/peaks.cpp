// Peaks of a spectrum and their frequencies between bins.
#include "notes/notes.h"

#include <cmath>
#include <complex>

namespace {

std::complex<double> bin_value(const Spectrum& spectrum, int k) {
    return {spectrum.re[k], spectrum.im[k]};
}

} // namespace

bool above_level(float amplitude, float maxamp, float level) {
    // plot's mark rule, product in extended precision, so a peak is exactly a marked bar.
    return amplitude > static_cast<long double>(maxamp) * level;
}

bool is_local_maximum(const Spectrum& spectrum, int k) {
    const std::vector<float>& amp = spectrum.amp;
    if (amp[k] < amp[k - 1]) return false;
    return k == BIN_COUNT - 1 || amp[k] > amp[k + 1];
}

double refined_bin(const Spectrum& spectrum, int k) {
    // Jacobsen's estimator from the complex values of bins k-1, k, k+1, with Candan's bias
    // correction tan(pi/N)/(pi/N): for the rectangular window it is exact for a lone complex
    // tone but for that factor, so what remains is the leakage of the real tone's mirror
    // image at -f (worst at the lowest bins: about 0.001 bin at 55 Hz and 44100 Hz) and the
    // source's quantisation. Bin 4095 uses bin 4096, which the transform holds too.
    std::complex<double> before = bin_value(spectrum, k - 1), at = bin_value(spectrum, k),
                         after = bin_value(spectrum, k + 1);
    std::complex<double> denominator = 2.0 * at - before - after;
    if (denominator == 0.0) return k;
    double offset = std::real((before - after) / denominator);
    const double pi_over_n = M_PI / SAMPLE_COUNT;
    offset *= std::tan(pi_over_n) / pi_over_n;
    // Beyond half a bin the tone would have had its maximum in the neighbouring bin; only
    // noise or a second tone pushes it there.
    if (offset > 0.5) offset = 0.5;
    if (offset < -0.5) offset = -0.5;
    return k + offset;
}

Peak make_peak(const Spectrum& spectrum, int k, double a4_hz) {
    Peak peak;
    peak.bin = k;
    peak.hz = bin_hz(spectrum, refined_bin(spectrum, k));
    peak.amplitude = spectrum.amp[k];
    peak.db = 20 * std::log10(static_cast<double>(peak.amplitude) / spectrum.maxamp);
    NearestNote note = nearest_note(peak.hz, a4_hz);
    peak.midi = note.midi;
    peak.cents = note.cents;
    return peak;
}

std::vector<Peak> find_peaks(const Spectrum& spectrum, const NotesOptions& options) {
    std::vector<Peak> peaks;
    for (int k = 1; k < BIN_COUNT; ++k) {
        if (above_level(spectrum.amp[k], spectrum.maxamp, options.level) &&
            is_local_maximum(spectrum, k)) {
            peaks.push_back(make_peak(spectrum, k, options.a4_hz));
        }
    }
    return peaks;
}
