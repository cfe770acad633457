// Onsets in a stream of samples, from the spectral flux of short frames and of frames four
// times as long; the short frames are kept for the note tracking, which reads the notes'
// partials from them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

// The samples of a stream held from `start` on; `total` came in all.
struct SampleWindow {
    std::vector<float> held;
    int64_t start = 0, total = 0;
    float at(int64_t i) const {
        if (i < start || i >= total) return 0.0f;
        return held[static_cast<size_t>(i - start)];
    }
};

struct ShortFrame {
    std::vector<float> re, im; // the transform's bins 0 .. window / 2
    std::vector<float> magnitude;
    std::vector<float> compressed; // log1p(ONSET_COMPRESSION * magnitude)
    std::vector<float> spread;     // the largest of each bin's and its neighbours' compressed
    double flux = 0;
    double energy = 0;
    double level = 0; // the sum over bins of the larger of compressed and its reference
};

struct Onset {
    int64_t sample = 0; // where its sound starts
    int64_t frame = 0;  // the short frame of its flux
};

struct OnsetDetector {
    explicit OnsetDetector(double rate_hz);

    // The next short frame, where the samples hold it (once finished, to the end), and the
    // onsets and long frames it lets be picked; false when there was none to compute.
    bool advance(const SampleWindow& samples, bool finished);

    const ShortFrame* frame_at(int64_t j) const;
    // The sample where a sound rising in short frame j starts.
    int64_t start_of_frame(int64_t j) const;
    // Every onset before this sample is known to both fluxes.
    int64_t picked_until() const;
    // The first sample the frames still to come read.
    int64_t needed_from() const;

    double rate;
    int window = 512, short_hop = 128;
    int64_t next_frame = 0;             // the next short frame to compute
    int64_t next_pick = 0;              // the short frames before it are picked
    std::deque<Onset> pending;          // picked, not yet taken by the note tracking
    std::vector<int64_t> onset_samples; // every onset, for the boundaries
    // The short frames' energies from energies_first on: what reads them drops those it has.
    std::deque<float> energies;
    int64_t energies_first = 0;

  private:
    void compute_short_frame(const SampleWindow& samples);
    void compute_long_frame(const SampleWindow& samples);
    void pick(int64_t j);
    void pick_long(int64_t L);
    // Into the onsets and the pending ones, in order.
    void insert_onset(const Onset& onset);
    // The centre of long frame L, in samples.
    int64_t long_centre(int64_t L) const;
    double long_flux_at(int64_t L) const;
    double flux_at(int64_t j) const;
    double energy_around(int64_t j, int from, int to) const;
    int64_t start_from_quiet(int64_t j, int64_t first) const;
    bool rises_on_its_level(int64_t j, double rise) const;

    std::vector<float> hann;
    std::vector<float> re, im;     // the short frame's transform
    std::deque<ShortFrame> frames; // frames first_frame ..
    int64_t first_frame = 0;
    double flux_max = 0, flux_decay = 1;
    int64_t last_onset = -1;
    // Long frames for the second flux: frame L is centred where short frame 4 * L is.
    int long_window = 2048;
    std::vector<float> long_hann, long_re, long_im, long_before;
    std::deque<double> long_flux; // of long frames long_first ..
    int64_t long_first = 0, next_long = 0, next_long_pick = 0;
    double long_max = 0;
};
