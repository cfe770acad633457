// The analysis from an open wave file to maxamp, and the tag search alone over a long file.
#include "core/FFT.h"
#include "core/spectrel.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Search, samples, transform and amplitudes for the bundled example, opened per iteration.
void BM_AnalyseExample(benchmark::State& state) {
    std::vector<float> x(SAMPLE_COUNT), y(SAMPLE_COUNT), amp(BIN_COUNT);
    for (auto _ : state) {
        fp = open_wave(SPECTREL_EXAMPLE_WAVE);
        if (!fp || !find_sample_data()) {
            state.SkipWithError("cannot read " SPECTREL_EXAMPLE_WAVE);
            break;
        }
        read_samples(x.data(), y.data(), 8);
        std::fclose(fp);
        fp = nullptr;
        if (fft(SAMPLE_COUNT, x.data(), y.data()) != 0) {
            state.SkipWithError("fft failed");
            break;
        }
        benchmark::DoNotOptimize(compute_amplitudes(x.data(), y.data(), amp.data()));
    }
}
BENCHMARK(BM_AnalyseExample)->Unit(benchmark::kMicrosecond);

// 64 MiB of lead-in with partial matches and no tag but at its very end, read from memory.
void BM_SearchLongLeadIn(benchmark::State& state) {
    const size_t lead_bytes = 64u << 20;
    std::string file(lead_bytes, '\0');
    for (size_t i = 0; i < lead_bytes; i += 4096) file.replace(i, 3, "dat");
    file += "data";
    file += std::string(4 + SAMPLE_COUNT, '\x80');
    for (auto _ : state) {
        fp = fmemopen(file.data(), file.size(), "rb");
        bool found = find_sample_data();
        std::fclose(fp);
        fp = nullptr;
        if (!found) {
            state.SkipWithError("tag not found");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * lead_bytes);
}
BENCHMARK(BM_SearchLongLeadIn)->Unit(benchmark::kMillisecond);

// The same through the kernel: a sparse temporary file of 256 MiB of zeros, the tag at its end.
void BM_SearchSparseFile(benchmark::State& state) {
    const off_t lead_bytes = off_t{256} << 20;
    char path[] = "/tmp/spectrel_bench_XXXXXX";
    int fd = mkstemp(path);
    const std::string tail = "data" + std::string(4 + SAMPLE_COUNT, '\x80');
    if (fd < 0 || ftruncate(fd, lead_bytes) != 0 ||
        pwrite(fd, tail.data(), tail.size(), lead_bytes) != static_cast<ssize_t>(tail.size())) {
        state.SkipWithError("cannot write the temporary file");
        return;
    }
    close(fd);
    // The first read of a hole makes the kernel zero fresh pages, which here runs far below
    // the reader's speed; the timed runs read the cached pages.
    fp = open_wave(path);
    if (fp) {
        find_sample_data();
        std::fclose(fp);
    }
    for (auto _ : state) {
        fp = open_wave(path);
        bool found = fp && find_sample_data();
        if (fp) std::fclose(fp);
        fp = nullptr;
        if (!found) {
            state.SkipWithError("tag not found");
            break;
        }
    }
    unlink(path);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * lead_bytes);
}
BENCHMARK(BM_SearchSparseFile)->Unit(benchmark::kMillisecond);

} // namespace
