// One block's transform and notes, as spectrel-notes and spectrel-live run them: a chord of
// harmonic tones with a doubled root, and a dense block (forty tones and noise) whose peaks
// run to some two hundred.
#include "core/spectrum.h"
#include "notes/notes.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

std::vector<float> tones(const std::vector<double>& midi, int partials, double noise) {
    std::vector<float> samples(SAMPLE_COUNT);
    std::mt19937 random(7);
    std::normal_distribution<double> gauss(0, noise);
    for (int n = 0; n < SAMPLE_COUNT; ++n) {
        double s = 0;
        for (double m : midi) {
            double hz = 440 * std::exp2((m - 69) / 12);
            for (int k = 1; k <= partials && k * hz < 5500; ++k)
                s += 0.1 / k * std::sin(2 * M_PI * k * hz * n / 11025 + k);
        }
        samples[n] = static_cast<float>(128 * (s + gauss(random)));
    }
    return samples;
}

void run(benchmark::State& state, const std::vector<float>& samples) {
    for (auto _ : state) {
        Spectrum spectrum = compute_spectrum(samples, 11025);
        benchmark::DoNotOptimize(find_notes(spectrum, NotesOptions{}));
    }
}

void BM_ChordBlock(benchmark::State& state) {
    run(state, tones({48, 60, 64, 67}, 12, 0.0005));
}
BENCHMARK(BM_ChordBlock)->Unit(benchmark::kMicrosecond);

void BM_DenseBlock(benchmark::State& state) {
    std::vector<double> midi;
    for (int i = 0; i < 40; ++i) midi.push_back(36 + i * 1.37);
    run(state, tones(midi, 8, 0.01));
}
BENCHMARK(BM_DenseBlock)->Unit(benchmark::kMicrosecond);

} // namespace
