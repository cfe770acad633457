#include "audio/decode.h"

#include "audio/block_select.h"
#include "audio/byte_source.h"
#include "audio/resample.h"
#include "audio/sndfile_source.h"
#include "core/wave_reader.h"
#include "platform/messages/messages.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <numeric>
#include <type_traits>

// The reader's own reasons, in English; the programs translate them where they write them.
const char READ_PAST_THE_END[] = N_("TIME is past the end of the recording");
const char READ_NO_SAMPLES[] = N_("the recording has no samples");

namespace {

const char CUT_BEFORE_THE_FIRST_SAMPLE[] = N_("the recording is cut short before its first sample");

constexpr size_t CHUNK = 4096;
constexpr double TAG_NATIVE_RATE = 11025;
// Where --at seeks, the resampler starts this long before the block, so that its filters
// have settled when the block begins (libsoxr's high quality filters span a few ms).
constexpr double SETTLING_SECONDS = 0.02;

// Reads up to capacity mono samples at the source rate; 0 at the end or on an error (then
// error holds the reason).
using MonoReader = std::function<size_t(float* out, size_t capacity, std::string& error)>;

// The samples of a recording on their way to the analysis rate.
struct SampleStream {
    MonoReader read;
    bool may_be_non_finite = false;
    Resampler* resampler = nullptr;     // none when the rates are equal
    const ByteSource* source = nullptr; // whose system errors stop the reading
    double rate_hz = 0;                 // the samples' own rate
    int64_t first_frame = 0;            // where the reading starts (after a seek)
    int64_t promised_frames = -1;       // the header's length, where it gives one
};

// How far a pass over the samples went.
struct StreamEnd {
    bool reached = false; // the last sample there is was read
    int64_t frames = 0;   // the samples' index after the last one read
    std::string damage;   // the decoder's reason where it failed after samples
};

} // namespace

// A float recording may hold infinities and NaNs: they become silence. Its finite samples may
// still be far beyond full scale, so far that the transform's float sums over 8192 of them
// overflow and the spectrum holds no numbers: they are clipped to SAMPLE_LIMIT, which keeps
// 8192 times it below FLT_MAX (a tone below 7e31 times full scale keeps its shape). Integer
// samples need no such pass.
constexpr float SAMPLE_LIMIT = RAW_SAMPLE_LIMIT * 128;

void keep_in_range(float* samples, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (!std::isfinite(samples[i])) samples[i] = 0;
        samples[i] = std::clamp(samples[i], -SAMPLE_LIMIT, SAMPLE_LIMIT);
    }
}

namespace {

// Passes the samples from start on to a sink, until the sink wants no more.
struct StreamSelector {
    int64_t start = 0;
    int64_t next = 0;
    const SampleSink* sink = nullptr;
    bool stopped = false;

    void push(const float* samples, size_t count) {
        int64_t end = next + static_cast<int64_t>(count);
        if (!stopped && end > start) {
            int64_t skip = std::max<int64_t>(start - next, 0);
            stopped = !(*sink)(samples + skip, count - static_cast<size_t>(skip));
        }
        next = end;
    }
    bool done() const { return stopped; }
};

// A decoder that fails with every byte read met the end of a recording cut short inside a
// frame: the end, the same as where a decoder stops without a word (the shortfall against
// the header's length is noted apart). A system error is never that.
bool cut_end(const SampleStream& stream) {
    return stream.source->read_errno == 0 && all_bytes_read(*stream.source);
}

// Runs the samples through the resampler, if there is one, into the selector until it is
// done or the recording ends. A decoding error after samples ends the recording there, as
// damage; before any sample, or a system error, fails it with the reason.
template <class Selector>
bool pump(const SampleStream& stream, Selector& selector, StreamEnd& end, std::string& error) {
    Resampler* resampler = stream.resampler;
    // Upsampling by a large ratio takes fewer samples at a time: the output stays a chunk.
    double ratio = resampler ? std::ceil(resampler->ratio) : 1;
    std::vector<float> chunk(ratio < CHUNK ? static_cast<size_t>(CHUNK / ratio) : 1);
    end.frames = stream.first_frame;
    for (;;) {
        std::string failure;
        size_t count = stream.read(chunk.data(), chunk.size(), failure);
        if (!failure.empty() && !cut_end(stream)) {
            if (end.frames == 0 || stream.source->read_errno != 0) {
                error = failure;
                return false;
            }
            end.damage = failure;
        }
        end.frames += static_cast<int64_t>(count);
        if (stream.may_be_non_finite) keep_in_range(chunk.data(), count);
        if (resampler) {
            if (!resample(*resampler, chunk.data(), count, error)) return false;
            if (stream.may_be_non_finite)
                keep_in_range(resampler->output.data(), resampler->output.size());
            selector.push(resampler->output.data(), resampler->output.size());
        } else {
            selector.push(chunk.data(), count);
        }
        if (count == 0) {
            end.reached = true;
            return true;
        }
        if constexpr (!std::is_same_v<Selector, LoudestSelector>) {
            if (selector.done()) return true;
        }
    }
}

// The reason for a recording without a sample: none there, or none before it was cut.
const char* reason_for_no_samples(const SampleStream& stream) {
    return stream.promised_frames > 0 ? CUT_BEFORE_THE_FIRST_SAMPLE : READ_NO_SAMPLES;
}

// Where the reading reached the recording's end: whether it ended early, by the decoder's
// failure or short of the header's length.
void note_damage(const SampleStream& stream, const StreamEnd& end, AudioBlock& block) {
    if (!end.reached) return;
    if (end.damage.empty() && end.frames >= stream.promised_frames) return;
    block.damaged = true;
    block.damage = end.damage;
    block.damage_seconds = end.frames / stream.rate_hz;
    block.promised_seconds =
        stream.promised_frames > 0 ? stream.promised_frames / stream.rate_hz : 0;
}

bool select_loudest(const SampleStream& stream, AudioBlock& block, std::string& error) {
    LoudestSelector selector;
    StreamEnd end;
    if (!pump(stream, selector, end, error)) return false;
    selector.finish();
    if (selector.best_start < 0) {
        error = reason_for_no_samples(stream);
        return false;
    }
    block.samples = std::move(selector.best);
    block.start_seconds = selector.best_start / block.rate_hz;
    note_damage(stream, end, block);
    return true;
}

bool select_at(const SampleStream& stream, AtSelector& selector, AudioBlock& block,
               std::string& error) {
    StreamEnd end;
    if (!pump(stream, selector, end, error)) return false;
    if (!selector.reached_start()) {
        if (end.frames == 0) {
            error = reason_for_no_samples(stream);
        } else {
            error = READ_PAST_THE_END;
            block.duration_seconds = end.frames / stream.rate_hz;
        }
        return false;
    }
    block.samples = std::move(selector.block);
    block.start_seconds = selector.start / block.rate_hz;
    note_damage(stream, end, block);
    return true;
}

// A time beyond any recording (its index would overflow int64_t) starts the block past every
// sample there is, so that the stream is read to its end and the time found past it; the sum
// with SAMPLE_COUNT stays in range.
constexpr double LATEST_SAMPLE = 0x1p62;

int64_t first_sample(const BlockRequest& request, double rate) {
    double index = std::round(request.at_seconds * rate);
    return index < LATEST_SAMPLE ? static_cast<int64_t>(index)
                                 : static_cast<int64_t>(LATEST_SAMPLE);
}

// For --at in a file libsndfile can seek in: seeks to a frame shortly before the block and
// sets the index, at the analysis rate, of the first sample from there. The frame is a
// multiple of the rates' common period, so the resampled samples stand on the grid they have
// from the start. Where the seek fails, the reading starts from the beginning; false when
// even that fails.
bool seek_for_block(SndFile& sound, double rate, AtSelector& selector, SampleStream& stream,
                    std::string& error) {
    if (!sound.info.seekable) return true;
    const int64_t in = sound.info.samplerate, out = std::llround(rate);
    int64_t frame = selector.start, index = selector.start;
    if (in != out) {
        const int64_t period_in = in / std::gcd(in, out), period_out = out / std::gcd(in, out);
        double settled = static_cast<double>(selector.start) * in / out - SETTLING_SECONDS * in;
        int64_t periods = settled > 0 ? static_cast<int64_t>(settled / period_in) : 0;
        frame = periods * period_in;
        index = periods * period_out;
    }
    if (frame == 0) return true;
    if (seek_frame(sound, frame)) {
        selector.next = index;
        stream.first_frame = frame;
        return true;
    }
    if (seek_frame(sound, 0)) return true;
    // A seek past the end of a file cut short can leave the decoder unable to seek at all
    // (FLAC): it starts anew from the first byte.
    error = sf_strerror(sound.file.get());
    sound.file.reset();
    return rewind_bytes(*sound.source) && open_sndfile(*sound.source, sound, error);
}

bool select_stream(const SampleStream& stream, StreamSelector& selector, AudioBlock& block,
                   std::string& error) {
    block.start_seconds = selector.start / block.rate_hz;
    StreamEnd end;
    if (!pump(stream, selector, end, error)) return false;
    note_damage(stream, end, block);
    return true;
}

bool read_sndfile_block(SndFile& sound, const BlockRequest& request, AudioBlock& block,
                        std::string& error, const SampleSink* sink) {
    const double source_rate = sound.info.samplerate;
    block.reader = "sndfile";
    block.source = describe_format(sound.info);
    block.source_rate_hz = source_rate;
    block.rate_hz = request.rate.native ? source_rate : request.rate.hz;
    int64_t frames = 0;
    bool known = known_frames(sound, frames);
    block.duration_seconds = known ? frames / source_rate : 0;

    // Kept for the next file of the thread: a batch at one rate designs the filters once.
    thread_local Resampler resampler;
    SampleStream stream;
    if (block.rate_hz != source_rate) {
        if (!open_resampler(source_rate, block.rate_hz, resampler, error)) return false;
        stream.resampler = &resampler;
    }
    stream.read = [&sound](float* out, size_t capacity, std::string& failure) {
        return read_mono(sound, out, capacity, failure);
    };
    stream.may_be_non_finite = may_be_non_finite(sound.info);
    stream.source = sound.source;
    stream.rate_hz = source_rate;
    stream.promised_frames = promised_frames(sound);
    if (request.loudest) return select_loudest(stream, block, error);

    if (known && frames == 0) {
        error = reason_for_no_samples(stream);
        return false;
    }
    if (known && request.at_seconds >= block.duration_seconds) {
        error = READ_PAST_THE_END;
        return false;
    }
    AtSelector selector(first_sample(request, block.rate_hz));
    if (known && !seek_for_block(sound, block.rate_hz, selector, stream, error)) return false;
    if (sink) {
        StreamSelector streamer{selector.start, selector.next, sink};
        return select_stream(stream, streamer, block, error);
    }
    return select_at(stream, selector, block, error);
}

// spectrel's own reader: the bytes after the tag "data" and four more, each b - 128, taken
// as being at the analysis rate. It reads a stream of its own over the source.
struct TagStream {
    FILE* stream;
    std::unique_ptr<WaveReader> reader = std::make_unique<WaveReader>();
    explicit TagStream(ByteSource& source) : stream(open_byte_stream(source)) {
        start_reading(*reader, stream);
    }
    ~TagStream() {
        if (stream) std::fclose(stream);
    }
    TagStream(const TagStream&) = delete;
    TagStream& operator=(const TagStream&) = delete;
};

size_t read_tag_samples(WaveReader& reader, float* out, size_t capacity) {
    size_t count = 0;
    while (count < capacity && !bytes_ended(reader)) {
        int byte = next_byte(reader);
        out[count++] = byte == EOF ? 0 : byte - 128;
    }
    return count;
}

bool read_tag_block(ByteSource& source, const BlockRequest& request, AudioBlock& block,
                    std::string& error, const SampleSink* sink) {
    TagStream tag(source);
    if (!tag.stream || !find_tag(*tag.reader)) return false;
    block.reader = "tag";
    block.source = "8-bit samples after the tag";
    block.rate_hz = request.rate.native ? TAG_NATIVE_RATE : request.rate.hz;
    block.source_rate_hz = block.rate_hz;
    block.duration_seconds = 0;
    SampleStream stream; // bytes, at the analysis rate
    stream.read = [&source, &tag](float* out, size_t capacity, std::string& failure) {
        size_t count = read_tag_samples(*tag.reader, out, capacity);
        if (count == 0 && source.read_errno != 0) failure = std::strerror(source.read_errno);
        return count;
    };
    stream.source = &source;
    stream.rate_hz = block.rate_hz;
    if (request.loudest) return select_loudest(stream, block, error);
    if (sink) {
        StreamSelector streamer{first_sample(request, block.rate_hz), 0, sink};
        return select_stream(stream, streamer, block, error);
    }
    AtSelector selector(first_sample(request, block.rate_hz));
    return select_at(stream, selector, block, error);
}

// A pipe that libsndfile did not open from the front, judged by its first megabyte. A stream
// libsndfile recognised (or a bare MPEG stream) may have failed for want of seeking: it is
// spooled to a temporary file, within SPOOL_LIMIT_BYTES, and opened there (a malformed one is
// not opened again). A stream with the tag is left to the tag reader; any other fails at
// once with libsndfile's reason. True where the tag reader is to go on; false with sound
// open, or with error set.
bool open_pipe_as_file(ByteSource& source, SndFile& sound, std::string& sndfile_error,
                       std::string& error) {
    if (!fill_head(source)) {
        error = sndfile_error;
        return false;
    }
    bool recognised =
        sound.open_error != SF_ERR_UNRECOGNISED_FORMAT && sound.open_error != SF_ERR_MALFORMED_FILE;
    if (recognised || starts_with_mpeg_frame(source)) {
        if (!spool_pipe(source, SPOOL_LIMIT_BYTES, error)) return false;
        if (open_sndfile(source, sound, sndfile_error)) return false;
        return true;
    }
    if (head_holds(source, "data")) return true;
    error = sndfile_error;
    return false;
}

bool read_block_from_source(ByteSource& source, const BlockRequest& request, AudioBlock& block,
                            std::string& error, const SampleSink* sink = nullptr) {
    SndFile sound;
    std::string sndfile_error;
    if (open_sndfile(source, sound, sndfile_error)) {
        return read_sndfile_block(sound, request, block, error, sink);
    }
    if (source.read_errno != 0) {
        error = sndfile_error;
        return false;
    }
    if (source.kind == ByteSource::Kind::pipe &&
        !open_pipe_as_file(source, sound, sndfile_error, error)) {
        if (!sound.file) return false;
        return read_sndfile_block(sound, request, block, error, sink);
    }
    if (!rewind_bytes(source)) {
        error = sndfile_error;
        return false;
    }
    std::string tag_error;
    if (read_tag_block(source, request, block, tag_error, sink)) return true;
    if (source.read_errno != 0) {
        error = std::strerror(source.read_errno);
    } else {
        error = tag_error.empty() ? sndfile_error : tag_error;
    }
    return false;
}

} // namespace

bool read_block(const std::string& path, const BlockRequest& request, AudioBlock& block,
                std::string& error) {
    ByteSource source;
    if (!open_byte_source(path, source, error)) return false;
    return read_block_from_source(source, request, block, error);
}

bool read_block_from_memory(const uint8_t* data, size_t size, const BlockRequest& request,
                            AudioBlock& block, std::string& error) {
    ByteSource source;
    open_memory_source(data, size, source);
    return read_block_from_source(source, request, block, error);
}

bool stream_recording(const std::string& path, const BlockRequest& request, AudioBlock& block,
                      const SampleSink& sink, std::string& error) {
    ByteSource source;
    if (!open_byte_source(path, source, error)) return false;
    BlockRequest from = request;
    from.loudest = false;
    return read_block_from_source(source, from, block, error, &sink);
}
