// Streaming conversion of mono samples from the source rate to the analysis rate with libsoxr
// (high quality, linear phase). libsoxr removes its filters' delay: output sample j stands for
// the time j / out_rate of the input, so a tone's onset keeps its time.
#pragma once

#include <soxr.h>

#include <memory>
#include <string>
#include <vector>

struct Resampler {
    std::unique_ptr<soxr, void (*)(soxr_t)> handle{nullptr, soxr_delete};
    double in_rate = 0, out_rate = 0;
    double ratio = 1;
    std::vector<float> output;
};

// Makes resampler ready for a new signal from in_rate to out_rate. Designing the filters takes
// longer than resampling a block (about 0.3 ms), so a resampler already made for the same
// rates is only cleared: a batch of files at one rate designs them once.
bool open_resampler(double in_rate, double out_rate, Resampler& resampler, std::string& error);

// Takes count samples (count 0: the end of the input, which drains the filters) and returns
// the output they complete; false with libsoxr's reason on failure.
bool resample(Resampler& resampler, const float* input, size_t count, std::string& error);
