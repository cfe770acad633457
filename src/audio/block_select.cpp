#include "audio/block_select.h"

#include "core/spectrel.h"

#include <algorithm>

namespace {

constexpr int64_t BLOCK = SAMPLE_COUNT;
constexpr int64_t STEPS_PER_BLOCK = BLOCK / LoudestSelector::STEP;

// Copies the ring's samples first .. count-1 (all within the last BLOCK) to the start of block
// and pads the rest with silence.
void copy_from_ring(const std::vector<float>& ring, int64_t first, int64_t count,
                    std::vector<float>& block) {
    std::fill(block.begin(), block.end(), 0.0f);
    for (int64_t i = first; i < count; ++i) block[i - first] = ring[i % BLOCK];
}

} // namespace

AtSelector::AtSelector(int64_t first) : start(first), block(BLOCK, 0.0f) {}

void AtSelector::push(const float* samples, size_t count) {
    int64_t end = next + static_cast<int64_t>(count);
    int64_t from = std::max(next, start), to = std::min(end, start + BLOCK);
    for (int64_t i = from; i < to; ++i) block[i - start] = samples[i - next];
    next = end;
}

bool AtSelector::done() const {
    return next >= start + BLOCK;
}

LoudestSelector::LoudestSelector()
    : ring(BLOCK, 0.0f), step_energy(STEPS_PER_BLOCK, 0.0), best(BLOCK, 0.0f) {}

void LoudestSelector::push(const float* samples, size_t n) {
    while (n > 0) {
        // A run within one step: it never wraps the ring, whose size is a multiple of STEP.
        size_t run = std::min<size_t>(n, static_cast<size_t>(STEP - count % STEP));
        float* into = ring.data() + count % BLOCK;
        double energy = 0;
        for (size_t i = 0; i < run; ++i) {
            into[i] = samples[i];
            energy += static_cast<double>(samples[i]) * samples[i];
        }
        step_energy[(count / STEP) % STEPS_PER_BLOCK] += energy;
        count += static_cast<int64_t>(run);
        samples += run;
        n -= run;
        if (count % STEP == 0) end_step();
    }
}

void LoudestSelector::end_step() {
    if (count >= BLOCK) {
        double energy = 0;
        for (double step : step_energy) energy += step;
        if (energy > best_energy) {
            best_energy = energy;
            best_start = count - BLOCK;
            copy_from_ring(ring, best_start, count, best);
        }
    }
    // The oldest step leaves the ring; its slot takes the next one.
    step_energy[(count / STEP) % STEPS_PER_BLOCK] = 0;
}

void LoudestSelector::finish() {
    // Not yet weighed: the blocks starting at steps after count - BLOCK, before count.
    int64_t last_step = count / STEP; // possibly partial, possibly empty
    for (int64_t first = std::max<int64_t>(0, last_step - STEPS_PER_BLOCK + 1);
         first * STEP < count; ++first) {
        double energy = 0;
        for (int64_t step = first; step <= last_step; ++step) {
            energy += step_energy[step % STEPS_PER_BLOCK];
        }
        if (energy > best_energy) {
            best_energy = energy;
            best_start = first * STEP;
            copy_from_ring(ring, best_start, count, best);
        }
    }
}
