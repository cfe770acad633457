// The main module: the run sequence's stages, the messages and the drawing of the spectrum.
#pragma once

#include "core/wave_reader.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

constexpr int16_t SAMPLE_COUNT = 8192; // points of the transform
constexpr int16_t BIN_COUNT = 4096;    // bins 0..4095 are analysed and drawn

// The open wave file; read by the sample search and get_data.
extern FILE* fp;

// Prints the banner, then the message Number names (with the usage text for some numbers),
// and ends the process: exit code 0 for Number 4, the normal end, 1 for every other number.
//   1 bad parameters, 2 file cannot be opened, 3 memory short, 5 no wave data found;
//   the usage text follows every number but 3 and 4.
[[noreturn]] void ExitWithMessage(int16_t Number);

// Opens the wave file for reading in binary mode; null when it cannot be opened or is a
// directory. Pipes, FIFOs and devices are opened like files.
FILE* open_wave(const char* path);

// The sampling-rate code of argv[2] (any argc but 2): sets smp_f and bit_l and returns
// true, or returns false, leaving both unchanged, when the first two characters are none of
// 1o 1O 2o 2O 4o 4O. argc 2 gives the default, 11025 Hz (smp_f 4). bit_l is always 8.
bool parse_code(int argc, char* const argv[], float* smp_f, int16_t* bit_l);

// The threshold level: atof of argv[3] rounded to the nearest float when argc is 4 (where
// that rounding overflows, the infinity of its sign; NaN stays NaN), else 0.8f.
float parse_level(int argc, char* const argv[]);

// Reads fp, positioned at its start, up to and including the tag "data" and the four bytes
// after it; a byte that breaks a partial match is consumed, never examined again. Returns
// false when the file ends, or a read fails, before the tag is complete.
// fp is read ahead through a WaveReader of its own, held in a static, from which get_data goes
// on: after this call, fp must be read through get_data alone. Not thread-safe.
bool find_sample_data();

// The bytes of fp before the tag that find_sample_data found, at most the first 4096 bytes
// of the stream, kept as the search read them: sets *size and returns their start. *size is 0
// before a search on fp has found the tag.
const unsigned char* lead_in(size_t* size);

// Writes into text[0..size) the line that says what a file of this format at this name is and
// that its bytes are shown as 8-bit mono samples at the rate of smp_f, and returns true; false,
// with text unchanged, when the file is 8-bit unsigned PCM mono at that rate.
bool describe_wave_format(const WaveFormat& format, const char* name, float smp_f, char* text,
                          size_t size);

// After find_sample_data: the line of describe_wave_format on standard error when the bytes
// before the tag hold a format chunk stating anything but 8-bit mono at the rate of smp_f.
void report_wave_format(const char* name, float smp_f);

// Delivers one sample from fp: with bit_l 8, the next byte minus 128, or 0 (silence) past
// the end of the file or after a read error; for other bit_l nothing is read and x is
// unchanged. Takes the bytes that find_sample_data read ahead of fp first.
void get_data(int16_t& x, int16_t bit_l);

// True when get_data has no byte of fp left to deliver: fp is exhausted (end of file or a read
// error) and every byte read ahead of it is taken. For readers that must tell where the samples
// end; it may read fp ahead, as get_data would.
bool sample_data_ended();

// Fills x[0..8191] with samples through get_data and y[0..8191] with zeros.
void read_samples(float* x, float* y, int16_t bit_l);

// amp[0..4095] = magnitudes of bins 0..4095 of the transform in x, y (bins above 4095 are not
// read); returns maxamp, the largest of amp[1..4095], 0 when all are 0. amp[0] takes no part
// in it and may exceed it.
float compute_amplitudes(const float* x, const float* y, float* amp);

// Starts graphics mode, or prints the failure lines, waits for a key and exits with 1.
int16_t ginit();

// Draws one bin: the first call of the run also draws the scale and the level grid.
void plot(float amp, float maxamp, float f, float level, float smp_f);

// Starts a new picture: clears the screen, and the next plot call measures the screen, takes
// its maxamp for the bar scale and draws the scale and grid again, as the first call of a run
// does. A run that draws one picture never needs it.
void start_picture();
