// Where plot puts things: the arithmetic of its columns and rows, which decides every pixel.
// plot draws with it, and programs that mark plot's picture measure it with the same.
#pragma once

#include <cstdint>

// Rounded to float as a store does, overflow giving the infinity of the sign.
float to_float(long double value);

// A pixel coordinate from an extended value, truncated toward zero; beyond the 16-bit range it
// saturates, and NaN gives 0.
int16_t to_pixel(long double value);

// The row of the frequency axis on a screen whose last row is maxy.
int16_t axis_row(int16_t maxy);

// Pixels of bar height per unit of amplitude for the axis row ofsety; 0 for a maxamp of 0.
float bar_scale(int16_t ofsety, float maxamp);

// The column of the frequency v (in bins at 44100 Hz) on a screen whose last column is maxx.
int16_t axis_column(long double v, int16_t maxx);

// The top row of the bar of amp at the scale ky over the axis row ofsety.
int16_t bar_row(float amp, float ky, int16_t ofsety);

// Where plot draws, for programs that mark its picture: the column of bin f at the
// sampling-rate factor smp_f, and the top row of the bar of amp in a picture whose maxamp is
// maxamp (the axis row for a bar of height 0). Measured on the open graphics screen.
int16_t bin_column(float f, float smp_f);
int16_t bar_top(float amp, float maxamp);
