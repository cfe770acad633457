/*
 * Leaves every array it is handed untouched; fft always returns 0.
 */
#include "FFT.h"

void make_sintbl(int16_t, float*) {}
void make_bitrev(int16_t, int16_t*) {}
int fft(int16_t, float*, float*) { return 0; }
