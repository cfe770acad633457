#include "notes/onsets.h"

#include "core/FFT.h"
#include "core/spectrel.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace {

// Onsets: spectral flux of log-compressed magnitudes on Hann frames of about 46 ms, a quarter
// of that apart (Bello et al. 2005), each bin compared with the largest of its neighbours in
// the frame before, so that a vibrato's glide is no onset. A frame is an onset where its flux
// is the largest within ONSET_PEAK_FRAMES either side and exceeds the mean of the frames
// around it by ONSET_DELTA times the recording's recent largest flux, and by an absolute
// floor, so that noise and silence make none. On the rendered pieces of bench/ a delta of
// 0.08 took a string ensemble's and a choir's swells for onsets (300 notes for 34), 0.35 lost
// detached notes; 0.25 stands between.
// Complex-domain detection (the same paper: each bin against the magnitude and phase its two
// frames before predict, rectified to bins that grow) and a magnitude-weighted phase deviation
// were measured against this flux on the same frames with the same picking, on the melodies
// of bench/, onsets alone (F within 50 ms, TimGM6mb / FluidR3): at this delta the flux 0.879 /
// 0.678, complex domain 0.766 / 0.436 (on compressed magnitudes 0.786 / 0.464), phase
// deviation 0.755 / 0.372; at each one's best delta 0.903 / 0.692 against at most 0.861 /
// 0.507. A vibrato or a choir's ensemble turns the phase of every partial, so a repeated
// legato note stands out in its partials' phase only where the sound holds still (TimGM6mb's
// flute and violin: a prediction error of 0.4-0.8 of the magnitude, against at most 0.23
// elsewhere; FluidR3's flute 0.2, as elsewhere; its violin's vibrato 0.55): the note tracking
// finds those by their level's dip instead (RESTRIKE_LEGATO_DIP).
constexpr double ONSET_WINDOW_SECONDS = 512 / 11025.0;
constexpr double ONSET_COMPRESSION = 100;
constexpr int ONSET_PEAK_FRAMES = 3;
constexpr int ONSET_MEAN_BEFORE = 10;
constexpr double ONSET_DELTA = 0.25;
// A sound cut short spreads over every bin too, but its energy falls away: the three frames
// after an onset's keep at least this fraction of the energy of the three before it (a stream
// that ends in a held note, cut there, keeps 0.03-0.1). A legato change of note lets the old
// note go as the new one comes, often quieter (FluidR3's violin: 4-8 dB down over the change):
// the energy test before this one (the onset's frames kept 0.7 of the energy before) took
// every one of that violin's changes from the short frames (left to the long ones, up to
// 0.2 s late). On the rendered pieces of bench/, onset F of FluidR3's melodies 0.803 -> 0.816,
// TimGM6mb's chords 0.745 -> 0.758 (its minor strings 14 -> 17 found), the rest and the chord
// recall unchanged; 0.3 lost a change of that violin again.
constexpr double ONSET_ENERGY_LEFT = 0.1;
constexpr double ONSET_FLOOR = 1.0;
// The running largest flux halves in this many seconds.
constexpr double FLUX_MEMORY_SECONDS = 4;
// The running largest flux is set by the loudest attack, often the first chord's out of
// silence, and for seconds after it a chord change on a sustained sound (an organ's, a string
// section's, a change with notes tied) stands under its bar. A frame is an onset also where its
// flux over the mean around it reaches ONSET_RELATIVE_RISE of the frame's own log-compressed
// level (over its bins, each the larger of it and the level it rises from), a bar no earlier
// attack sets, and it is the largest flux of the ONSET_MEAN_BEFORE frames before (a strum's
// later strings rise on its first ones). On the rendered pieces of bench/, a change on the
// organ stands at 0.012-0.030 of its level, the organ's and strings' held sounds at most
// 0.0044 between them; sustained chords' onset F TimGM6mb / FluidR3 0.695 / 0.678 -> 0.701 /
// 0.683, the rest unchanged but for 1 false note of TimGM6mb's strings (its chords 0.789 ->
// 0.787); 0.015 changed no figure there, 0.010 cost FluidR3's chords (0.772 -> 0.767); without
// the largest-before test FluidR3's chords fell to 0.766 and a slow guitar strum split in two
// (TimGM6mb's sustained chords exact 85.2% -> 84.7%). In spectrel-live, bench/bench_live.py's
// organ's new chords named within 0.2 s TimGM6mb 9 -> 10 of 11, FluidR3 7 -> 8, its string
// ensemble's TimGM6mb 5 -> 6 (FluidR3 9, as before).
constexpr double ONSET_RELATIVE_RISE = 0.012;
// Each bin's rise is measured against the largest of it and its neighbours over this many
// frames before (70 ms), not the one frame before: a vibrato or a tremolo brings a partial
// back to a level it had within half its period (a voice's or a violin's, 5-6 a second), a new
// note's partial comes where none was. On the rendered pieces of bench/ 8 frames took the
// string ensembles' onsets in a 12-chord progression from 36 to 15 (TimGM6mb) and 32 to 14
// (FluidR3); 6 frames raised onset F-measure (FluidR3 / TimGM6mb) of the melodies from 0.71 /
// 0.78 to 0.78 / 0.82, of the polyphonic pieces 0.73 / 0.72 to 0.74 / 0.74; 4 gained less
// (TimGM6mb's polyphonic 0.69), 8 named chords in FluidR3's choir (93% no chord).
constexpr size_t FLUX_REFERENCE_FRAMES = 6;
constexpr double ONSET_BACKTRACK = 0.5;
constexpr int ONSET_BACKTRACK_FRAMES = 6;
// A slow attack out of near silence (a clarinet's: 30 dB over 70 ms, its upper partials last)
// has its largest flux late, and the flux before it too small to go back by: its start is
// the first of the frames before that still stand ONSET_OUT_OF_QUIET (20 dB) over the
// quietest of the ONSET_MEAN_BEFORE before, within ONSET_UNDER_PEAK (30 dB) of the flux's
// frame, each at most ONSET_SLOW_STEP (10 dB) under the next (a pluck's first frames jump by
// more: its flux's frame is its start), at most ONSET_QUIET_BACKTRACK_FRAMES (93 ms) back. On
// the rendered pieces of bench/, FluidR3's clarinet's first notes after rests 54 ms late ->
// 8 ms early, melodies' onset F 0.832 -> 0.859, the rest unchanged; 20 dB under the flux's
// frame instead of 30 added a false note there; without the step's limit the strummed
// guitars' and pianos' first chords came 20-40 ms early (polyphonic onset F FluidR3 / TimGM6mb
// 0.760 / 0.789 -> 0.756 / 0.787).
constexpr double ONSET_OUT_OF_QUIET = 100;
constexpr double ONSET_UNDER_PEAK = 1000;
constexpr double ONSET_SLOW_STEP = 10;
constexpr int ONSET_QUIET_BACKTRACK_FRAMES = 8;
// A second flux on frames four times as long, a hop of them apart, finds what the short
// frames cannot tell from a swell: a legato change of note, a chord change on the organ.
constexpr int LONG_FACTOR = 4;
constexpr int LONG_PEAK_FRAMES = 2;
constexpr int LONG_MEAN_BEFORE = 6;
// Measured on the rendered pieces of bench/ (onset F-measure of the melodies, FluidR3 /
// TimGM6mb): without it 0.46 / 0.54, a delta of 0.5 0.50 / 0.65, 0.25 0.59 / 0.69, 0.15 no
// better.
constexpr double LONG_DELTA = 0.25;
// Two onsets closer than this are one (a strum's strings, 15-30 ms apart, count together).
constexpr double ONSET_MERGE_SECONDS = 0.05;
// Where the sound starts in the first rising frame, in windows after its first sample:
// 0.75 put rendered piano and trumpet onsets 18 ms late, 0.36 a sox pluck 19 ms early.
constexpr double ONSET_FRAME_OFFSET_WINDOWS = 0.55;

int power_of_two_near(double n) {
    int p = 16;
    while (p * 2 <= n * 1.4) p *= 2;
    return p;
}

} // namespace

OnsetDetector::OnsetDetector(double rate_hz)
    : rate(rate_hz), window(power_of_two_near(ONSET_WINDOW_SECONDS * rate_hz)),
      short_hop(window / 4), re(window), im(window) {
    hann.resize(window);
    for (int i = 0; i < window; ++i)
        hann[i] = static_cast<float>(0.5 - 0.5 * std::cos(2 * M_PI * (i + 0.5) / window));
    flux_decay = std::pow(0.5, short_hop / rate / FLUX_MEMORY_SECONDS);
    long_window = window * LONG_FACTOR;
    long_hann.resize(long_window);
    for (int i = 0; i < long_window; ++i)
        long_hann[i] = static_cast<float>(0.5 - 0.5 * std::cos(2 * M_PI * (i + 0.5) / long_window));
    long_re.resize(long_window);
    long_im.resize(long_window);
}

bool OnsetDetector::advance(const SampleWindow& samples, bool finished) {
    bool more = next_frame * short_hop + window <= samples.total ||
                (finished && next_frame * short_hop < samples.total + window);
    if (more) compute_short_frame(samples);
    while (next_pick + ONSET_PEAK_FRAMES < next_frame ||
           (finished && !more && next_pick < next_frame)) {
        pick(next_pick++);
    }
    while (long_centre(next_long) + long_window / 2 <= samples.total ||
           (finished && !more && long_centre(next_long) < samples.total + long_window / 2))
        compute_long_frame(samples);
    while ((next_long_pick + LONG_PEAK_FRAMES < next_long &&
            next_long_pick * LONG_FACTOR + LONG_FACTOR < next_frame) ||
           (finished && !more && next_long_pick < next_long))
        pick_long(next_long_pick++);
    return more;
}

int64_t OnsetDetector::start_of_frame(int64_t j) const {
    return j * short_hop + static_cast<int64_t>(std::llround(ONSET_FRAME_OFFSET_WINDOWS * window));
}

int64_t OnsetDetector::picked_until() const {
    return std::min(next_pick * short_hop, long_centre(next_long_pick) - 2 * short_hop);
}

int64_t OnsetDetector::needed_from() const {
    return std::min(next_frame * short_hop, long_centre(next_long_pick) - 2 * long_window);
}

void OnsetDetector::compute_short_frame(const SampleWindow& samples) {
    int64_t first = next_frame * short_hop;
    for (int i = 0; i < window; ++i) {
        re[i] = samples.at(first + i) / 128.0f * hann[i];
        im[i] = 0;
    }
    // The transform divides by its size already.
    if (fft(static_cast<int16_t>(window), re.data(), im.data()) != 0) throw std::bad_alloc();
    ShortFrame frame;
    int bins = window / 2 + 1;
    frame.magnitude.resize(bins);
    frame.compressed.resize(bins);
    frame.re.assign(re.begin(), re.begin() + bins);
    frame.im.assign(im.begin(), im.begin() + bins);
    for (int k = 0; k < bins; ++k) {
        frame.magnitude[k] = 2.0f * std::hypot(re[k], im[k]);
        frame.compressed[k] = std::log1p(ONSET_COMPRESSION * frame.magnitude[k]);
        frame.energy += frame.magnitude[k] * frame.magnitude[k];
    }
    frame.spread.resize(bins);
    for (int k = 0; k < bins; ++k) {
        frame.spread[k] = frame.compressed[k];
        for (int d = -1; d <= 1; d += 2)
            frame.spread[k] =
                std::max(frame.spread[k], frame.compressed[std::clamp(k + d, 0, bins - 1)]);
    }
    std::vector<float> then(bins, 0.0f);
    size_t back = std::min<size_t>(frames.size(), FLUX_REFERENCE_FRAMES);
    for (size_t b = frames.size() - back; b < frames.size(); ++b)
        for (int k = 0; k < bins; ++k) then[k] = std::max(then[k], frames[b].spread[k]);
    double flux = 0;
    for (int k = 1; k < bins; ++k) {
        flux += std::max(0.0f, frame.compressed[k] - then[k]);
        frame.level += std::max(frame.compressed[k], then[k]);
    }
    frame.flux = flux;
    energies.push_back(static_cast<float>(frame.energy));
    frames.push_back(std::move(frame));
    ++next_frame;
    // Kept: what the note tracking (a block after an onset) and the picking still read.
    size_t keep = static_cast<size_t>((SAMPLE_COUNT + 8 * window) / short_hop + 64);
    while (frames.size() > keep) {
        frames.pop_front();
        ++first_frame;
    }
}

void OnsetDetector::compute_long_frame(const SampleWindow& samples) {
    int64_t first = long_centre(next_long) - long_window / 2;
    for (int i = 0; i < long_window; ++i) {
        long_re[i] = samples.at(first + i) / 128.0f * long_hann[i];
        long_im[i] = 0;
    }
    if (fft(static_cast<int16_t>(long_window), long_re.data(), long_im.data()) != 0)
        throw std::bad_alloc();
    int bins = long_window / 2 + 1;
    std::vector<float> compressed(bins);
    for (int k = 0; k < bins; ++k)
        compressed[k] = std::log1p(ONSET_COMPRESSION * 2.0f * std::hypot(long_re[k], long_im[k]));
    double flux = 0;
    if (!long_before.empty()) {
        for (int k = 1; k < bins; ++k) {
            float then = 0;
            for (int d = -1; d <= 1; ++d)
                then = std::max(then, long_before[std::clamp(k + d, 0, bins - 1)]);
            flux += std::max(0.0f, compressed[k] - then);
        }
    }
    long_before = std::move(compressed);
    long_flux.push_back(flux);
    ++next_long;
    while (long_flux.size() > 64) {
        long_flux.pop_front();
        ++long_first;
    }
}

int64_t OnsetDetector::long_centre(int64_t L) const {
    return L * LONG_FACTOR * short_hop + window / 2;
}

double OnsetDetector::long_flux_at(int64_t L) const {
    if (L < long_first || L >= next_long) return 0;
    return long_flux[static_cast<size_t>(L - long_first)];
}

// An onset of the long flux that the short one missed: placed at the short frame of the
// largest flux around it, in order among the onsets not yet analysed.
void OnsetDetector::pick_long(int64_t L) {
    double flux = long_flux_at(L);
    long_max = std::max(long_max * std::pow(flux_decay, LONG_FACTOR), flux);
    for (int d = 1; d <= LONG_PEAK_FRAMES; ++d)
        if (long_flux_at(L - d) > flux || long_flux_at(L + d) >= flux) return;
    double sum = 0;
    int count = 0;
    for (int64_t i = std::max<int64_t>(L - LONG_MEAN_BEFORE, 1); i <= L + LONG_PEAK_FRAMES; ++i) {
        sum += long_flux_at(i);
        ++count;
    }
    double mean = count ? sum / count : 0;
    if (L == 0 || flux < mean + LONG_DELTA * long_max || flux < ONSET_FLOOR) return;
    int64_t centre = L * LONG_FACTOR, best = centre;
    for (int64_t j = centre - LONG_FACTOR; j <= centre + LONG_FACTOR; ++j)
        if (flux_at(j) > flux_at(best)) best = j;
    int64_t at = start_of_frame(best);
    const int64_t merge = static_cast<int64_t>(ONSET_MERGE_SECONDS * rate * 2);
    auto later = std::lower_bound(onset_samples.begin(), onset_samples.end(), at);
    if (later != onset_samples.end() && *later - at < merge) return;
    if (later != onset_samples.begin() && at - *(later - 1) < merge) return;
    if (!pending.empty() && at < pending.front().sample) return;
    if (pending.empty() && !onset_samples.empty() && at < onset_samples.back()) return;
    insert_onset({at, best});
}

const ShortFrame* OnsetDetector::frame_at(int64_t j) const {
    if (j < first_frame || j >= next_frame) return nullptr;
    return &frames[static_cast<size_t>(j - first_frame)];
}

double OnsetDetector::flux_at(int64_t j) const {
    const ShortFrame* f = frame_at(j);
    return f ? f->flux : 0.0;
}

double OnsetDetector::energy_around(int64_t j, int from, int to) const {
    double sum = 0;
    for (int d = from; d <= to; ++d)
        if (const ShortFrame* f = frame_at(j + d)) sum += f->energy;
    return sum;
}

// Where a sound rising out of near silence started: back from first while the frame before
// still stood ONSET_OUT_OF_QUIET over the quietest of those before the onset, and rose.
int64_t OnsetDetector::start_from_quiet(int64_t j, int64_t first) const {
    double quiet = INFINITY;
    for (int64_t i = j - ONSET_MEAN_BEFORE; i < j; ++i)
        if (const ShortFrame* f = frame_at(i)) quiet = std::min(quiet, f->energy);
    auto energy = [&](int64_t i) {
        const ShortFrame* f = frame_at(i);
        return f ? f->energy : 0.0;
    };
    double peak = energy(j);
    while (first > j - ONSET_QUIET_BACKTRACK_FRAMES && energy(first - 1) > 0 &&
           energy(first - 1) >= ONSET_OUT_OF_QUIET * quiet &&
           energy(first - 1) >= peak / ONSET_UNDER_PEAK && energy(first - 1) <= energy(first) &&
           energy(first - 1) >= energy(first) / ONSET_SLOW_STEP)
        --first;
    return first;
}

// Whether short frame j's flux over the mean around it reaches ONSET_RELATIVE_RISE of the
// frame's level, as the largest flux of the ONSET_MEAN_BEFORE frames before.
bool OnsetDetector::rises_on_its_level(int64_t j, double rise) const {
    const ShortFrame* f = frame_at(j);
    if (!f || rise < ONSET_RELATIVE_RISE * f->level) return false;
    for (int64_t i = j - ONSET_MEAN_BEFORE; i < j; ++i)
        if (flux_at(i) >= f->flux) return false;
    return true;
}

void OnsetDetector::pick(int64_t j) {
    double flux = flux_at(j);
    flux_max = std::max(flux_max * flux_decay, flux);
    for (int d = 1; d <= ONSET_PEAK_FRAMES; ++d) {
        if (flux_at(j - d) > flux || flux_at(j + d) >= flux) return;
    }
    double sum = 0;
    int count = 0;
    for (int64_t i = j - ONSET_MEAN_BEFORE; i <= j + ONSET_PEAK_FRAMES; ++i) {
        if (i < 0) continue;
        sum += flux_at(i);
        ++count;
    }
    double mean = count ? sum / count : 0;
    if (flux < ONSET_FLOOR) return;
    if (flux < mean + ONSET_DELTA * flux_max && !rises_on_its_level(j, flux - mean)) return;
    if (energy_around(j, 1, 3) < ONSET_ENERGY_LEFT * energy_around(j, -3, -1)) return;
    // A soft attack rises over several frames: its start is the first of the rising ones.
    int64_t first = j;
    while (first > j - ONSET_BACKTRACK_FRAMES && flux_at(first - 1) >= ONSET_BACKTRACK * flux &&
           flux_at(first - 1) <= flux_at(first))
        --first;
    first = start_from_quiet(j, first);
    int64_t at = start_of_frame(first);
    at = std::max<int64_t>(at, 0);
    if (j == 0) at = 0; // sound from the first sample on
    if (last_onset >= 0 && at - last_onset < ONSET_MERGE_SECONDS * rate) return;
    last_onset = at;
    // The long flux, a few frames ahead, may have placed this sound's onset at its flux's
    // frame already: the short frames' start of the sound takes its place.
    auto close = [&](int64_t other) { return std::abs(other - at) < ONSET_MERGE_SECONDS * rate; };
    auto waiting = std::find_if(pending.begin(), pending.end(),
                                [&](const Onset& o) { return close(o.sample); });
    if (waiting != pending.end()) {
        onset_samples.erase(std::find(onset_samples.begin(), onset_samples.end(), waiting->sample));
        pending.erase(waiting);
    } else if (std::any_of(onset_samples.begin(), onset_samples.end(), close)) {
        return;
    }
    insert_onset({at, j});
}

void OnsetDetector::insert_onset(const Onset& onset) {
    onset_samples.insert(std::lower_bound(onset_samples.begin(), onset_samples.end(), onset.sample),
                         onset.sample);
    pending.insert(std::lower_bound(pending.begin(), pending.end(), onset.sample,
                                    [](const Onset& o, int64_t t) { return o.sample < t; }),
                   onset);
}
