// A recording opened by libsndfile through the byte source's virtual I/O, read as mono samples
// on spectrel's scale.
#pragma once

#include "audio/byte_source.h"

#include <sndfile.h>

#include <memory>
#include <string>
#include <vector>

class QuietStandardError;

struct SndFile {
    // Standard error kept from the MPEG decoder's own warnings while it is open; closed after
    // the file, which is declared after it.
    std::shared_ptr<QuietStandardError> quiet;
    std::unique_ptr<SNDFILE, int (*)(SNDFILE*)> file{nullptr, sf_close};
    SF_INFO info{};
    ByteSource* source = nullptr;
    int64_t position = 0;      // the frame the next read starts at, from the first
    int open_error = 0;        // libsndfile's error number (SF_ERR_...) where the open failed
    std::vector<short> shorts; // one chunk of interleaved frames, as read
    std::vector<float> floats;
};

// False with libsndfile's reason (or the system's, for a failed read) when libsndfile does not
// read the source.
bool open_sndfile(ByteSource& source, SndFile& sound, std::string& error);

// A frame sync at the source's first byte: an MPEG stream without a tag, which libsndfile
// recognises only by a file's name. The source is left at its first byte.
bool starts_with_mpeg_frame(ByteSource& source);

// "FLAC (Free Lossless Audio Codec), Signed 16 bit PCM, 2 channels, 44100 Hz".
std::string describe_format(const SF_INFO& info);

// The number of frames when libsndfile knows it (not for a pipe, nor every stream format).
bool known_frames(const SndFile& sound, int64_t& frames);

// The frames the header promises, where it gives an exact count (not for MPEG, whose count
// libsndfile estimates, nor for the placeholder lengths that writers to a pipe leave); -1
// where it does not. For a file shorter than its header says, libsndfile's own count is cut
// to what is there and its log keeps the header's length: the promise is taken from that.
int64_t promised_frames(const SndFile& sound);

// Moves to frame; false where libsndfile cannot.
bool seek_frame(SndFile& sound, int64_t frame);

// The largest sample size (times full scale) read from a float encoding: far beyond any sound,
// and small enough that 128 times it, summed over channels, stays a float.
constexpr float RAW_SAMPLE_LIMIT = 1e34f / 128;

// Clamps the finite samples to RAW_SAMPLE_LIMIT; infinities and NaNs are left for
// keep_in_range, after the scaling.
void clamp_finite(float* samples, size_t count);

// Whether the samples may be infinities or NaNs, or so large that resampling overflows: those
// of float encodings and of the perceptual codecs; integer samples stay within [-1, 1).
bool may_be_non_finite(const SF_INFO& info);

// Reads up to capacity mono samples into out: each the mean of its frame's channels, times
// 128 (float samples first clamped to RAW_SAMPLE_LIMIT; infinities and NaNs kept as they
// are). Returns the count, 0 at the end of the recording or on a decoding error (then error
// holds the reason).
size_t read_mono(SndFile& sound, float* out, size_t capacity, std::string& error);
