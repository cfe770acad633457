// Choosing the block of SAMPLE_COUNT samples from a stream of samples at the analysis rate,
// holding only the block it may report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The block that starts at sample start; the samples before it are passed over.
struct AtSelector {
    int64_t start = 0;
    int64_t next = 0; // the index of the next sample pushed (where a seek began, if one did)
    std::vector<float> block;

    explicit AtSelector(int64_t first);
    void push(const float* samples, size_t count);
    bool done() const;
    bool reached_start() const { return next > start; }
};

// The loudest block: the most energy (sum of squares) among the blocks starting at multiples
// of STEP, those that run past the end included (padded with silence); the earliest of equal
// ones. A ring of the last SAMPLE_COUNT samples and the energy of each step in it.
struct LoudestSelector {
    static constexpr int64_t STEP = 1024;
    std::vector<float> ring;
    std::vector<double> step_energy; // of the steps in the ring, by step number modulo 8
    int64_t count = 0;               // samples pushed
    std::vector<float> best;
    int64_t best_start = -1;
    double best_energy = -1;

    LoudestSelector();
    void push(const float* samples, size_t count);
    // Weighs the blocks that run past the end; after it, best_start is -1 only for no samples.
    void finish();
};
