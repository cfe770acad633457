// A recording opened by libsndfile through the byte source's virtual I/O, read as mono samples
// on spectrel's scale.
#pragma once

#include "audio/byte_source.h"

#include <sndfile.h>

#include <memory>
#include <string>
#include <vector>

struct SndFile {
    std::unique_ptr<SNDFILE, int (*)(SNDFILE*)> file{nullptr, sf_close};
    SF_INFO info{};
    ByteSource* source = nullptr;
    std::vector<float> frames; // one chunk of interleaved frames
};

// False with libsndfile's reason (or the system's, for a failed read) when libsndfile does not
// read the source.
bool open_sndfile(ByteSource& source, SndFile& sound, std::string& error);

// "FLAC (Free Lossless Audio Codec), Signed 16 bit PCM, 2 channels, 44100 Hz".
std::string describe_format(const SF_INFO& info);

// The number of frames when libsndfile knows it (not for a pipe, nor every stream format).
bool known_frames(const SndFile& sound, int64_t& frames);

// Reads up to capacity mono samples into out: each the mean of its frame's channels, times
// 128. Returns the count, 0 at the end of the recording or on a decoding error (then error
// holds the reason).
size_t read_mono(SndFile& sound, float* out, size_t capacity, std::string& error);
