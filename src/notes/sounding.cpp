// The notes that sound: the peaks' fundamentals, and the peaks that a lower note's partial
// explains but that stand well above what that note's own other partials predict for them.
#include "notes/notes.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace {

// A peak that fits the n-th partial of a lower sounding note holds a note of its own when the
// partial that note would have there explains less than own_share_least of it. The partial is
// predicted from the note's own lower partials that no other sounding note shares (spectral
// smoothness seen from below: a partial seldom stands above every lower one), and, where the
// block holds other notes, from their n-th partials against their fundamentals (the timbre of
// the instrument that plays them all), at least reference_ratio_floor of the fundamental and
// with reference_margin for the change of timbre across the range. Measured on renders of 13
// instruments from two soundfonts (bench/bench_sounding.py), open voicings and doubled roots
// named right: margin 1 73.2% and 55.6% (TimGM6mb, FluidR3), 1.4 73.4% and 56.2%, 2 72.3% and
// 55.5%; close root position within a point of each other. A share of 0.2 or 0.3 named the
// same to 0.1%; 0.5 lost 2-4 points of open voicings, and from below alone (no other notes'
// partials) lost as many as the rule gained. A peak that several lower notes' partials fit
// (B5 over E4 and B4) is explained by all their predicted partials together: with the lowest
// note's alone, open voicings and doubled roots held 2998 notes not played (TimGM6mb) and 5022
// (FluidR3), with all 1351 and 2395, and were named right 81.0% -> 80.8% and 61.9% -> 65.5%.
// A block's other note is no reference where it is one of the note's own partials (a piano's
// C7 sharp of the window under its C5), and where its n-th partial is a partial of the note
// too, it still bounds the timbre from above when no other note's is free (E4's 2nd partial
// is C3's 5th under a doubled C, whose C4 was lost): open voicings and doubled roots named
// right 85.5% -> 87.1% (TimGM6mb) and 79.8% -> 80.9% (FluidR3), played notes missed 843 ->
// 733 and 869 -> 815 of them, notes not played 1351 -> 1432 and 2395 -> 2471; in single notes
// 158 -> 159 and 249 -> 244; the other families the same or up to 0.1 points better.
// The floor stands for a reference whose n-th partial is missing or weak: at 0.05 a drawbar
// organ's weak 2nd and 3rd partials (TimGM6mb) made its chords' octaves and twelfths notes
// and events (rendered pieces, bench/bench_timeline.py: onset F polyphonic 0.754 -> 0.734),
// although chords named in open voicings rose (TimGM6mb | FluidR3 87.6 | 82.5% -> 89.0 |
// 82.9%, 0.1 88.9 | 82.7%, 0 as 0.05).
constexpr double own_share_least = 0.3;
constexpr double reference_ratio_floor = 0.2;
constexpr double reference_margin = 1.4;
// A chord's notes lie together: only a peak less than a fifth (700 cents) above the highest
// note that no lower note explains may be a note hidden in a partial, so that a reed's or a
// clarinet's strong upper partials over a chord's top note are no notes of their own, and a
// single note never gains its octave. Without the bound close chords fell to 84% (TimGM6mb)
// and 80% (FluidR3); 450 cents named open voicings 73.4% and 56.2%, 700 75.7% and 57.6%, with
// close chords and inversions the same.
constexpr double hidden_note_span_cents = 700;
// A partial is another note's when it lies within shared_cents of one of its first 16.
constexpr double shared_cents = 30;
constexpr int highest_partial = 16;
// A note sounds when its fundamental's bin stands noise_margin over the median of the bins
// around it (so that dither, rumble and the smeared last milliseconds of a note that stand
// above the level only because all else is quiet are no notes) and when its own part of its
// fundamental holds at least least_share of all that the notes' partials explain.
// The window, 129 bins (174 Hz at 11025 Hz), is wider than a violin's vibrato smears a high
// note: with 49 bins FluidR3's violin lost A#6 and D7 altogether (single notes 87.0% right,
// 93.5% with 129 bins; all single notes 95.2% and 96.1%, the chords within half a point).
constexpr float noise_margin = 4; // 12 dB
constexpr int noise_window_bins = 64;
constexpr double least_share = 0.01;

double cents_apart(double a_hz, double b_hz) {
    return std::fabs(1200 * std::log2(a_hz / b_hz));
}

int bin_of(const Spectrum& spectrum, double hz) {
    return static_cast<int>(std::lround(hz * SAMPLE_COUNT / spectrum.rate_hz));
}

// Where the n-th partial of fundamental_hz may lie: in Hz, and in bins from 1 up (high may
// lie beyond the spectrum).
struct PartialBins {
    double low_hz = 0, high_hz = 0;
    int low = 1, high = 0;
};

PartialBins partial_bins(const Spectrum& spectrum, double fundamental_hz, int n) {
    PartialBins bins;
    partial_window(fundamental_hz, n, bins.low_hz, bins.high_hz);
    bins.low = std::max(1, bin_of(spectrum, bins.low_hz));
    bins.high = bin_of(spectrum, bins.high_hz);
    return bins;
}

// The strongest bin where the n-th partial of fundamental_hz may lie; 0 beyond the spectrum.
float partial_amplitude(const Spectrum& spectrum, double fundamental_hz, int n) {
    PartialBins bins = partial_bins(spectrum, fundamental_hz, n);
    float amplitude = 0;
    for (int k = bins.low; k <= std::min(bins.high, BIN_COUNT - 1); ++k)
        amplitude = std::max(amplitude, spectrum.amp[k]);
    return amplitude;
}

bool above_noise(const Spectrum& spectrum, int k, float margin = noise_margin) {
    int low = std::max(1, k - noise_window_bins),
        high = std::min(BIN_COUNT - 1, k + noise_window_bins);
    std::array<float, 2 * noise_window_bins + 1> window{};
    int count = 0;
    for (int i = low; i <= high; ++i) window[count++] = spectrum.amp[i];
    std::nth_element(window.begin(), window.begin() + count / 2, window.begin() + count);
    return spectrum.amp[k] >= margin * window[count / 2];
}

// A chord tone may sound well under the loudest peak (a piano's E5 over its A4 and C#5, 20-27
// dB down): a local maximum under the level, down to quiet_floor of the largest amplitude, is
// tried as a quiet note's fundamental when it stands quiet_noise_margin over the bins around
// it and where its 2nd partial may lie (so that a partial beyond the spectrum, an alias or a
// sideband is none), lies off every peak's spread, above a note that is a peak and less than
// quiet_note_span_cents above the highest, and no lower note's partial explains it. It is no
// peak. Measured
// (bench/bench_sounding.py), TimGM6mb | FluidR3, single notes, close root position,
// inversions, open voicings and doubled roots, four-note chords: 100 100 100 87.4 92.9 | 99.4
// 96.2 94.0 82.4 87.1% -> 100 100 100 87.6 92.9 | 99.4 97.3 96.7 82.5 88.8%; played notes
// missed 733 -> 703 and 971 -> 791, notes not played 2302 -> 2303 and 4756 -> 4854; 8-bit
// copies named as their sources 5212 -> 5212 and 5200 -> 5198 of 5213. Without the 2nd
// partial's test, played notes missed 703 and 784, notes not played 2393 and 4909; taken
// below the lowest note that is a peak too, single notes fell to 97.5% and 94.6%.
constexpr float quiet_floor = 0.0316f;  // -30 dB
constexpr float quiet_noise_margin = 4; // 12 dB
constexpr double quiet_off_peak_cents = 90;
// A quiet note that no lower note's partial explains may lie up to a minor seventh (1000
// cents) above the highest note, not only a fifth as a note hidden in a partial: FluidR3's
// nylon guitar sounds its E4 to G4 some 20 dB under its G3, so C3 G3 E4 lost its top note.
// Measured (bench/bench_sounding.py) against 700 cents: FluidR3's open voicings and doubled
// roots 91.2 -> 91.7% (its nylon guitar 64.1 -> 70.0%, piano 58.2 -> 59.4%), four-note chords
// 93.4 -> 93.8%, close root position 97.3 -> 97.4%; TimGM6mb's every figure the same; played
// notes missed in chords 790 -> 750 (FluidR3), notes not played 4585 -> 4625 and 2127 -> 2134
// (TimGM6mb), in single notes 3 and 1 more. 1200 cents named 0.1 points more (nylon 71.2%)
// with twice the notes not played; the timeline's figures the same at both.
constexpr double quiet_note_span_cents = 1000;

// The strongest bin from low to high, within the spectrum.
int strongest_bin(const Spectrum& spectrum, int low, int high) {
    int best = low;
    for (int k = low; k <= high; ++k)
        if (spectrum.amp[k] > spectrum.amp[best]) best = k;
    return best;
}

// Whether the strongest bin where hz's 2nd partial may lie stands quiet_noise_margin over the
// bins around it.
bool second_partial_above_noise(const Spectrum& spectrum, double hz) {
    PartialBins bins = partial_bins(spectrum, hz, 2);
    if (bins.high >= BIN_COUNT) return false;
    return above_noise(spectrum, strongest_bin(spectrum, bins.low, bins.high), quiet_noise_margin);
}

struct Voice {
    size_t peak;                   // its fundamental's peak
    double hz;                     // its fundamental
    std::vector<double> spread_hz; // its detuned voices' fundamentals (an ensemble's)
    float amplitude;               // its fundamental's peak
    double explained;              // its part of the peaks it explains
    double own;                    // its own part of its fundamental's peak
    double under_level = 0;        // its part of its partials under the level
};

// Whether the partial at hz is one of the first partials of the voice at voice_hz.
bool is_first_partial_of(double hz, double voice_hz) {
    if (hz < voice_hz * 0.98) return false;
    long k = std::lround(hz / voice_hz);
    return k >= 1 && k <= highest_partial && cents_apart(hz, k * voice_hz) <= shared_cents;
}

// Whether the partial at hz is one of the first partials of a voice other than except.
bool shared_with_other(const std::vector<Voice>& voices, size_t except, double hz) {
    for (size_t v = 0; v < voices.size(); ++v)
        if (v != except && is_first_partial_of(hz, voices[v].hz)) return true;
    return false;
}

// Whether the partial at hz of reference except is, of the other references, a partial of the
// one at voice_hz alone.
bool shared_with_voice_alone(const std::vector<Voice>& references, size_t except, double hz,
                             double voice_hz) {
    bool with_voice = false;
    for (size_t r = 0; r < references.size(); ++r) {
        if (r == except) continue;
        if (!is_first_partial_of(hz, references[r].hz)) continue;
        if (cents_apart(references[r].hz, voice_hz) >= shared_cents) return false;
        with_voice = true;
    }
    return with_voice;
}

// The partial number the peak at hz is of the voice, or 0: a partial of a detuned voice of an
// ensemble's note is that note's (A3's voices at -48 and 0 cents: 5 x 220 Hz is no partial of
// 214 Hz, and was taken for a C#6 of its own). Only spread peaks more than shared_cents off
// the voice count (a vibrato's nearer sidebands do not widen its windows). Measured
// (bench/bench_sounding.py), open voicings and doubled roots 80.6% -> 81.0% (TimGM6mb) and
// 62.3% -> 61.9% (FluidR3), every other family the same or up to 0.2 points better.
int partial_of_voice(double hz, const Voice& voice) {
    int n = partial_number(hz, voice.hz);
    for (size_t s = 0; n == 0 && s < voice.spread_hz.size(); ++s)
        n = partial_number(hz, voice.spread_hz[s]);
    return n;
}

// A fundamental that is no peak, heard through its partials: its index among the peaks (none:
// past the end) and the amplitude its partials stand for in the predictions.
struct MissingFundamental {
    size_t peak = SIZE_MAX;
    float amplitude = 0;
};

struct Sweep {
    const Spectrum& spectrum;
    std::vector<Peak>& peaks;
    const std::vector<size_t>& owner; // the strongest peak of each peak's spread
    const std::vector<bool>& no_note; // fundamentals found to explain nothing
    std::vector<Voice> voices;        // lowest first: the sweep goes up
    std::vector<Voice> references;    // the fundamentals no lower peak explains
    double hidden_note_below_hz = 0;
    double quiet_note_below_hz = 0;
    MissingFundamental missing;

    // The part of the n-th partial of voice v at the peak that v explains.
    double predicted_partial(size_t v, int n, const Peak& peak) const {
        const Voice& voice = voices[v];
        double predicted = voice.amplitude;
        for (int m = 2; m < n; ++m) {
            if (shared_with_other(voices, v, m * voice.hz)) continue;
            predicted = std::max<double>(predicted, partial_amplitude(spectrum, voice.hz, m));
        }
        double ratio = -1, shared_ratio = -1;
        for (size_t r = 0; r < references.size(); ++r) {
            const Voice& reference = references[r];
            double hz = n * reference.hz;
            if (cents_apart(reference.hz, voice.hz) < shared_cents ||
                partial_of_voice(reference.hz, voice) != 0 ||
                cents_apart(hz, peak.hz) < 2 * shared_cents || bin_of(spectrum, hz) >= BIN_COUNT)
                continue;
            double of_reference = partial_amplitude(spectrum, reference.hz, n) /
                                  static_cast<double>(reference.amplitude);
            if (!shared_with_other(references, r, hz))
                ratio = std::max(ratio, of_reference);
            else if (shared_with_voice_alone(references, r, hz, voice.hz))
                shared_ratio = std::max(shared_ratio, of_reference);
        }
        if (ratio < 0) ratio = shared_ratio;
        if (ratio >= 0)
            predicted =
                std::min(predicted, voice.amplitude * std::max(ratio, reference_ratio_floor) *
                                        reference_margin);
        return std::min<double>(predicted, peak.amplitude);
    }

    void add_voice(size_t i, double own, float amplitude) {
        peaks[i].sounding = true;
        std::vector<double> spread_hz;
        for (size_t j = 0; j < peaks.size(); ++j)
            if (j != i && owner[j] == i && cents_apart(peaks[j].hz, peaks[i].hz) > shared_cents)
                spread_hz.push_back(peaks[j].hz);
        voices.push_back({i, peaks[i].hz, std::move(spread_hz), amplitude, own, own});
    }

    void take(size_t i, const NotesOptions& options) {
        Peak& peak = peaks[i];
        size_t lowest = voices.size();
        double predicted = 0;
        for (size_t v = 0; v < voices.size(); ++v) {
            int n = partial_of_voice(peak.hz, voices[v]);
            if (n == 0 || (lowest < voices.size() && predicted >= peak.amplitude)) continue;
            if (lowest == voices.size()) {
                lowest = v;
                peak.harmonic = n;
                peak.fundamental = static_cast<int>(voices[v].peak);
            }
            predicted += predicted_partial(v, n, peak);
        }
        if (lowest < voices.size() && peak.quiet) {
            peak.harmonic = 0;
            peak.fundamental = -1;
            return;
        }
        if (lowest < voices.size()) {
            predicted = std::min<double>(predicted, peak.amplitude);
            double own = peak.amplitude - predicted;
            if (!peak.below_level && peak.hz < hidden_note_below_hz &&
                own >= own_share_least * peak.amplitude) {
                voices[lowest].explained += predicted;
                add_voice(i, own, peak.amplitude);
            } else {
                voices[lowest].explained += peak.amplitude;
            }
            return;
        }
        if (peak.quiet) {
            bool above_a_note = std::any_of(voices.begin(), voices.end(),
                                            [&](const Voice& v) { return !peaks[v.peak].quiet; });
            if (above_a_note && peak.hz < quiet_note_below_hz && !no_note[i] &&
                second_partial_above_noise(spectrum, peak.hz) &&
                above_noise(spectrum, peak.bin, quiet_noise_margin))
                add_voice(i, peak.amplitude, peak.amplitude);
            return;
        }
        if (i == missing.peak)
            add_voice(i, 0, missing.amplitude);
        else if (peak.midi >= options.lowest_midi && !no_note[i] && above_noise(spectrum, peak.bin))
            add_voice(i, peak.amplitude, peak.amplitude);
    }
};

// A fundamental explains nothing else when none of its partials is a peak that no other
// voice's partials explain; lying more than lone_span_cents below every other note, it is a
// lone sinusoid under the music (mains hum at 60 Hz under a guitar's E3 chord, a 36.7 Hz
// rumble under a violin's E7), no note: a note is a harmonic tone. At 1200 cents FluidR3's
// violin B6 and C7 lost their notes to the octave their vibrato smears; at 1500 (an octave
// and a minor third) no family's figure changed on either soundfont.
constexpr double lone_span_cents = 1500;

bool explains_nothing_else(const std::vector<Voice>& voices, size_t v,
                           const std::vector<Peak>& peaks, const std::vector<size_t>& owner) {
    for (size_t i = 0; i < peaks.size(); ++i)
        if (owner[i] == i && peaks[i].fundamental == static_cast<int>(voices[v].peak) &&
            peaks[i].harmonic >= 2 && !shared_with_other(voices, v, peaks[i].hz))
            return false;
    return true;
}

// Whether another voice's fundamental is one of the lowest partials of voice v (an organ's 16'
// stop under the note it doubles: a lone sine an octave down, A#1 under A#2, is no hum), or of
// a detuned voice of v's spread (TimGM6mb's string A3 at 216.7 Hz, its A4 at 439.1 Hz 23 cents
// sharp of its 2nd partial but the 2nd of its voice at 219.5 Hz: A3 was taken for a lone sine
// under the chord; its bass lost in 5 chords, FluidR3's and every chord's name the same). A
// partial higher up is no rank: FluidR3's piano sounds a body's resonance at G2 under its B4,
// whose fundamental is the 5th partial of G2.
constexpr int highest_rank_partial = 3;

bool has_partial_voice(const std::vector<Voice>& voices, size_t v) {
    for (size_t w = 0; w < voices.size(); ++w) {
        int n = partial_of_voice(voices[w].hz, voices[v]);
        if (w != v && n != 0 && n <= highest_rank_partial) return true;
    }
    return false;
}

// Marks the voices that are lone sinusoids far below the notes that are none; whether any is.
// Several may lie together (a piano's body resonances at G#1, A#1, B1, D#2 and E2 under its
// G5). Measured (bench/bench_sounding.py), with these two rules against a lone sinusoid below
// every other voice, no other voice's fundamental among its first 16 partials: FluidR3 single
// notes 97.5% -> 99.4% right, close root position 95.1% -> 96.1%, inversions 92.2% -> 94.0%,
// four-note chords 84.9% -> 85.9%; TimGM6mb the same in every family.
bool mark_lone_sinusoids(const std::vector<Voice>& voices, const std::vector<Peak>& peaks,
                         const std::vector<size_t>& owner, std::vector<bool>& no_note) {
    std::vector<bool> lone(voices.size());
    for (size_t v = 0; v < voices.size(); ++v)
        lone[v] = explains_nothing_else(voices, v, peaks, owner) && !has_partial_voice(voices, v);
    bool any = false;
    for (size_t v = 0; v < voices.size(); ++v) {
        double next_hz = 0;
        for (size_t w = 0; w < voices.size(); ++w)
            if (!lone[w] && (next_hz == 0 || voices[w].hz < next_hz)) next_hz = voices[w].hz;
        if (!lone[v] || next_hz == 0 || next_hz < voices[v].hz * std::exp2(lone_span_cents / 1200))
            continue;
        no_note[voices[v].peak] = true;
        any = true;
    }
    return any;
}

std::vector<Voice> swept_voices(const Spectrum& spectrum, const NotesOptions& options,
                                std::vector<Peak>& peaks, const std::vector<size_t>& owner,
                                const std::vector<bool>& no_note,
                                const std::vector<Voice>& references, double top_hz,
                                const MissingFundamental& missing) {
    Sweep sweep{spectrum, peaks, owner, no_note, {}, references, 0, 0, missing};
    sweep.hidden_note_below_hz = top_hz * std::exp2(hidden_note_span_cents / 1200);
    sweep.quiet_note_below_hz = top_hz * std::exp2(quiet_note_span_cents / 1200);
    for (size_t i = 0; i < peaks.size(); ++i) {
        peaks[i].harmonic = 0;
        peaks[i].fundamental = -1;
        peaks[i].sounding = false;
    }
    for (size_t i = 0; i < peaks.size(); ++i)
        if (owner[i] == i) sweep.take(i, options);
    return sweep.voices;
}

// The voice whose fundamental is the peak, or null.
Voice* voice_of(std::vector<Voice>& voices, int peak) {
    for (Voice& voice : voices)
        if (static_cast<int>(voice.peak) == peak) return &voice;
    return nullptr;
}

// The fundamentals of the peaks as attribute_harmonics left them, and the highest one's Hz in
// top_hz: without the lone sinusoids, whose harmonics are then fundamentals unless they are a
// lower one's partials.
std::vector<Voice> references_of(const std::vector<Peak>& attributed, const NotesOptions& options,
                                 const std::vector<bool>& no_note, double& top_hz) {
    std::vector<Voice> references;
    top_hz = 0;
    for (size_t i = 0; i < attributed.size(); ++i) {
        const Peak& peak = attributed[i];
        if (peak.below_level || peak.midi < options.lowest_midi || no_note[i]) continue;
        if (peak.fundamental >= 0) {
            if (!no_note[peak.fundamental]) continue;
            bool partial = false;
            for (const Voice& reference : references)
                partial = partial || partial_number(peak.hz, reference.hz) != 0;
            if (partial) continue;
        }
        references.push_back({i, peak.hz, {}, peak.amplitude, 0, 0});
        top_hz = std::max(top_hz, peak.hz);
    }
    return references;
}

// The voices of the peaks as attribute_harmonics left them: the sweep, and again without the
// lone sinusoids it finds; owner is set to each peak's spread's strongest.
std::vector<Voice> decided_voices(const Spectrum& spectrum, const NotesOptions& options,
                                  std::vector<Peak>& peaks, std::vector<size_t>& owner,
                                  const MissingFundamental& missing) {
    const std::vector<Peak> attributed = peaks;
    owner = spread_owners_of(peaks);
    for (size_t i = 0; i < peaks.size(); ++i)
        if (peaks[i].below_level) owner[i] = i;
    std::vector<bool> no_note(peaks.size(), false);
    double top_hz = 0;
    std::vector<Voice> references = references_of(attributed, options, no_note, top_hz);
    std::vector<Voice> voices =
        swept_voices(spectrum, options, peaks, owner, no_note, references, top_hz, missing);
    if (mark_lone_sinusoids(voices, peaks, owner, no_note)) {
        references = references_of(attributed, options, no_note, top_hz);
        voices =
            swept_voices(spectrum, options, peaks, owner, no_note, references, top_hz, missing);
    }
    return voices;
}

// A missing fundamental: the lowest note's octave below, when its 3rd, 5th and 7th partials are
// peaks that no other note explains (FluidR3's piano A0 to F#1, whose fundamentals are no
// peaks, were read an octave up, A0 as A1 E2 C#3 G3 D#4 F4). Within missing_partial_cents of n
// times it, so that no chord of tempered notes passes for one (C3 G3 E4 A#4: the 7th partial of
// C2 lies 31 cents under A#4). Measured (bench/bench_sounding.py): single notes on FluidR3
// 96.1% -> 97.5% right, A0 to F#1 all; every other family on both soundfonts the same.
constexpr double missing_partial_cents = 20;

// The peak fitting the n-th partial of hz within missing_partial_cents that is no other
// note's partial, or null.
const Peak* unexplained_partial(const std::vector<Peak>& peaks, const std::vector<size_t>& owner,
                                double hz, int n) {
    for (size_t i = 0; i < peaks.size(); ++i)
        if (owner[i] == i && !peaks[i].below_level && peaks[i].fundamental < 0 &&
            cents_apart(peaks[i].hz, n * hz) <= missing_partial_cents)
            return &peaks[i];
    return nullptr;
}

bool find_missing_fundamental(const Spectrum& spectrum, const NotesOptions& options,
                              const std::vector<Peak>& peaks, const std::vector<size_t>& owner,
                              const std::vector<Voice>& voices, Peak& found, float& amplitude) {
    if (voices.empty() || peaks[voices[0].peak].below_level) return false;
    const Peak& second = peaks[voices[0].peak];
    const Peak* third = unexplained_partial(peaks, owner, second.hz / 2, 3);
    if (!third) return false;
    double hz = (second.hz + third->hz) / 5;
    if (!unexplained_partial(peaks, owner, hz, 5) || !unexplained_partial(peaks, owner, hz, 7))
        return false;
    NearestNote note = nearest_note(hz, options.a4_hz);
    if (note.midi < options.lowest_midi) return false;
    int bin = bin_of(spectrum, hz);
    if (bin < 1) return false;
    found = make_peak(spectrum, bin, options.a4_hz);
    found.hz = hz;
    found.midi = note.midi;
    found.cents = note.cents;
    found.below_level = true;
    amplitude = std::max(second.amplitude, third->amplitude);
    return true;
}

// Inserts the fundamental among the peaks by bin, each peak that is one of its partials its
// harmonic; its index.
size_t insert_fundamental(std::vector<Peak>& peaks, const Peak& fundamental) {
    size_t at = 0;
    while (at < peaks.size() && peaks[at].bin < fundamental.bin) ++at;
    for (Peak& peak : peaks)
        if (peak.fundamental >= static_cast<int>(at)) ++peak.fundamental;
    peaks.insert(peaks.begin() + static_cast<long>(at), fundamental);
    for (size_t i = 0; i < peaks.size(); ++i) {
        int n = partial_number(peaks[i].hz, fundamental.hz);
        if (i == at || peaks[i].below_level || n == 0) continue;
        peaks[i].harmonic = n;
        peaks[i].fundamental = static_cast<int>(at);
    }
    return at;
}

// The peaks sorted by bin, each harmonic's fundamental renumbered; kept(i) says which stay (a
// harmonic of a peak that goes is given to the lowest sounding peak left of which it is a
// partial, else to none).
template <typename Keep> void reorder_peaks(std::vector<Peak>& peaks, Keep kept) {
    std::vector<size_t> order;
    for (size_t i = 0; i < peaks.size(); ++i)
        if (kept(peaks[i])) order.push_back(i);
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return peaks[a].bin < peaks[b].bin; });
    std::vector<int> new_index(peaks.size(), -1);
    for (size_t i = 0; i < order.size(); ++i) new_index[order[i]] = static_cast<int>(i);
    std::vector<Peak> sorted;
    sorted.reserve(order.size());
    for (size_t i : order) sorted.push_back(peaks[i]);
    for (size_t i = 0; i < order.size(); ++i) {
        Peak& peak = sorted[i];
        if (peak.fundamental < 0) continue;
        peak.fundamental = new_index[peak.fundamental];
        if (peak.fundamental >= 0) continue;
        peak.harmonic = 0;
        for (size_t j = 0; j < i && peak.harmonic == 0; ++j) {
            int n = partial_number(peak.hz, sorted[j].hz);
            if (!sorted[j].sounding || n == 0) continue;
            peak.harmonic = n;
            peak.fundamental = static_cast<int>(j);
        }
    }
    peaks = std::move(sorted);
}

// Adds the quiet fundamentals to try among the peaks.
void add_quiet_candidates(const Spectrum& spectrum, const NotesOptions& options,
                          std::vector<Peak>& peaks) {
    const float floor = spectrum.maxamp * quiet_floor;
    size_t above = peaks.size();
    for (int k = 2; k < BIN_COUNT; ++k) {
        float amplitude = spectrum.amp[k];
        if (amplitude < floor || above_level(amplitude, spectrum.maxamp, options.level) ||
            !is_local_maximum(spectrum, k) || !above_noise(spectrum, k, quiet_noise_margin))
            continue;
        Peak candidate = make_peak(spectrum, k, options.a4_hz);
        bool off_peaks = candidate.midi >= options.lowest_midi;
        for (size_t i = 0; i < above && off_peaks; ++i)
            off_peaks =
                peaks[i].bin != k && cents_apart(peaks[i].hz, candidate.hz) >= quiet_off_peak_cents;
        if (!off_peaks) continue;
        candidate.below_level = true;
        candidate.quiet = true;
        peaks.push_back(candidate);
    }
    if (peaks.size() > above) reorder_peaks(peaks, [](const Peak&) { return true; });
}

// Whether a peak above the level, or a sounding note's fundamental, lies between the Hz.
bool peak_between(const std::vector<Peak>& peaks, const std::vector<Voice>& voices, double low_hz,
                  double high_hz) {
    for (const Peak& peak : peaks)
        if (!peak.below_level && peak.hz >= low_hz && peak.hz <= high_hz) return true;
    for (const Voice& voice : voices)
        if (voice.hz >= low_hz && voice.hz <= high_hz) return true;
    return false;
}

// A note's partials under the level weigh in its pitch class as its peaks do: a quiet chord
// tone's partials are all under the level where the loudest note's are peaks, so that weighed
// by its fundamental alone it fell under the pitch classes' fraction (FluidR3's piano A4 C5
// D#5: D#5 at -26 dB of A4's activation, as the single notes' renders show it; with its
// partials -18 dB). Each partial where no peak above the level and no note's fundamental lies
// is the strongest bin of its window, when that is a local maximum standing
// quiet_noise_margin over the bins around it and above quiet_partial_floor of the largest
// amplitude, split evenly between the notes whose windows hold it. A note that is a lower
// note's partial takes none: its partials are the lower note's too. The activation, which
// the timeline's events and chords read, stays the peaks' own. Measured
// (bench/bench_sounding.py), TimGM6mb | FluidR3, close root position, inversions, open
// voicings and doubled roots, four-note chords: without 100 100 99.5 99.7 | 97.3 96.7 91.2
// 93.4%, with 100 100 99.5 99.7 | 98.4 98.3 92.9 95.6% (FluidR3's piano 77.9 70.1 58.2% ->
// 90.9 89.6 73.5%, its cello and organ open voicings one or two fewer); given to the notes
// that are partials too, 99.4 99.7 | 98.4 98.2 92.9 95.8%. The floor, measured before with
// the earlier rules: -30 dB 98.3 98.2 84.1 90.8% on FluidR3, -40 dB 98.4 98.3 84.3 91.0%,
// -60 dB as -40, TimGM6mb the same. Single notes named as chords 18 and 17 of 688 either way.
constexpr float quiet_partial_floor = 0.01f; // -40 dB

// Sets each note's part of its partials under the level.
void add_quiet_partials(const Spectrum& spectrum, const std::vector<Peak>& peaks,
                        std::vector<Voice>& voices) {
    const float floor = spectrum.maxamp * quiet_partial_floor;
    std::vector<double> added(voices.size(), 0);
    for (size_t v = 0; v < voices.size(); ++v) {
        if (peaks[voices[v].peak].fundamental >= 0) continue;
        for (int n = 2; n <= highest_partial; ++n) {
            PartialBins bins = partial_bins(spectrum, voices[v].hz, n);
            if (bins.high >= BIN_COUNT) break;
            if (peak_between(peaks, voices, bins.low_hz, bins.high_hz)) continue;
            int best = strongest_bin(spectrum, bins.low, bins.high);
            float amplitude = spectrum.amp[best];
            if (amplitude < floor || !is_local_maximum(spectrum, best) ||
                !above_noise(spectrum, best, quiet_noise_margin))
                continue;
            double hz = bin_hz(spectrum, refined_bin(spectrum, best));
            int holders = 0;
            for (const Voice& voice : voices) holders += partial_of_voice(hz, voice) != 0;
            added[v] += amplitude / std::max(holders, 1);
        }
    }
    for (size_t v = 0; v < voices.size(); ++v) voices[v].under_level = added[v];
}

} // namespace

std::vector<SoundingNote> sounding_notes(const Spectrum& spectrum, const NotesOptions& options,
                                         std::vector<Peak>& peaks) {
    add_quiet_candidates(spectrum, options, peaks);
    const std::vector<Peak> attributed = peaks;
    MissingFundamental missing;
    std::vector<size_t> owner;
    std::vector<Voice> voices = decided_voices(spectrum, options, peaks, owner, missing);
    Peak fundamental;
    if (find_missing_fundamental(spectrum, options, peaks, owner, voices, fundamental,
                                 missing.amplitude)) {
        peaks = attributed;
        missing.peak = insert_fundamental(peaks, fundamental);
        voices = decided_voices(spectrum, options, peaks, owner, missing);
    }
    // A spread follows the peak it spreads: the spread of a note's fundamental, or of a partial.
    for (size_t i = 0; i < peaks.size(); ++i) {
        const Peak& strongest = peaks[owner[i]];
        if (owner[i] == i) continue;
        bool of_note = strongest.sounding && strongest.fundamental < 0;
        peaks[i].fundamental = of_note ? static_cast<int>(owner[i]) : strongest.fundamental;
        peaks[i].harmonic = of_note ? 1 : strongest.harmonic;
    }
    // A note weighs by its own part of its fundamental's peak and of its partials, a partial
    // that several sounding notes may hold split evenly between them: a doubled root's
    // partials, which its fifth's and its octave's share, do not crowd out its third. Split
    // by what each holder's own partials predict for it (bench/bench_sounding.py), chords
    // named right in close root position, inversions, open voicings and four-note chords,
    // TimGM6mb | FluidR3: even 100 100 81.0 90.2 | 87.4 83.7 61.9 69.8%; in proportion to
    // the predictions 100 100 81.0 90.2 | 86.8 83.2 62.1 69.6%; to the lower holders first,
    // each up to its prediction, 100 100 76.5 87.3 | 87.1 83.7 58.9 68.1%. Weighed by the
    // root of the sum of its parts' squares instead (an energy), chords named 100 100 85.7
    // 92.7 | 94.5 92.5 78.6 84.5% against the sum's 100 100 85.5 92.5 | 95.1 92.2 79.8 84.9%;
    // by its fundamental's own part alone 100 100 83.5 91.7 | 90.3 89.0 70.9 77.6%.
    for (Voice& voice : voices) voice.explained = voice.own;
    for (size_t i = 0; i < peaks.size(); ++i) {
        if (owner[i] != i || peaks[i].harmonic < 2) continue;
        if (peaks[i].sounding) {
            Voice* note = voice_of(voices, static_cast<int>(i));
            Voice* lower = voice_of(voices, peaks[i].fundamental);
            if (note && lower) lower->explained += peaks[i].amplitude - note->own;
            continue;
        }
        std::vector<Voice*> holders;
        for (Voice& voice : voices)
            if (partial_of_voice(peaks[i].hz, voice) != 0) holders.push_back(&voice);
        for (Voice* voice : holders) voice->explained += peaks[i].amplitude / holders.size();
    }
    add_quiet_partials(spectrum, peaks, voices);
    double total = 0;
    for (const Voice& voice : voices) total += voice.explained;
    std::vector<Voice> kept;
    for (const Voice& voice : voices) {
        if (voice.explained >= least_share * total)
            kept.push_back(voice);
        else
            peaks[voice.peak].sounding = false;
    }
    std::sort(kept.begin(), kept.end(), [](const Voice& a, const Voice& b) { return a.hz < b.hz; });
    double strongest = 0;
    for (const Voice& voice : kept) strongest = std::max(strongest, voice.explained);
    std::vector<SoundingNote> notes;
    for (const Voice& voice : kept) {
        const Peak& peak = peaks[voice.peak];
        SoundingNote note;
        note.midi = peak.midi;
        note.hz = peak.hz;
        note.cents = peak.cents;
        note.activation = voice.explained;
        note.weight = voice.explained + voice.under_level;
        note.db = 20 * std::log10(voice.explained / strongest);
        note.fundamental_bin = peak.below_level ? -1 : peak.bin;
        notes.push_back(note);
    }
    reorder_peaks(peaks, [](const Peak& peak) { return !peak.quiet; });
    return notes;
}

std::vector<int> counted_pitch_classes(const std::vector<SoundingNote>& notes) {
    std::array<double, 12> weight{};
    for (const SoundingNote& note : notes) weight[pitch_class_of(note.midi)] += note.weight;
    double strongest = *std::max_element(weight.begin(), weight.end());
    std::vector<int> classes;
    if (strongest <= 0) return classes;
    for (int pc = 0; pc < 12; ++pc) {
        if (weight[pc] >= pitch_class_fraction * strongest) classes.push_back(pc);
    }
    std::stable_sort(classes.begin(), classes.end(),
                     [&](int a, int b) { return weight[a] > weight[b]; });
    return classes;
}
