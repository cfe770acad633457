#include "audio/sndfile_source.h"

#include "platform/messages/messages.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

// The MPEG decoder under libsndfile writes its warnings to standard error itself ("Cannot
// read next header, a one-frame stream?"); while libsndfile opens, seeks or reads such a
// stream, standard error goes to /dev/null, so that only the program's own line is seen.
// Standard error is the process's: threads reading at once share one redirection, made by the
// first to come and undone by the last to leave.
class QuietStandardError {
  public:
    explicit QuietStandardError(bool quiet) : quiet_(quiet) {
        if (!quiet_) return;
        std::lock_guard<std::mutex> lock(mutex());
        if (depth()++ > 0) return;
        int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null < 0) return;
        std::fflush(stderr);
        saved() = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
        if (saved() >= 0) ::dup2(null, STDERR_FILENO);
        ::close(null);
    }
    ~QuietStandardError() {
        if (!quiet_) return;
        std::lock_guard<std::mutex> lock(mutex());
        if (--depth() > 0 || saved() < 0) return;
        ::dup2(saved(), STDERR_FILENO);
        ::close(saved());
        saved() = -1;
    }
    QuietStandardError(const QuietStandardError&) = delete;
    QuietStandardError& operator=(const QuietStandardError&) = delete;

  private:
    static std::mutex& mutex() {
        static std::mutex shared;
        return shared;
    }
    static int& depth() {
        static int count = 0;
        return count;
    }
    static int& saved() {
        static int fd = -1;
        return fd;
    }
    bool quiet_;
};

namespace {

bool is_mpeg(const SF_INFO& info) {
    switch (info.format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_MPEG_LAYER_I:
    case SF_FORMAT_MPEG_LAYER_II:
    case SF_FORMAT_MPEG_LAYER_III:
        return true;
    default:
        return false;
    }
}

std::string log_of(SNDFILE* file) {
    std::string log(16384, '\0');
    int length = sf_command(file, SFC_GET_LOG_INFO, log.data(), static_cast<int>(log.size()));
    log.resize(static_cast<size_t>(std::max(length, 0)));
    return log;
}

// libsndfile gives this reason when its MPEG decoder finds no frame to start from: not the
// reason for a file or pipe that was opened.
const char NOT_A_REGULAR_FILE[] = "File does not exist or is not a regular file";

std::string format_name(int format) {
    SF_FORMAT_INFO format_info{};
    format_info.format = format;
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &format_info, sizeof format_info) != 0 ||
        !format_info.name) {
        return "";
    }
    return format_info.name;
}

std::string reason_of_failure(const ByteSource& source, SNDFILE* file) {
    if (source.read_errno != 0) return std::strerror(source.read_errno);
    std::string reason = sf_strerror(file);
    if (reason.compare(0, std::strlen(NOT_A_REGULAR_FILE), NOT_A_REGULAR_FILE) == 0)
        return N_("no MPEG frame to decode: the stream is damaged or cut short");
    return reason;
}

// Samples of 16 bits or fewer are read as libsndfile's shorts (an 8-bit byte b as
// (b - 128) * 256), which it delivers faster than floats; either way the value times unit is
// 128 * s, exact: the integers' floats are scaled by powers of two.
bool reads_as_short(const SF_INFO& info) {
    switch (info.format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
        return true;
    default:
        return false;
    }
}

// The mean of each frame's channels, times unit. Two channels are summed exactly (16-bit
// integers, or floats of at most 24 significant bits) and halved with the unit.
template <class Sample>
void mix(const Sample* frame, int channels, sf_count_t count, float unit, float* out) {
    if (channels == 1) {
        for (sf_count_t i = 0; i < count; ++i) out[i] = static_cast<float>(frame[i]) * unit;
        return;
    }
    if (channels == 2) {
        const float half = unit / 2;
        for (sf_count_t i = 0; i < count; ++i) {
            out[i] =
                (static_cast<float>(frame[2 * i]) + static_cast<float>(frame[2 * i + 1])) * half;
        }
        return;
    }
    const float scale = unit / static_cast<float>(channels);
    for (sf_count_t i = 0; i < count; ++i, frame += channels) {
        float sum = 0;
        for (int c = 0; c < channels; ++c) sum += static_cast<float>(frame[c]);
        out[i] = sum * scale;
    }
}

} // namespace

// Beyond the limit, a float sample would overflow when scaled and mixed and become silence
// there; an infinity or NaN is left for the caller's pass, which silences it.
void clamp_finite(float* samples, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (std::isfinite(samples[i]))
            samples[i] = std::clamp(samples[i], -RAW_SAMPLE_LIMIT, RAW_SAMPLE_LIMIT);
    }
}

namespace {

// The bytes of a frame of uncompressed samples; 0 for other encodings.
int64_t frame_bytes(const SF_INFO& info) {
    int64_t sample = 0;
    switch (info.format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
        sample = 1;
        break;
    case SF_FORMAT_PCM_16:
        sample = 2;
        break;
    case SF_FORMAT_PCM_24:
        sample = 3;
        break;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
        sample = 4;
        break;
    case SF_FORMAT_DOUBLE:
        sample = 8;
        break;
    default:
        break;
    }
    return sample * info.channels;
}

bool open_quietly(ByteSource& source, SndFile& sound, std::string& error) {
    sound.source = &source;
    sound.position = 0;
    sound.info = SF_INFO{};
    sound.file.reset(sf_open_virtual(&byte_source_io(), SFM_READ, &sound.info, &source));
    if (sound.file) return true;
    sound.open_error = sf_error(nullptr);
    error = reason_of_failure(source, nullptr);
    if (source.kind != ByteSource::Kind::file || source.read_errno != 0) return false;
    // Without a file name, libsndfile's format guess takes a bare MPEG stream (one without an
    // ID3 tag) for a Sound Designer II resource fork and fails; given a name, it looks for the
    // fork beside the file, finds none and goes on to MPEG. A file (or a pipe's spool) has one
    // in /dev/fd. Only such a stream is opened a second time: a damaged Ogg file would leave a
    // second Vorbis setup behind (libsndfile leaks one on each failed open).
    if (!starts_with_mpeg_frame(source)) return false;
    std::string name = "/dev/fd/" + std::to_string(source.fd);
    sound.info = SF_INFO{};
    sound.file.reset(sf_open(name.c_str(), SFM_READ, &sound.info));
    if (sound.file) return true;
    error = reason_of_failure(source, nullptr);
    return false;
}

} // namespace

bool starts_with_mpeg_frame(ByteSource& source) {
    uint8_t head[2] = {0, 0};
    bool read = rewind_bytes(source) && read_bytes(source, head, 2) == 2;
    rewind_bytes(source);
    return read && head[0] == 0xFF && (head[1] & 0xE0) == 0xE0;
}

bool open_sndfile(ByteSource& source, SndFile& sound, std::string& error) {
    // The format, and so the decoder, is not known yet; an MPEG stream keeps it to its close.
    auto quiet = std::make_shared<QuietStandardError>(true);
    bool opened = open_quietly(source, sound, error);
    if (opened && is_mpeg(sound.info)) sound.quiet = quiet;
    return opened;
}

std::string describe_format(const SF_INFO& info) {
    std::string text = format_name(info.format & SF_FORMAT_TYPEMASK);
    std::string subtype = format_name(info.format & SF_FORMAT_SUBMASK);
    if (!subtype.empty()) text += ", " + subtype;
    text += ", " + std::to_string(info.channels) + (info.channels == 1 ? " channel" : " channels");
    return text + ", " + std::to_string(info.samplerate) + " Hz";
}

bool known_frames(const SndFile& sound, int64_t& frames) {
    if (sound.source->kind == ByteSource::Kind::pipe) return false;
    if (sound.info.frames < 0 || sound.info.frames >= SF_COUNT_MAX) return false;
    frames = sound.info.frames;
    return true;
}

int64_t promised_frames(const SndFile& sound) {
    if (is_mpeg(sound.info) || sound.info.frames < 0 || sound.info.frames >= SF_COUNT_MAX)
        return -1;
    // "data : 264600 (should be 66117)": the header's length of the samples' chunk, and what
    // the file holds of it.
    const uint64_t PLACEHOLDER_BYTES = 0x7FFFF000; // and more: "as long as the stream goes"
    std::string log = log_of(sound.file.get());
    for (const char* chunk : {"\ndata : ", "\nSSND : "}) {
        size_t at = log.find(chunk);
        if (at == std::string::npos) continue;
        uint64_t header = 0, held = 0;
        int fields = std::sscanf(log.c_str() + at + std::strlen(chunk),
                                 "%" SCNu64 " (should be %" SCNu64 ")", &header, &held);
        if (fields >= 1 && header >= PLACEHOLDER_BYTES) return -1;
        if (fields == 2 && header > held) {
            int64_t bytes = frame_bytes(sound.info);
            if (bytes > 0) return static_cast<int64_t>(header) / bytes;
            if (sound.info.frames > 0 && held > 0) {
                return static_cast<int64_t>(std::llround(static_cast<double>(sound.info.frames) *
                                                         static_cast<double>(header) /
                                                         static_cast<double>(held)));
            }
            return -1;
        }
        break;
    }
    return sound.info.frames > 0 ? sound.info.frames : -1;
}

bool seek_frame(SndFile& sound, int64_t frame) {
    if (sf_seek(sound.file.get(), frame, SEEK_SET) != frame) return false;
    sound.position = frame;
    return true;
}

bool may_be_non_finite(const SF_INFO& info) {
    if (is_mpeg(info)) return true;
    switch (info.format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE:
    case SF_FORMAT_VORBIS:
    case SF_FORMAT_OPUS:
        return true;
    default:
        return false;
    }
}

size_t read_mono(SndFile& sound, float* out, size_t capacity, std::string& error) {
    // A decoder failing at a cut end loses what the failing call decoded (libsndfile returns
    // no frame of it), and an MPEG stream from a pipe fails there where a file ends without
    // a word: read a few frames a call, it keeps them all.
    const size_t FEW_FRAMES = 64;
    if (is_mpeg(sound.info) || all_bytes_read(*sound.source))
        capacity = std::min(capacity, FEW_FRAMES);
    const size_t values = capacity * static_cast<size_t>(sound.info.channels);
    const sf_count_t frames = static_cast<sf_count_t>(capacity);
    sf_count_t count = 0;
    if (reads_as_short(sound.info)) {
        sound.shorts.resize(values);
        count = sf_readf_short(sound.file.get(), sound.shorts.data(), frames);
        if (count > 0) mix(sound.shorts.data(), sound.info.channels, count, 1 / 256.0f, out);
    } else {
        sound.floats.resize(values);
        count = sf_readf_float(sound.file.get(), sound.floats.data(), frames);
        clamp_finite(sound.floats.data(), static_cast<size_t>(std::max<sf_count_t>(count, 0)) *
                                              static_cast<size_t>(sound.info.channels));
        if (count > 0) mix(sound.floats.data(), sound.info.channels, count, 128.0f, out);
    }
    if (count > 0) {
        sound.position += count;
        return static_cast<size_t>(count);
    }
    if (sf_error(sound.file.get()) != SF_ERR_NO_ERROR || sound.source->read_errno != 0) {
        error = reason_of_failure(*sound.source, sound.file.get());
    }
    return 0;
}
