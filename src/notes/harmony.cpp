// Harmonics folded onto their fundamentals, pitch classes by weight, and the chord they form.
#include "notes/notes.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace {

// How far a partial may stand from n times its fundamental, in cents. Piano strings are stiff:
// their partials run sharp by about 866 B (n^2 - 1) cents for an inharmonicity B, which is
// some 0.001 in the treble (the 5th partial of E5 measured 25-28 cents sharp, the 7th 51). The
// sharp side grows with n^2 to hold them; the flat side holds only the estimate's error and a
// slightly flat sample. Both are capped so that a partial never fits two neighbouring n.
constexpr double flat_tolerance_cents = 20;
constexpr double sharp_tolerance_base_cents = 20;
constexpr double sharp_tolerance_per_n2_cents = 0.75;
constexpr double sharp_tolerance_cap_cents = 80;
constexpr int highest_harmonic = 16;
// A fundamental under the level is looked for below a partial that fits nothing, at the
// partial's 1/2, 1/3 and 1/4; its bin must be a local maximum at least a quarter of the level
// (12 dB under it) and at least a twentieth of the partial (26 dB under it), so that noise
// between partials is not taken for one (rendered piano A1 and D#2 show local maxima 31 dB
// under their fundamentals at 1/2 and 1/4 of them).
constexpr int deepest_sub_fundamental = 4;
constexpr float sub_fundamental_floor = 0.25f;
constexpr float sub_fundamental_to_partial = 0.05f;
// An ensemble's detuned voices, a chorus or a vibrato spread one partial over several local
// maxima, most within about a quarter tone either side of the strongest (rendered strings:
// 44 cents below to 50 above), and a vibrato's weak sidebands further (rendered strings and
// brass: 65 to 81 cents below, 17 to 20 dB down; at the lowest notes a vibrato's sidebands
// stand some 8 Hz either side, 19 dB down, several semitones off at 41 Hz). A peak within
// spread_cents of a stronger one, or within wide_spread_cents or wide_spread_hz and
// wide_spread_ratio as strong, is taken for that one's spread, so that its edge does not pass
// for a note of its own; two notes a semitone apart of comparable strength stay two.
constexpr double spread_cents = 60;
constexpr double wide_spread_cents = 90;
constexpr double wide_spread_hz = 9;
constexpr float wide_spread_ratio = 0.25f; // 12 dB

double sharp_tolerance_cents(int n) {
    return std::min(sharp_tolerance_base_cents + sharp_tolerance_per_n2_cents * (n * n - 1),
                    sharp_tolerance_cap_cents);
}

bool fits_as(double hz, double fundamental_hz, int n) {
    if (n < 2 || n > highest_harmonic) return false;
    double cents = 1200 * std::log2(hz / (n * fundamental_hz));
    return cents >= -flat_tolerance_cents && cents <= sharp_tolerance_cents(n);
}

// The n (2..16) for which hz is the n-th harmonic of fundamental_hz, or 0.
int harmonic_number(double hz, double fundamental_hz) {
    int below = static_cast<int>(std::floor(hz / fundamental_hz));
    if (fits_as(hz, fundamental_hz, below)) return below;
    if (fits_as(hz, fundamental_hz, below + 1)) return below + 1;
    return 0;
}

bool is_sub_fundamental(const Spectrum& spectrum, const NotesOptions& options, int k) {
    if (k < 1 || k >= BIN_COUNT) return false;
    float amplitude = spectrum.amp[k];
    return !above_level(amplitude, spectrum.maxamp, options.level) &&
           amplitude >= spectrum.maxamp * options.level * sub_fundamental_floor &&
           is_local_maximum(spectrum, k);
}

// A fundamental under the level of which the peak is the n-th harmonic, n smallest first.
bool find_sub_fundamental(const Spectrum& spectrum, const NotesOptions& options,
                          const Peak& partial, Peak& found, int& n) {
    double partial_bin = partial.hz * SAMPLE_COUNT / spectrum.rate_hz;
    for (n = 2; n <= deepest_sub_fundamental; ++n) {
        int centre = static_cast<int>(std::lround(partial_bin / n));
        for (int k = centre - 1; k <= centre + 1; ++k) {
            if (!is_sub_fundamental(spectrum, options, k) ||
                spectrum.amp[k] < partial.amplitude * sub_fundamental_to_partial)
                continue;
            Peak candidate = make_peak(spectrum, k, options.a4_hz);
            if (fits_as(partial.hz, candidate.hz, n)) {
                candidate.below_level = true;
                found = candidate;
                return true;
            }
        }
    }
    return false;
}

// Every peak, the found fundamentals under the level among them, sorted by bin, with the
// fundamentals' indices renumbered to match.
std::vector<Peak> merge_by_bin(std::vector<Peak> peaks) {
    std::vector<size_t> order(peaks.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return peaks[a].bin < peaks[b].bin; });
    std::vector<int> new_index(peaks.size());
    for (size_t i = 0; i < order.size(); ++i) new_index[order[i]] = static_cast<int>(i);
    std::vector<Peak> sorted;
    sorted.reserve(peaks.size());
    for (size_t i : order) {
        Peak peak = peaks[i];
        if (peak.fundamental >= 0) peak.fundamental = new_index[peak.fundamental];
        sorted.push_back(peak);
    }
    return sorted;
}

struct ChordShape {
    ChordQuality quality;
    std::vector<int> intervals; // semitones above the root
    const char* suffix;
};

// The table, in the order that decides a root when a set fits several.
const std::array<ChordShape, 11>& chord_table() {
    static const std::array<ChordShape, 11> table = {{
        {ChordQuality::Major, {0, 4, 7}, ""},
        {ChordQuality::Minor, {0, 3, 7}, "m"},
        {ChordQuality::Diminished, {0, 3, 6}, "dim"},
        {ChordQuality::Augmented, {0, 4, 8}, "aug"},
        {ChordQuality::Seventh, {0, 4, 7, 10}, "7"},
        {ChordQuality::Major7, {0, 4, 7, 11}, "maj7"},
        {ChordQuality::Minor7, {0, 3, 7, 10}, "m7"},
        {ChordQuality::HalfDiminished7, {0, 3, 6, 10}, "m7b5"},
        {ChordQuality::Diminished7, {0, 3, 6, 9}, "dim7"},
        {ChordQuality::Sus2, {0, 2, 7}, "sus2"},
        {ChordQuality::Sus4, {0, 5, 7}, "sus4"},
    }};
    return table;
}

bool forms(const ChordShape& shape, int root, const std::array<bool, 12>& present, size_t count) {
    if (shape.intervals.size() != count) return false;
    for (int interval : shape.intervals) {
        if (!present[(root + interval) % 12]) return false;
    }
    return true;
}

double cents_between(double a_hz, double b_hz) {
    return std::fabs(1200 * std::log2(a_hz / b_hz));
}

bool is_spread_of(const Peak& weak, const Peak& strong) {
    double cents = cents_between(weak.hz, strong.hz);
    bool near = cents <= wide_spread_cents || std::fabs(weak.hz - strong.hz) <= wide_spread_hz;
    return cents <= spread_cents ||
           (near && weak.amplitude <= strong.amplitude * wide_spread_ratio);
}

// For each peak, the index of the peak whose spread it is: itself for the strongest of a
// spread, a stronger peak within spread_cents otherwise.
std::vector<size_t> spread_owners(const std::vector<Peak>& peaks) {
    std::vector<size_t> by_strength(peaks.size());
    for (size_t i = 0; i < peaks.size(); ++i) by_strength[i] = i;
    std::stable_sort(by_strength.begin(), by_strength.end(),
                     [&](size_t a, size_t b) { return peaks[a].amplitude > peaks[b].amplitude; });
    const size_t none = peaks.size();
    std::vector<size_t> owner(peaks.size(), none);
    for (size_t strong : by_strength) {
        if (owner[strong] != none) continue;
        owner[strong] = strong;
        for (size_t i = 0; i < peaks.size(); ++i) {
            if (owner[i] == none && is_spread_of(peaks[i], peaks[strong])) owner[i] = strong;
        }
    }
    return owner;
}

// The spreads' weaker peaks (the first owner.size() of all) take their strongest peak's
// fundamental and harmonic, or become its spread (harmonic 1) where it is a fundamental.
void follow_strongest(std::vector<Peak>& all, const std::vector<size_t>& owner) {
    for (size_t i = 0; i < owner.size(); ++i) {
        const Peak& strongest = all[owner[i]];
        if (owner[i] == i) continue;
        all[i].fundamental =
            strongest.fundamental >= 0 ? strongest.fundamental : static_cast<int>(owner[i]);
        all[i].harmonic = strongest.fundamental >= 0 ? strongest.harmonic : 1;
    }
}

// Copies the first above_count peaks of all back into peaks and appends only the fundamentals
// under the level that one of them took, renumbering the fundamentals' indices.
void keep_taken_fundamentals(const std::vector<Peak>& all, size_t above_count,
                             std::vector<Peak>& peaks) {
    std::vector<int> kept_index(all.size(), -1);
    for (size_t i = 0; i < above_count; ++i) kept_index[i] = static_cast<int>(i);
    for (size_t i = 0; i < above_count; ++i) {
        int f = all[i].fundamental;
        if (f >= static_cast<int>(above_count) && kept_index[f] < 0) {
            kept_index[f] = static_cast<int>(peaks.size());
            peaks.push_back(all[f]);
            peaks.back().harmonic = 0;
            peaks.back().fundamental = -1;
        }
    }
    for (size_t i = 0; i < above_count; ++i) {
        peaks[i] = all[i];
        if (peaks[i].fundamental >= 0) peaks[i].fundamental = kept_index[peaks[i].fundamental];
    }
}

// One sweep up the peaks (above the level, in bin order) with the fundamentals under the
// level already known (none on the first sweep, which looks for them): each peak becomes the
// harmonic of the lowest fundamental so far that fits, else, with a fundamental under the
// level below it, that one's harmonic, else a fundamental. The spreads' weaker peaks follow
// their strongest. The known fundamentals that a peak took are appended to peaks; returns
// the fundamentals under the level this sweep found.
std::vector<Peak> sweep(const Spectrum& spectrum, const NotesOptions& options,
                        std::vector<Peak>& peaks, const std::vector<size_t>& owner,
                        const std::vector<Peak>& known) {
    size_t above_count = owner.size();
    peaks.resize(above_count);
    std::vector<Peak> all = peaks;
    all.insert(all.end(), known.begin(), known.end());
    std::vector<int> fundamentals; // indices into all, lowest first
    auto add_fundamental = [&](int index) {
        auto at = std::lower_bound(fundamentals.begin(), fundamentals.end(), index,
                                   [&](int a, int b) { return all[a].hz < all[b].hz; });
        fundamentals.insert(at, index);
    };
    auto lowest_that_fits = [&](Peak& peak) {
        for (int f : fundamentals) {
            int n = harmonic_number(peak.hz, all[f].hz);
            if (n != 0) {
                peak.harmonic = n;
                peak.fundamental = f;
                return true;
            }
        }
        return false;
    };
    std::vector<size_t> known_order; // the known ones by frequency, each taken in its place
    for (size_t k = above_count; k < all.size(); ++k) known_order.push_back(k);
    std::sort(known_order.begin(), known_order.end(),
              [&](size_t a, size_t b) { return all[a].hz < all[b].hz; });
    size_t next_known = 0;
    std::vector<Peak> found;
    for (size_t i = 0; i < above_count; ++i) {
        for (; next_known < known_order.size() && all[known_order[next_known]].hz < all[i].hz;
             ++next_known) {
            Peak& sub = all[known_order[next_known]];
            if (!lowest_that_fits(sub)) add_fundamental(static_cast<int>(known_order[next_known]));
        }
        Peak& peak = all[i];
        peak.harmonic = 0;
        peak.fundamental = -1;
        if (owner[i] != i || lowest_that_fits(peak)) continue;
        Peak sub;
        int n = 0;
        if (known.empty() && find_sub_fundamental(spectrum, options, peak, sub, n)) {
            found.push_back(sub);
            all.push_back(sub);
            int sub_index = static_cast<int>(all.size()) - 1;
            add_fundamental(sub_index);
            all[i].harmonic = n;
            all[i].fundamental = sub_index;
        } else {
            add_fundamental(static_cast<int>(i));
        }
    }
    follow_strongest(all, owner);
    keep_taken_fundamentals(all, above_count, peaks);
    return found;
}

} // namespace

bool is_partial(double hz, double fundamental_hz, int n) {
    return fits_as(hz, fundamental_hz, n);
}

void partial_window(double fundamental_hz, int n, double& low_hz, double& high_hz) {
    low_hz = n * fundamental_hz * std::exp2(-flat_tolerance_cents / 1200);
    high_hz = n * fundamental_hz *
              std::exp2((n < 2 ? flat_tolerance_cents : sharp_tolerance_cents(n)) / 1200);
}

int partial_number(double hz, double fundamental_hz) {
    return harmonic_number(hz, fundamental_hz);
}

std::vector<size_t> spread_owners_of(const std::vector<Peak>& peaks) {
    return spread_owners(peaks);
}

void attribute_harmonics(const Spectrum& spectrum, const NotesOptions& options,
                         std::vector<Peak>& peaks) {
    std::vector<size_t> owner = spread_owners(peaks);
    // A fundamental under the level is found only once a partial above it fits nothing, and
    // a lower peak may already have been taken for a fundamental of its own (an E5 before the
    // B5 that reveals E4): a second sweep starts with the ones found, so that every peak goes
    // to the lowest fundamental that fits.
    std::vector<Peak> found = sweep(spectrum, options, peaks, owner, {});
    if (!found.empty()) sweep(spectrum, options, peaks, owner, found);
    peaks = merge_by_bin(peaks);
}

Chord identify_chord(const std::vector<int>& pitch_classes, int bass_class) {
    Chord chord;
    if (pitch_classes.size() < 3) return chord;
    std::array<bool, 12> present{};
    for (int pc : pitch_classes) present[pitch_class_of(pc)] = true;
    bool found = false;
    for (const ChordShape& shape : chord_table()) {
        for (int root = 0; root < 12; ++root) {
            if (!forms(shape, root, present, pitch_classes.size())) continue;
            if (!found || (bass_class >= 0 && root == pitch_class_of(bass_class))) {
                chord.quality = shape.quality;
                chord.root = root;
            }
            found = true;
        }
    }
    return chord;
}

Chord chord_of_strongest(const std::vector<int>& pitch_classes, int bass_class) {
    std::vector<int> strongest = pitch_classes;
    for (; strongest.size() >= 3; strongest.pop_back()) {
        Chord chord = identify_chord(strongest, bass_class);
        if (chord.quality != ChordQuality::None) return chord;
    }
    return Chord{};
}

std::string chord_name(const Chord& chord, bool flats) {
    for (const ChordShape& shape : chord_table()) {
        if (shape.quality == chord.quality) {
            return pitch_class_name(chord.root, flats) + shape.suffix;
        }
    }
    return "";
}
