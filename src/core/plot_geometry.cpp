#include "core/plot_geometry.h"

#include "platform/graphics/graphics.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr int16_t INT16_LOW = -32768, INT16_HIGH = 32767;

int16_t clamp_pixel(long value) {
    return static_cast<int16_t>(std::clamp(value, -32768L, 32767L));
}

} // namespace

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

// A pixel coordinate from an extended value, truncated toward zero as the hardware stores
// it, but defined for every value: beyond the 16-bit range it saturates, and NaN gives 0.
int16_t to_pixel(long double value) {
    if (std::isnan(value)) return 0;
    if (value >= INT16_HIGH) return INT16_HIGH;
    if (value <= INT16_LOW) return INT16_LOW;
    return static_cast<int16_t>(value);
}

// The row of the frequency axis, 40 rows above the bottom of the screen.
int16_t axis_row(int16_t maxy) {
    return maxy - 40;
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

// The top row of the bar of amp. Both products are exact in extended precision; neither is
// rounded to float.
int16_t bar_row(float amp, float ky, int16_t ofsety) {
    int16_t y = to_pixel(static_cast<long double>(ky) * amp);
    return clamp_pixel(long{ofsety} - y);
}

int16_t bin_column(float f, float smp_f) {
    return axis_column(static_cast<long double>(f) / smp_f, getmaxx());
}

int16_t bar_top(float amp, float maxamp) {
    int16_t ofsety = axis_row(getmaxy());
    return bar_row(amp, bar_scale(ofsety, maxamp), ofsety);
}
