// The 8192-point transform the program makes, with its tables kept and with its tables built
// on the call, beside FFTW's single-precision complex transform of the same size. Only the
// transform itself is timed: the input is refilled outside the measured interval.
#include "core/FFT.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

namespace {

const int N = 8192;

std::vector<float> samples() {
    std::mt19937 generator(1);
    std::vector<float> x(N);
    for (float& value : x) value = float(int(generator() % 256) - 128);
    return x;
}

// On a shared machine the fastest repetition is the figure least disturbed by other work.
double fastest(const std::vector<double>& times) {
    return *std::min_element(times.begin(), times.end());
}

template <typename Work> void time_one(benchmark::State& state, Work work) {
    auto start = std::chrono::steady_clock::now();
    work();
    auto stop = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
}

void transform_samples(benchmark::State& state, bool build_tables) {
    const std::vector<float> input = samples();
    std::vector<float> x(N), y(N);
    fft(N, x.data(), y.data());
    for (auto _ : state) {
        if (build_tables) fft(0, nullptr, nullptr);
        x = input;
        y.assign(N, 0.0f);
        time_one(state, [&] { fft(N, x.data(), y.data()); });
        benchmark::DoNotOptimize(x.data());
        benchmark::DoNotOptimize(y.data());
    }
}

void BM_fft_cached_tables(benchmark::State& state) {
    transform_samples(state, false);
}
BENCHMARK(BM_fft_cached_tables)->UseManualTime()->ComputeStatistics("min", fastest);

void BM_fft_building_tables(benchmark::State& state) {
    transform_samples(state, true);
}
BENCHMARK(BM_fft_building_tables)->UseManualTime()->ComputeStatistics("min", fastest);

void BM_fftw_single_precision(benchmark::State& state) {
    const std::vector<float> input = samples();
    fftwf_complex* data = fftwf_alloc_complex(N);
    fftwf_plan plan = fftwf_plan_dft_1d(N, data, data, FFTW_FORWARD, FFTW_MEASURE);
    for (auto _ : state) {
        for (int i = 0; i < N; i++) {
            data[i][0] = input[i];
            data[i][1] = 0;
        }
        time_one(state, [&] { fftwf_execute(plan); });
        benchmark::DoNotOptimize(data);
    }
    fftwf_destroy_plan(plan);
    fftwf_free(data);
}
BENCHMARK(BM_fftw_single_precision)->UseManualTime()->ComputeStatistics("min", fastest);

} // namespace
