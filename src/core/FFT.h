// The transform: an in-place radix-2 FFT over separate real and imaginary float arrays,
// with its sine and bit-reversal tables.
#pragma once

#include <cfloat>
#include <cstdint>

static_assert(LDBL_MANT_DIG == 64, "the arithmetic needs the x87 80-bit long double");

// Fills sintbl[0 .. n + n/4 - 1] with sin(2*pi*i/n) rounded to float, entry n/2 being -0.
// n is a power of two, 4..8192. The caller owns the array; so for make_bitrev.
void make_sintbl(int16_t n, float* sintbl);

// Fills bitrev[0 .. n-1] with i's log2(n) binary digits reversed. n is a power of two, 4..8192.
void make_bitrev(int16_t n, int16_t* bitrev);

// Transforms x[] and y[] (real and imaginary parts) in place.
//   n > 0: forward transform of size n, divided by n;
//   n < 0: inverse transform of size -n, not divided;
//   n = 0: releases the tables; x and y are not touched.
// The magnitude of n must be a power of two from 4 to 8192; it is not checked.
// The tables for the last size are kept in statics between calls, keyed by the size alone, so
// both directions share them; fft is not reentrant.
// Returns 0, or 1 when the tables cannot be allocated: the memory message has then been
// written to standard error, x and y are unchanged, and the next call of any size allocates
// again.
int fft(int16_t n, float* x, float* y);
