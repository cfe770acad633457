// A spectrum's picture as a 4-bit indexed PNG, at both efforts of the writer: the time of one
// picture, and its size as the "bytes" counter. The picture is spectrel-notes' own for a
// plucked A3 with its harmonics at 11025 Hz, drawn once into the memory framebuffer.
//
// Measured (median of 5, load 16 to 19 on 15 cores): fast 0.58 ms and 3,322 bytes, small
// 1.60 ms and 2,123 bytes; with libpng packing the rows (before the writer packed them
// itself), 0.95 and 1.92 ms for the same bytes. spectrel-notes' PNG files were written small
// then: in bench_notes' batch of 1,000 files, one process, 2.91 ms of CPU a file with a PNG
// each, now 1.62 ms, the table alone 0.41 to 0.48 ms.
#include "core/spectrum.h"
#include "platform/graphics/graphics.h"
#include "platform/pixels/indexed_png.h"
#include "platform/pixels/screen.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const uint8_t* spectrum_picture() {
    static const uint8_t* pixels = [] {
        const double pi = 3.141592653589793, rate_hz = 11025;
        std::vector<float> samples(SAMPLE_COUNT);
        for (int i = 0; i < SAMPLE_COUNT; ++i) {
            double t = i / rate_hz, value = 0;
            for (int harmonic = 1; harmonic <= 8; ++harmonic)
                value += std::sin(2 * pi * 220 * harmonic * t) / harmonic * std::exp(-3 * t);
            samples[i] = static_cast<float>(40 * value);
        }
        int16_t driver = MEMORY_DRIVER, mode = 0;
        initgraph(&driver, &mode, "");
        if (graphresult() != grOk) std::abort();
        draw_spectrum(compute_spectrum(samples, rate_hz), 0.1f);
        return graphics_framebuffer();
    }();
    return pixels;
}

void BM_WritePng(benchmark::State& state) {
    const PngEffort effort = static_cast<PngEffort>(state.range(0));
    const uint8_t* pixels = spectrum_picture();
    size_t bytes = 0;
    const PngSink count_bytes = [&bytes](const uint8_t*, size_t count) {
        bytes += count;
        return true;
    };
    std::string error;
    for (auto _ : state) {
        bytes = 0;
        if (!write_indexed_png(pixels, SCREEN_WIDTH, SCREEN_HEIGHT, graphics_palette, effort,
                               count_bytes, error))
            state.SkipWithError(error.c_str());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
    state.SetLabel(effort == PNG_FAST ? "fast (PNG files, kitty)" : "small (libpng's defaults)");
}
BENCHMARK(BM_WritePng)->Arg(PNG_FAST)->Arg(PNG_SMALL)->Unit(benchmark::kMicrosecond);

} // namespace
