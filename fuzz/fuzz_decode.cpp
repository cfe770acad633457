// Arbitrary bytes as a recording in memory, through libsndfile's virtual I/O (or, where it does
// not read them, spectrel's tag search), the mixing, the resampler and the block's selection.
//
// Input: byte 0 picks the analysis rate (bits 0-1: 11025, 22050, 44100 Hz or native) and
// --loudest (bit 2); bytes 1-2 are the --at time in hundredths of a second (little-endian);
// the rest is the recording.
//
// The checks: a block is 8192 finite samples, on the tag reader's byte scale where it read
// the block; it starts where --at asked, or for the loudest on the grid of 1024 samples; a
// failure has a reason; no undefined behaviour (UBSan) and no access outside memory (ASan).
#include "audio/decode.h"
#include "core/spectrel.h"
#include "not_fuzzed.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace {

NOT_FUZZED void check_block(const BlockRequest& request, const AudioBlock& block) {
    if (block.samples.size() != static_cast<size_t>(SAMPLE_COUNT)) std::abort();
    if (block.reader != "sndfile" && block.reader != "tag") std::abort();
    for (float sample : block.samples) {
        if (!std::isfinite(sample)) std::abort();
        bool byte = sample == std::floor(sample) && sample >= -128 && sample <= 127;
        if (block.reader == "tag" && !byte) std::abort();
    }
    if (!(block.rate_hz > 0) || (!request.rate.native && block.rate_hz != request.rate.hz)) {
        std::abort();
    }
    double start = block.start_seconds * block.rate_hz;
    double expected = request.loudest
                          ? std::round(start / 1024) * 1024
                          : static_cast<double>(std::llround(request.at_seconds * block.rate_hz));
    if (std::fabs(start - expected) > 1e-6 * (1 + expected)) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return -1;
    static const double rates[] = {11025, 22050, 44100, 11025};
    BlockRequest request;
    request.rate.hz = rates[data[0] & 3];
    request.rate.native = (data[0] & 3) == 3;
    request.loudest = (data[0] & 4) != 0;
    request.at_seconds = (data[1] | data[2] << 8) / 100.0;
    AudioBlock block;
    std::string error;
    if (read_block_from_memory(data + 3, size - 3, request, block, error)) {
        check_block(request, block);
    } else if (error.empty()) {
        std::abort();
    }
    return 0;
}
