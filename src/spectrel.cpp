#include "spectrel.h"

#include "FFT.h"
#include "platform/console.h"
#include "platform/graphics.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

FILE* fp = nullptr;

void ExitWithMessage(int16_t Number) { std::exit(Number == 4 ? 0 : 1); }
FILE* open_wave(const char* path) { return std::fopen(path, "rb"); }
bool parse_code(int, char* const[], float* smp_f, int16_t* bit_l) {
    *smp_f = 4.0f;
    *bit_l = 8;
    return true;
}
float parse_level(int, char* const[]) { return 0.8f; }
bool find_sample_data() { return true; }
void get_data(int16_t&, int16_t) {}
void read_samples(float*, float*, int16_t) {}
float compute_amplitudes(const float*, const float*, float*) { return 0; }
int16_t ginit() {
    int16_t gdriver = DETECT, gmode;
    initgraph(&gdriver, &gmode, "");
    int16_t errorcode = graphresult();
    if (errorcode != grOk) {
        char line_text[600];
        std::snprintf(line_text, sizeof line_text, "Graphics error: %s\n",
                      grapherrormsg(errorcode));
        console_print(line_text);
        console_print("Press any key to halt:");
        std::fflush(stdout); // the prompt must stand before the wait, with no line end to flush it
        getch();
        std::exit(1);
    }
    return 0;
}

namespace {

// The reference octave, middle C to the B above it, A at 440 Hz.
const double OCTAVE_4_HZ[12] = {261.63, 277.18, 293.66, 311.13, 329.63, 349.23,
                                369.99, 392.00, 415.30, 440.00, 466.16, 493.88};

constexpr int16_t AXIS_COLOR = 2, GRID_COLOR = 3, MARK_COLOR = 14, BAR_COLOR = 15;
constexpr int16_t INT16_LOW = -32768, INT16_HIGH = 32767;

// A pixel coordinate from an extended value, truncated toward zero as the hardware stores
// it, but defined for every value: beyond the 16-bit range it saturates, and NaN gives 0.
int16_t to_pixel(long double value) {
    if (std::isnan(value)) return 0;
    if (value >= INT16_HIGH) return INT16_HIGH;
    if (value <= INT16_LOW) return INT16_LOW;
    return static_cast<int16_t>(value);
}

int16_t clamp_pixel(long value) {
    return static_cast<int16_t>(std::clamp(value, -32768L, 32767L));
}

// Rounded to float as a store does, overflow giving the infinity of the sign (C++ leaves a
// conversion beyond the float range undefined). From FLT_MAX plus half its ulp on the
// rounding goes to infinity; below that it stays at FLT_MAX.
float to_float(long double value) {
    constexpr long double OVERFLOW_BOUND = 0x1.ffffffp127L;
    if (!(std::fabs(value) > std::numeric_limits<float>::max())) return static_cast<float>(value);
    float saturated = std::fabs(value) >= OVERFLOW_BOUND ? std::numeric_limits<float>::infinity()
                                                         : std::numeric_limits<float>::max();
    return std::signbit(value) ? -saturated : saturated;
}

// Pixels of bar height per unit of amplitude: the product first, then the quotient. A maxamp
// of 0 (silence, or a constant signal) would divide by zero: every bar is then the point on
// the axis.
float bar_scale(int16_t ofsety, float maxamp) {
    if (maxamp == 0) return 0;
    return to_float(static_cast<long double>(ofsety) * 0.9 / maxamp);
}

// The column of v on the frequency axis. v reaches log rounded to double; the quotient of the
// logarithms and maxx / 12 are formed apart and multiplied, all in extended precision, and the
// truncation decides the column.
int16_t axis_column(long double v, int16_t maxx) {
    long double octaves =
        static_cast<long double>(std::log(static_cast<double>(v))) / std::log(2.0);
    long double columns_per_octave = static_cast<long double>(maxx) / 12.0f;
    return to_pixel(octaves * columns_per_octave);
}

void draw_axes(int16_t maxx, int16_t maxy, int16_t ofsety) {
    setcolor(AXIS_COLOR);
    line(0, 0, 0, maxy);
    line(0, ofsety, maxx, ofsety);
}

// Ten lines, the top one first, at tenths of the height that a bar of maxamp reaches.
void draw_level_grid(int16_t maxx, int16_t ofsety) {
    setcolor(GRID_COLOR);
    for (int16_t i = 10; i >= 1; --i) {
        int16_t y = to_pixel(static_cast<long double>(ofsety) * 0.9 * 0.1 * i);
        line(0, ofsety - y, maxx, ofsety - y);
    }
}

// Octaves -1 to 9: a label and a long tick at each C, a short tick at each other semitone.
void draw_octave_scale(int16_t maxx, int16_t ofsety, float k) {
    setcolor(AXIS_COLOR);
    for (int16_t i = -5; i <= 5; ++i) {
        long double octave = std::pow(2.0, i);
        int16_t x = axis_column(octave * (static_cast<long double>(k) * OCTAVE_4_HZ[0]), maxx);
        char key1[3], key2[5];
        std::snprintf(key1, sizeof key1, "%d", i + 4);
        std::snprintf(key2, sizeof key2, "%sC", key1);
        outtextxy(x - 7, ofsety + 15, key2);
        line(x, ofsety, x, ofsety + 10);
        for (int semitone = 1; semitone < 12; ++semitone) {
            long double note = octave * (static_cast<long double>(k) * OCTAVE_4_HZ[semitone]);
            x = axis_column(note, maxx);
            line(x, ofsety, x, ofsety + 5);
        }
    }
}

} // namespace

void plot(float amp, float maxamp, float f, float level, float smp_f) {
    static int16_t maxx = 0, maxy = 0, ofsety = 0;
    static float ky = 0;
    static const float k = 0.18575995f;
    if (maxx == 0 && maxy == 0) {
        maxx = getmaxx();
        maxy = getmaxy();
        ofsety = maxy - 40;
        ky = bar_scale(ofsety, maxamp);
        draw_axes(maxx, maxy, ofsety);
        draw_level_grid(maxx, ofsety);
        draw_octave_scale(maxx, ofsety, k);
    }
    if (f == 0) return;

    int16_t x = axis_column(static_cast<long double>(f) / smp_f, maxx);
    // Both products are exact in extended precision; neither is rounded to float.
    int16_t y = to_pixel(static_cast<long double>(ky) * amp);
    setcolor(BAR_COLOR);
    line(x, clamp_pixel(long{ofsety} - y), x, ofsety);
    if (amp > static_cast<long double>(maxamp) * level) {
        setcolor(MARK_COLOR);
        line(x, ofsety + 6, x, ofsety + 9);
    }
}
