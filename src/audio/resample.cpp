/*
 * Converts mono float samples between two rates with libsoxr, chunk by chunk. open_resampler must
 * succeed first; each resample call then replaces the output with what its chunk yields, and a
 * count of 0 drains the filters' tail. After that, open_resampler has to run again before the next
 * recording.
 */
#include "audio/resample.h"

#include <cmath>

bool open_resampler(double in_rate, double out_rate, Resampler& resampler, std::string& error) {
    if (resampler.handle && resampler.in_rate == in_rate && resampler.out_rate == out_rate) {
        if (soxr_error_t failure = soxr_clear(resampler.handle.get())) {
            // Without a handle the next call creates a new one, even at the same rates.
            resampler.handle.reset();
            error = failure;
            return false;
        }
        return true;
    }
    soxr_error_t failure = nullptr;
    soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_runtime_spec_t runtime = soxr_runtime_spec(1); // one thread: files run in parallel
    resampler.handle.reset(soxr_create(in_rate, out_rate, 1, &failure, &io, &quality, &runtime));
    if (failure) {
        resampler.handle.reset();
        error = failure;
        return false;
    }
    resampler.in_rate = in_rate;
    resampler.out_rate = out_rate;
    resampler.ratio = out_rate / in_rate;
    return true;
}

bool resample(Resampler& resampler, const float* input, size_t count, std::string& error) {
    resampler.output.clear();
    const bool end = count == 0;
    // The 1024 extra leave room for samples held back earlier: 4096 at ratio 0.25 get 2048; the
    // final call gets 1024 a round.
    const size_t room = static_cast<size_t>(std::ceil(count * resampler.ratio)) + 1024;
    for (;;) {
        size_t filled = resampler.output.size();
        resampler.output.resize(filled + room);
        size_t taken = 0, given = 0;
        // Null input tells libsoxr that the recording has ended.
        soxr_error_t failure = soxr_process(resampler.handle.get(), end ? nullptr : input, count,
                                            &taken, resampler.output.data() + filled, room, &given);
        resampler.output.resize(filled + given);
        if (failure) {
            error = failure;
            return false;
        }
        input += taken;
        count -= taken;
        // More input than the room took, or at the end the filters not yet empty: go on.
        bool more = end ? given > 0 : count > 0 && (taken > 0 || given > 0);
        if (!more) return true;
    }
}
