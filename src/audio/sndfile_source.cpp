#include "audio/sndfile_source.h"

#include <cstring>

namespace {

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
    return sf_strerror(file);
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

bool open_sndfile(ByteSource& source, SndFile& sound, std::string& error) {
    sound.source = &source;
    sound.info = SF_INFO{};
    sound.file.reset(sf_open_virtual(&byte_source_io(), SFM_READ, &sound.info, &source));
    if (sound.file) return true;
    error = reason_of_failure(source, nullptr);
    if (source.kind != ByteSource::Kind::file || source.read_errno != 0) return false;
    // Without a file name, libsndfile's format guess takes a bare MPEG stream (one without an
    // ID3 tag) for a Sound Designer II resource fork and fails; given a name, it looks for the
    // fork beside the file, finds none and goes on to MPEG. A file (or a pipe's spool) has one
    // in /dev/fd. libsndfile then reads the file itself, from its first byte.
    std::string name = "/dev/fd/" + std::to_string(source.fd);
    sound.info = SF_INFO{};
    sound.file.reset(sf_open(name.c_str(), SFM_READ, &sound.info));
    if (sound.file) return true;
    error = sf_strerror(nullptr);
    return false;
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

bool may_be_non_finite(const SF_INFO& info) {
    switch (info.format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE:
    case SF_FORMAT_VORBIS:
    case SF_FORMAT_OPUS:
    case SF_FORMAT_MPEG_LAYER_I:
    case SF_FORMAT_MPEG_LAYER_II:
    case SF_FORMAT_MPEG_LAYER_III:
        return true;
    default:
        return false;
    }
}

size_t read_mono(SndFile& sound, float* out, size_t capacity, std::string& error) {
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
        if (count > 0) mix(sound.floats.data(), sound.info.channels, count, 128.0f, out);
    }
    if (count > 0) return static_cast<size_t>(count);
    if (sf_error(sound.file.get()) != SF_ERR_NO_ERROR || sound.source->read_errno != 0) {
        error = reason_of_failure(*sound.source, sound.file.get());
    }
    return 0;
}
