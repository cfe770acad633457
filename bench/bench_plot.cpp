// Drawing the picture into the MEMORY_DRIVER framebuffer: the 4096 plot calls of a real
// spectrum, a C major chord sampled at 11025 Hz.
//
// plot draws the scale on the first call of a process and never again, and nothing resets it,
// so the two parts are measured apart:
// - BM_PlotBins: the per-bin part. One first call draws the scale before the timing; each
//   iteration then makes the 4095 calls of bins 1 to 4095, which draw the same lines and marks
//   over the same pixels every time, so each iteration does the work of the first.
// - BM_PlotScale: the scale alone. Each iteration forks a child that opens the framebuffer,
//   times its own first plot call (bin 0, which draws the scale and nothing else) and sends the
//   time back; the fork and the opening are not measured. The time still holds the page
//   faults of plot's own code and statics in the fresh child, as a run's first call has them:
//   an upper bound of the drawing. A fixed number of iterations keeps the forks few.
#include "core/FFT.h"
#include "core/spectrel.h"
#include "platform/graphics/graphics.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr float SMP_F = 4.0f; // 11025 Hz
constexpr float LEVEL = 0.8f;

struct Spectrum {
    std::vector<float> amp;
    float maxamp;
};

// The amplitudes a run computes for eight-bit samples of C4, E4 and G4.
Spectrum chord_spectrum() {
    const double pi = 3.141592653589793, rate_hz = 11025;
    const double notes_hz[] = {261.63, 329.63, 392.00};
    std::vector<float> x(SAMPLE_COUNT), y(SAMPLE_COUNT, 0.0f);
    for (int i = 0; i < SAMPLE_COUNT; ++i) {
        double value = 0;
        for (double note : notes_hz) value += 40 * std::sin(2 * pi * note * i / rate_hz);
        x[i] = static_cast<int>(std::lround(128 + value)) - 128;
    }
    Spectrum spectrum{std::vector<float>(BIN_COUNT), 0};
    if (fft(SAMPLE_COUNT, x.data(), y.data()) != 0) std::abort();
    spectrum.maxamp = compute_amplitudes(x.data(), y.data(), spectrum.amp.data());
    return spectrum;
}

const Spectrum& spectrum() {
    static const Spectrum chord = chord_spectrum();
    return chord;
}

void open_framebuffer() {
    int16_t driver = MEMORY_DRIVER, mode = 0;
    initgraph(&driver, &mode, "");
    if (graphresult() != grOk) std::abort();
}

// Calls what the scale drawing calls, plot excepted: a forked child faults in every code page
// it touches first, and binds every library function it calls first, which would otherwise be
// timed with the drawing.
void warm_up_drawing() {
    open_framebuffer();
    volatile double octave = 4;
    char text[16];
    std::snprintf(text, sizeof text, "%d", static_cast<int>(std::pow(2.0, octave)));
    benchmark::DoNotOptimize(std::log(octave));
    line(0, 0, 639, 479);
    outtextxy(0, 0, text);
    closegraph();
}

// The seconds the first plot call of a fresh child takes, or a negative value on failure. The
// child inherits plot's drawing state: it draws the scale only while this process has never
// called plot, which is why this benchmark is registered, and runs, before BM_PlotBins.
double time_scale_in_child(const Spectrum& chord) {
    int channel[2];
    if (pipe(channel) != 0) return -1;
    pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        warm_up_drawing();
        open_framebuffer();
        auto start = std::chrono::steady_clock::now();
        plot(chord.amp[0], chord.maxamp, 0, LEVEL, SMP_F);
        std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
        double elapsed = getpixel(320, 44) == 3 ? seconds.count() : -1; // the top grid line
        _exit(write(channel[1], &elapsed, sizeof elapsed) == sizeof elapsed ? 0 : 1);
    }
    close(channel[1]);
    double elapsed = -1;
    if (child < 0 || read(channel[0], &elapsed, sizeof elapsed) != sizeof elapsed) elapsed = -1;
    close(channel[0]);
    int status = 0;
    if (child > 0) waitpid(child, &status, 0);
    return status == 0 ? elapsed : -1;
}

void BM_PlotScale(benchmark::State& state) {
    const Spectrum& chord = spectrum();
    for (auto _ : state) {
        double elapsed = time_scale_in_child(chord);
        if (elapsed < 0) {
            state.SkipWithError("the timing child failed or drew no scale");
            break;
        }
        state.SetIterationTime(elapsed);
    }
}
BENCHMARK(BM_PlotScale)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);

void BM_PlotBins(benchmark::State& state) {
    const Spectrum& chord = spectrum();
    open_framebuffer();
    plot(chord.amp[0], chord.maxamp, 0, LEVEL, SMP_F);
    for (auto _ : state) {
        for (int16_t i = 1; i < BIN_COUNT; ++i) plot(chord.amp[i], chord.maxamp, i, LEVEL, SMP_F);
        benchmark::DoNotOptimize(graphics_framebuffer()[0]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * (BIN_COUNT - 1));
}
BENCHMARK(BM_PlotBins)->Unit(benchmark::kMicrosecond);

} // namespace
