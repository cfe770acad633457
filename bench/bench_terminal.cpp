// The terminal view: its encoders over the picture of a 440 Hz tone, and the time from the
// start of the program to its picture written in a pty, the key already waiting.
#include "core/FFT.h"
#include "core/spectrel.h"
#include "platform/graphics/graphics.h"
#include "platform/terminal/terminal_encode.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A cell of the terminal in pixels, for the pixel protocols' space.
constexpr int CELL_WIDTH_PX = 8, CELL_HEIGHT_PX = 16;

// One second of a 440 Hz sine at 11025 Hz, unsigned 8-bit, as sox makes it.
std::string tone_wave() {
    static char path[] = "/tmp/bench_terminal_XXXXXX.wav";
    static bool written = false;
    if (written) return path;
    int fd = mkstemps(path, 4);
    FILE* f = fdopen(fd, "wb");
    const uint32_t rate = 11025, size = rate;
    auto u32 = [&](uint32_t v) { std::fwrite(&v, 4, 1, f); };
    auto u16 = [&](uint16_t v) { std::fwrite(&v, 2, 1, f); };
    std::fwrite("RIFF", 1, 4, f), u32(36 + size), std::fwrite("WAVEfmt ", 1, 8, f);
    u32(16), u16(1), u16(1), u32(rate), u32(rate), u16(1), u16(8);
    std::fwrite("data", 1, 4, f), u32(size);
    for (uint32_t i = 0; i < size; i++)
        std::fputc(static_cast<int>(128 + std::lround(127 * std::sin(2 * M_PI * 440 * i / rate))),
                   f);
    std::fclose(f);
    std::atexit([] { unlink(path); });
    written = true;
    return path;
}

// The texts of the tone's picture: its octave labels.
std::vector<TextRun> tone_text;

// The framebuffer the program draws for the tone, as render_ppm draws it, and its text.
const uint8_t* tone_picture() {
    static std::vector<uint8_t> picture;
    if (!picture.empty()) return picture.data();
    static float x[SAMPLE_COUNT], y[SAMPLE_COUNT], amp[BIN_COUNT];
    fp = open_wave(tone_wave().c_str());
    if (!fp || !find_sample_data()) std::abort();
    read_samples(x, y, 8);
    fft(SAMPLE_COUNT, x, y);
    float maxamp = compute_amplitudes(x, y, amp);
    int16_t driver = MEMORY_DRIVER, mode = 0;
    initgraph(&driver, &mode, "");
    if (graphresult() != grOk) std::abort();
    for (int16_t i = 0; i < BIN_COUNT; ++i) plot(amp[i], maxamp, i, 0.8f, 4.0f);
    const uint8_t* fb = graphics_framebuffer();
    picture.assign(fb, fb + SCREEN_WIDTH * SCREEN_HEIGHT);
    tone_text = graphics_text_runs();
    closegraph();
    return picture.data();
}

// The picture placed in the pixels of columns x rows cells as the sixel presenter places it:
// scaled by a whole factor, or reduced brightest-wins where even 1:1 does not fit.
std::vector<uint8_t> fitted(int columns, int rows, int* width, int* height) {
    PixelSpace space = {columns, rows, columns * CELL_WIDTH_PX, rows * CELL_HEIGHT_PX, 0, 0,
                        true,    false};
    Placement at = place_picture(space);
    *width = at.width, *height = at.height;
    if (at.width == SCREEN_WIDTH && at.height == SCREEN_HEIGHT)
        return {tone_picture(), tone_picture() + SCREEN_WIDTH * SCREEN_HEIGHT};
    std::vector<uint8_t> out(static_cast<size_t>(at.width) * at.height);
    reduce_brightest(tone_picture(), SCREEN_WIDTH, SCREEN_HEIGHT, graphics_palette, out.data(),
                     at.width, at.height);
    return out;
}

void BM_Kitty(benchmark::State& state) {
    int width = 0, height = 0;
    for (auto _ : state) {
        std::vector<uint8_t> pixels = fitted(state.range(0), state.range(1), &width, &height);
        benchmark::DoNotOptimize(encode_kitty(pixels.data(), width, height, graphics_palette));
    }
    state.SetLabel(std::to_string(width) + "x" + std::to_string(height) + " px");
}
BENCHMARK(BM_Kitty)->Args({80, 24})->Args({200, 60})->Args({240, 80})->Unit(
    benchmark::kMillisecond);

void BM_Sixel(benchmark::State& state) {
    int width = 0, height = 0;
    size_t bytes = 0;
    for (auto _ : state) {
        std::vector<uint8_t> pixels = fitted(state.range(0), state.range(1), &width, &height);
        bytes = encode_sixel(pixels.data(), width, height, graphics_palette).size();
    }
    state.SetLabel(std::to_string(width) + "x" + std::to_string(height) + " px, " +
                   std::to_string(bytes) + " bytes");
}
BENCHMARK(BM_Sixel)->Args({80, 24})->Args({200, 60})->Args({240, 80})->Unit(
    benchmark::kMillisecond);

// The picture with its labels written as characters, as the program shows it; with the fourth
// argument 0, without them, for the cost of the text.
void BM_Symbols(benchmark::State& state) {
    const SymbolColours colours = static_cast<SymbolColours>(state.range(2));
    const bool with_text = state.range(3) != 0;
    const uint8_t* picture = tone_picture();
    const std::vector<TextRun> none;
    size_t bytes = 0;
    for (auto _ : state)
        bytes = encode_symbols(picture, SCREEN_WIDTH, SCREEN_HEIGHT, graphics_palette,
                               state.range(0), state.range(1), colours, SHAPES_HALF_BLOCKS,
                               with_text ? tone_text : none)
                    .size();
    // Microseconds per cell: the time of an iteration over its cells / 1e6.
    state.counters["us_per_cell"] = benchmark::Counter(
        static_cast<double>(state.range(0) * state.range(1)) / 1e6,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.SetLabel(std::string(colours == SYMBOLS_TRUECOLOR ? "truecolor" : "256 colours") +
                   (with_text ? "" : ", no text") + ", " + std::to_string(bytes) + " bytes");
}
BENCHMARK(BM_Symbols)
    ->Args({80, 24, SYMBOLS_TRUECOLOR, 1})
    ->Args({80, 24, SYMBOLS_TRUECOLOR, 0})
    ->Args({200, 60, SYMBOLS_TRUECOLOR, 1})
    ->Args({80, 24, SYMBOLS_256, 1})
    ->Args({200, 60, SYMBOLS_256, 1})
    ->Unit(benchmark::kMillisecond);

// --- start to picture ---

enum Terminal { PLAIN, SIXEL, KITTY };

[[noreturn]] void exec_spectrel(Terminal terminal, int key_fd) {
    dup2(key_fd, STDIN_FILENO);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("TMUX");
    unsetenv("COLORTERM");
    setenv("TERM", "xterm-256color", 1);
    if (terminal == KITTY)
        setenv("KITTY_WINDOW_ID", "1", 1);
    else
        unsetenv("KITTY_WINDOW_ID");
    int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO); // the banner; the picture goes to /dev/tty
    std::string wave = tone_wave();
    execl(SPECTREL_BINARY, "spectrel", wave.c_str(), "1o", static_cast<char*>(nullptr));
    _exit(127);
}

// Reads the pty until the alternate screen is left, which follows the picture's last byte at
// once since the key is already queued; answers the device attributes query on the way.
bool read_to_picture_end(int master, Terminal terminal) {
    const char* answer = terminal == SIXEL ? "\x1b[?62;4;22c" : "\x1b[?62;22c";
    std::string seen;
    char buffer[65536];
    bool answered = false;
    while (seen.find("\x1b[?1049l") == std::string::npos) {
        struct pollfd p = {master, POLLIN, 0};
        if (poll(&p, 1, 5000) <= 0) return false;
        ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) return false;
        // Only the tail can hold a marker split across reads.
        seen.erase(0, seen.size() > 16 ? seen.size() - 16 : 0);
        seen.append(buffer, static_cast<size_t>(n));
        if (!answered && seen.find("\x1b[c") != std::string::npos) {
            if (write(master, answer, std::strlen(answer)) < 0) return false;
            answered = true;
        }
    }
    return true;
}

// The terminal's size in cells and pixels: 10 x 25 pixels a cell, as xterm's default font.
struct winsize pty_size(int columns, int rows) {
    return {static_cast<unsigned short>(rows), static_cast<unsigned short>(columns),
            static_cast<unsigned short>(columns * 10), static_cast<unsigned short>(rows * 25)};
}

// ru_maxrss also counts a child's pages between fork and exec, which are this process's: what
// the encoder benchmarks freed is given back first, so that the figure is the program's.
void give_back_freed_memory() {
    malloc_trim(0);
}

// The CPU a child took, user and system, in milliseconds: Google Benchmark's CPU column is
// this process's own, which waits.
double cpu_ms(const struct rusage& usage) {
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// The program's CPU a run, the mean over the iterations, as the "program_cpu_ms" column.
void count_program_cpu(benchmark::State& state, double total_ms) {
    state.counters["program_cpu_ms"] =
        benchmark::Counter(total_ms, benchmark::Counter::kAvgIterations);
}

void BM_StartToPicture(benchmark::State& state) {
    const Terminal terminal = static_cast<Terminal>(state.range(0));
    tone_wave();
    give_back_freed_memory();
    long peak_kib = 0;
    double program_ms = 0;
    for (auto _ : state) {
        int key[2];
        if (pipe(key) != 0 || write(key[1], "x", 1) != 1) state.SkipWithError("pipe");
        close(key[1]);
        struct winsize size = pty_size(state.range(1), state.range(2));
        auto start = std::chrono::steady_clock::now();
        int master;
        pid_t pid = forkpty(&master, nullptr, nullptr, &size);
        if (pid == 0) exec_spectrel(terminal, key[0]);
        close(key[0]);
        bool ok = pid > 0 && read_to_picture_end(master, terminal);
        auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        close(master);
        if (pid > 0) {
            int status;
            struct rusage usage = {};
            wait4(pid, &status, 0, &usage);
            peak_kib = std::max(peak_kib, usage.ru_maxrss);
            program_ms += cpu_ms(usage);
        }
        if (!ok) {
            state.SkipWithError("no picture in the pty");
            break;
        }
    }
    state.counters["peak_rss_MiB"] = peak_kib / 1024.0;
    count_program_cpu(state, program_ms);
    state.SetLabel(terminal == PLAIN ? "symbols" : terminal == SIXEL ? "sixel" : "kitty");
}
BENCHMARK(BM_StartToPicture)
    ->Args({PLAIN, 80, 24})
    ->Args({PLAIN, 200, 60})
    ->Args({SIXEL, 80, 24})
    ->Args({KITTY, 80, 24})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The floor the starts above are measured against, from fork to wait4 as they are.
void BM_EmptyProgramStart(benchmark::State& state) {
    double program_ms = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        pid_t pid = fork();
        if (pid == 0) {
            execl(EMPTY_PROGRAM_BINARY, "empty_program", static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        struct rusage usage = {};
        wait4(pid, &status, 0, &usage);
        auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        program_ms += cpu_ms(usage);
    }
    count_program_cpu(state, program_ms);
}
BENCHMARK(BM_EmptyProgramStart)->UseManualTime()->Unit(benchmark::kMillisecond);

// The same floor started as the program is, in a pty of its own, timed until the pty closes;
// and a program that only loads the C++ runtime, started so.
void BM_FloorInPty(benchmark::State& state) {
    const bool cxx = state.range(0) != 0;
    const char* binary = cxx ? CXX_RUNTIME_PROGRAM_BINARY : EMPTY_PROGRAM_BINARY;
    give_back_freed_memory();
    long peak_kib = 0;
    double program_ms = 0;
    for (auto _ : state) {
        struct winsize size = pty_size(80, 24);
        auto start = std::chrono::steady_clock::now();
        int master;
        pid_t pid = forkpty(&master, nullptr, nullptr, &size);
        if (pid == 0) {
            execl(binary, binary, static_cast<char*>(nullptr));
            _exit(127);
        }
        char buffer[256];
        while (pid > 0 && read(master, buffer, sizeof buffer) > 0) {
        }
        auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        close(master);
        struct rusage usage = {};
        int status;
        if (pid > 0) wait4(pid, &status, 0, &usage);
        peak_kib = std::max(peak_kib, usage.ru_maxrss);
        program_ms += cpu_ms(usage);
    }
    state.counters["peak_rss_MiB"] = peak_kib / 1024.0;
    count_program_cpu(state, program_ms);
    state.SetLabel(cxx ? "C++ runtime" : "empty");
}
BENCHMARK(BM_FloorInPty)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
