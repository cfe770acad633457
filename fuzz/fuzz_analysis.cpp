// The whole analysis and drawing for arbitrary input: the sampling-rate code and the level
// chosen by the first bytes, the rest as the wave file, through the search, the samples, the
// transform, the amplitudes and all 4096 plot calls into the memory framebuffer.
//
// Input: byte 0 picks the argument count (bits 0-1: 2 to 5) and the code (bits 2-4, from the
// table below, two of them wrong); bytes 1-8 are a double whose decimal text (17 digits, so
// also nan, inf and values beyond a float) is the level argument; the rest is the file.
//
// plot keeps its drawing state for the whole process: the first input fixes the scale and ky,
// later inputs draw on the same picture. Forking a child per input would give each a fresh
// picture, but libFuzzer would not see the child's coverage, and the fuzzing would be blind
// and slow. So each input runs in process, and the checks are the ones that hold across calls
// whatever picture is beneath: every amplitude finite and not negative, maxamp the largest of
// bins 1-4095, no undefined behaviour (UBSan, float-to-int conversions included), no access
// outside the framebuffer or the arrays (ASan), every pixel a palette index, and the rows under
// the axis that nothing draws still blank.
#include "core/FFT.h"
#include "core/spectrel.h"
#include "not_fuzzed.h"
#include "platform/graphics/graphics.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char* const codes[8] = {"1o", "1O", "2o", "2O", "4o", "4O", "3o", "o"};

NOT_FUZZED void check_amplitudes(const float* amp, float maxamp) {
    float largest = 0;
    for (int i = 0; i < BIN_COUNT; ++i) {
        if (!std::isfinite(amp[i]) || amp[i] < 0) std::abort();
        if (i > 0 && amp[i] > largest) largest = amp[i];
    }
    if (std::memcmp(&largest, &maxamp, sizeof largest) != 0) std::abort();
}

// Below the axis row (maxy - 40): ticks reach 10 rows down, labels cover rows 15 to 22, marks
// rows 6 to 9; rows 11 to 14 and 23 to 40 are never drawn but by the left axis in column 0.
// The check itself is not fuzzed, and reads eight pixels at a time: it costs little.
NOT_FUZZED void check_framebuffer() {
    const uint8_t* pixels = graphics_framebuffer();
    const int axis = getmaxy() - 40;
    for (int row = 0; row < SCREEN_HEIGHT; ++row) {
        const uint8_t* line = pixels + row * SCREEN_WIDTH;
        int below = row - axis;
        bool blank = (below >= 11 && below <= 14) || below >= 23;
        uint64_t bits = 0;
        for (int column = 0; column < SCREEN_WIDTH; column += 8) {
            uint64_t eight;
            std::memcpy(&eight, line + column, sizeof eight);
            if (blank && column == 0) eight &= ~uint64_t{0xFF}; // column 0, little-endian
            bits |= blank ? eight : eight & 0xF0F0F0F0F0F0F0F0u;
        }
        if (bits != 0) std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    int16_t driver = MEMORY_DRIVER, mode = 0;
    initgraph(&driver, &mode, "");
    if (graphresult() != grOk) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static float* x = static_cast<float*>(std::malloc(SAMPLE_COUNT * sizeof(float)));
    static float* y = static_cast<float*>(std::malloc(SAMPLE_COUNT * sizeof(float)));
    static float* amp = static_cast<float*>(std::malloc(BIN_COUNT * sizeof(float)));
    static uint8_t file[1 << 20];
    if (size < 9 || size - 9 > sizeof file) return -1;

    int argc = 2 + (data[0] & 3);
    double level_value;
    std::memcpy(&level_value, data + 1, sizeof level_value);
    char level_text[64];
    std::snprintf(level_text, sizeof level_text, "%.17g", level_value);
    char name[] = "in.wav", program[] = "spectrel", extra[] = "x";
    char code[4];
    std::snprintf(code, sizeof code, "%s", codes[(data[0] >> 2) & 7]);
    char* argv[] = {program, name, code, level_text, extra, nullptr};

    float smp_f = 0;
    int16_t bit_l = 0;
    if (!parse_code(argc, argv, &smp_f, &bit_l)) return 0;
    float level = parse_level(argc, argv);

    size_t file_size = size - 9;
    std::memcpy(file, data + 9, file_size);
    fp = file_size ? fmemopen(file, file_size, "rb") : std::fopen("/dev/null", "rb");
    if (!fp) std::abort();
    bool found = find_sample_data();
    if (found) read_samples(x, y, bit_l);
    std::fclose(fp);
    fp = nullptr;
    if (!found) return 0;

    if (fft(SAMPLE_COUNT, x, y) != 0) std::abort();
    float maxamp = compute_amplitudes(x, y, amp);
    check_amplitudes(amp, maxamp);
    for (int16_t i = 0; i < BIN_COUNT; ++i) plot(amp[i], maxamp, i, level, smp_f);
    check_framebuffer();
    return 0;
}
