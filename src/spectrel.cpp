#include "spectrel.h"

#include "FFT.h"
#include "platform/console.h"
#include "platform/graphics.h"

#include <cstdlib>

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
int16_t ginit() { return 0; }
void plot(float, float, float, float, float) {}
