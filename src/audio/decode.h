// Reading the block of 8192 samples that spectrel-notes analyses from any recording:
// libsndfile for what it knows (files, pipes, standard input), spectrel's own tag search for
// the rest; the channels mixed to mono and resampled to the analysis rate with libsoxr.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The analysis rate: a rate in Hz, or the file's own rate (native).
struct AnalysisRate {
    double hz = 11025;
    bool native = false;
};

// Which block: the one starting at at_seconds, or the loudest one (the most energy),
// searched in steps of 1024 samples of the analysis rate.
struct BlockRequest {
    AnalysisRate rate;
    double at_seconds = 0;
    bool loudest = false;
};

struct AudioBlock {
    std::vector<float> samples; // SAMPLE_COUNT samples on spectrel's scale (128 * s), padded
                                // with silence past the end of the recording
    double rate_hz = 11025;     // the analysis rate the samples are at
    double start_seconds = 0;   // where the block starts in the recording
    std::string reader;         // "sndfile", or "tag" for a file read as spectrel reads it
    // What the file is, for the table's header: libsndfile's names of the format and the
    // encoding, the channels and the rate ("FLAC (Free Lossless Audio Codec), Signed 16 bit
    // PCM, 2 channels, 44100 Hz"), or "8-bit samples after the tag".
    std::string source;
    double source_rate_hz = 0;   // the file's own rate (for the tag reader, the rate its bytes
                                 // are taken at: the analysis rate, 11025 for native)
    double duration_seconds = 0; // the recording's length, when known (0 for an unknown stream)
};

// Reads the requested block of path ("-": standard input). Decodes in constant memory whatever
// the recording's length. On failure returns false and sets error to the reason alone, without
// the file's name (the system's or libsndfile's text, "TIME is past the end of the
// recording", or for the loudest of an empty recording "the recording has no samples"; these
// two in English, for the caller to translate).
// A stream is read once, as far as the block needs (to its end for the loudest); a file that
// libsndfile can seek in is sought to shortly before an --at block. Uses the global fp for the
// tag reader: not thread-safe.
bool read_block(const std::string& path, const BlockRequest& request, AudioBlock& block,
                std::string& error);

// The same for a recording held in memory.
bool read_block_from_memory(const uint8_t* data, size_t size, const BlockRequest& request,
                            AudioBlock& block, std::string& error);

// Makes float samples safe to transform, as the recordings' are: infinities and NaNs become
// silence, finite samples beyond any real signal are clipped (on spectrel's scale, 128 * s).
void keep_in_range(float* samples, size_t count);
