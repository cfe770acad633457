// Decoding: the loudest block of a 10-minute FLAC beside a plain libsndfile read loop over the
// same file (the goal: at most 1.2 times), and the block at a time from a 30-second 16-bit
// stereo WAV and FLAC, as spectrel-notes reads one per file. The recordings are made by sox in
// a temporary directory, removed at exit. peak_rss_mb is the process's peak so far.
#include "audio/decode.h"

#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

const std::string& recordings() {
    static const std::string dir = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "bench_decode_XXXXXX");
        if (!mkdtemp(pattern.data())) std::abort();
        return pattern;
    }();
    static const struct Remover {
        ~Remover() { std::filesystem::remove_all(dir); }
    } remover;
    return dir;
}

// A chord with some noise, so that FLAC has real work: seconds long, stereo, 16 bits, 44.1 kHz.
std::string recording(const std::string& name, int seconds) {
    std::string path = recordings() + "/" + name;
    if (std::filesystem::exists(path)) return path;
    std::string command = "sox -V1 -n -r 44100 -c 2 -b 16 '" + path + "' synth " +
                          std::to_string(seconds) +
                          " sine 220 sine 277 pinknoise vol 0.3 remix 1,3 2,3";
    if (std::system(command.c_str()) != 0) std::abort();
    return path;
}

double peak_rss_mb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

void BM_SndfileReadLoop10MinFlac(benchmark::State& state) {
    std::string path = recording("ten_minutes.flac", 600);
    std::vector<float> frames(4096 * 2);
    for (auto _ : state) {
        SF_INFO info{};
        SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
        if (!file) {
            state.SkipWithError(sf_strerror(nullptr));
            break;
        }
        while (sf_readf_float(file, frames.data(), 4096) > 0) benchmark::ClobberMemory();
        sf_close(file);
    }
    state.counters["peak_rss_mb"] = peak_rss_mb();
}
BENCHMARK(BM_SndfileReadLoop10MinFlac)->Unit(benchmark::kMillisecond)->UseRealTime();

void read_block_each_iteration(benchmark::State& state, const std::string& path,
                               const BlockRequest& request) {
    for (auto _ : state) {
        AudioBlock block;
        std::string error;
        if (!read_block(path, request, block, error)) {
            state.SkipWithError(error.c_str());
            break;
        }
        benchmark::DoNotOptimize(block.samples.data());
    }
}

void BM_Loudest10MinFlac(benchmark::State& state) {
    std::string path = recording("ten_minutes.flac", 600);
    BlockRequest request;
    request.loudest = true;
    read_block_each_iteration(state, path, request);
    state.counters["peak_rss_mb"] = peak_rss_mb();
}
BENCHMARK(BM_Loudest10MinFlac)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BlockAt15sOf30s(benchmark::State& state, const char* name) {
    std::string path = recording(name, 30);
    BlockRequest request;
    request.at_seconds = 15;
    read_block_each_iteration(state, path, request);
}
BENCHMARK_CAPTURE(BM_BlockAt15sOf30s, wav, "thirty_seconds.wav")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_BlockAt15sOf30s, flac, "thirty_seconds.flac")->Unit(benchmark::kMicrosecond);

} // namespace
