// What the audio library delivers: the block of samples a program analyses, and which block
// it asks for.
#pragma once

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
    double duration_seconds = 0; // the recording's length, when known (0 for an unknown stream;
                                 // for TIME past the end, the length found by reading)
    // Set where the reading reached damage: the decoder failed after samples (damage holds
    // its reason), or the samples end short of the header's length. The samples before it
    // are read, the rest is silence.
    bool damaged = false;
    std::string damage;
    double damage_seconds = 0;   // where the samples end
    double promised_seconds = 0; // the header's length, where it gives one
};
