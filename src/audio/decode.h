// Reading the block of 8192 samples that spectrel-notes analyses from any recording:
// libsndfile for what it knows (files, pipes, standard input), spectrel's own tag search for
// the rest; the channels mixed to mono and resampled to the analysis rate with libsoxr.
#pragma once

#include "audio/block.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// The reader's own reasons, in English, for the caller to translate.
extern const char READ_PAST_THE_END[];
extern const char READ_NO_SAMPLES[];

// Takes the next samples of a stream at the analysis rate; false stops the reading.
using SampleSink = std::function<bool(const float* samples, size_t count)>;

// Reads the requested block of path ("-": standard input). Decodes in constant memory whatever
// the recording's length. On failure returns false and sets error to the reason alone, without
// the file's name (the system's or libsndfile's text, or the reader's own: READ_PAST_THE_END,
// READ_NO_SAMPLES where there is none, or that the samples were cut short before the first).
// A decoding error after samples is damage, not a failure: see AudioBlock::damaged.
// A stream is read once, as far as the block needs (to its end for the loudest); a file that
// libsndfile can seek in is sought to shortly before an --at block. Each call reads with state
// of its own: calls in several threads at once are safe.
bool read_block(const std::string& path, const BlockRequest& request, AudioBlock& block,
                std::string& error);

// The same for a recording held in memory.
bool read_block_from_memory(const uint8_t* data, size_t size, const BlockRequest& request,
                            AudioBlock& block, std::string& error);

// Streams the recording from request.at_seconds to its end into sink, once through the file
// (a pipe too), in constant memory; block gets everything but samples (start_seconds is where
// the stream starts). On a failure midway the samples before it have reached the sink, and
// error says why; reasons as for read_block.
bool stream_recording(const std::string& path, const BlockRequest& request, AudioBlock& block,
                      const SampleSink& sink, std::string& error);

// Makes float samples safe to transform, as the recordings' are: infinities and NaNs become
// silence, finite samples beyond any real signal are clipped (on spectrel's scale, 128 * s).
void keep_in_range(float* samples, size_t count);
