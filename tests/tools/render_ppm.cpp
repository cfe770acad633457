// Runs the analysis of a wave file as the program does and draws it into the memory
// framebuffer, then writes the picture as a binary PPM in the palette's colours: the picture
// the window must show, pixel for pixel; and, where asked, the text it was drawn with, one run a
// line: x y char_width char_height colour text.
//
//   render_ppm wave_file code out.ppm [out.text]
#include "core/FFT.h"
#include "core/spectrel.h"
#include "platform/graphics/graphics.h"

#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void fail(const char* why, const char* what) {
    std::fprintf(stderr, "render_ppm: %s: %s\n", why, what);
    std::exit(2);
}

void draw_spectrum(const char* wave_path, char* code) {
    static float x[SAMPLE_COUNT], y[SAMPLE_COUNT], amp[BIN_COUNT];
    char program[] = "spectrel", wave[] = "wave";
    char* argv[] = {program, wave, code, nullptr};
    float smp_f = 0;
    int16_t bit_l = 0;
    if (!parse_code(3, argv, &smp_f, &bit_l)) fail("no such sampling-rate code", code);
    float level = parse_level(3, argv);
    fp = open_wave(wave_path);
    if (!fp) fail("cannot open", wave_path);
    if (!find_sample_data()) fail("no sample data in", wave_path);
    read_samples(x, y, bit_l);
    if (fft(SAMPLE_COUNT, x, y) != 0) fail("transform failed on", wave_path);
    float maxamp = compute_amplitudes(x, y, amp);
    int16_t driver = MEMORY_DRIVER, mode = 0;
    initgraph(&driver, &mode, "");
    int16_t result = graphresult();
    if (result != grOk) fail("initgraph", grapherrormsg(result));
    for (int16_t i = 0; i < BIN_COUNT; ++i) plot(amp[i], maxamp, i, level, smp_f);
}

void write_ppm(const char* path) {
    FILE* out = std::fopen(path, "wb");
    if (!out) fail("cannot write", path);
    std::fprintf(out, "P6\n%d %d\n255\n", SCREEN_WIDTH, SCREEN_HEIGHT);
    const uint8_t* pixels = graphics_framebuffer();
    for (int i = 0; i < SCREEN_WIDTH * SCREEN_HEIGHT; ++i) {
        const Rgb& colour = graphics_palette[pixels[i] & 15];
        unsigned char rgb[3] = {colour.r, colour.g, colour.b};
        std::fwrite(rgb, 1, 3, out);
    }
    if (std::fclose(out) != 0) fail("cannot write", path);
}

void write_text(const char* path) {
    FILE* out = std::fopen(path, "w");
    if (!out) fail("cannot write", path);
    for (const TextRun& run : graphics_text_runs())
        std::fprintf(out, "%d %d %d %d %d %s\n", run.x, run.y, run.char_width, run.char_height,
                     run.colour, run.text.c_str());
    if (std::fclose(out) != 0) fail("cannot write", path);
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: render_ppm wave_file code out.ppm [out.text]\n");
        return 2;
    }
    draw_spectrum(argv[1], argv[2]);
    write_ppm(argv[3]);
    if (argc == 5) write_text(argv[4]);
    closegraph();
    return 0;
}
