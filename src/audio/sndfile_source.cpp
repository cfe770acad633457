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

size_t read_mono(SndFile& sound, float* out, size_t capacity, std::string& error) {
    const int channels = sound.info.channels;
    sound.frames.resize(capacity * static_cast<size_t>(channels));
    sf_count_t count =
        sf_readf_float(sound.file.get(), sound.frames.data(), static_cast<sf_count_t>(capacity));
    if (count <= 0) {
        if (sf_error(sound.file.get()) != SF_ERR_NO_ERROR || sound.source->read_errno != 0) {
            error = reason_of_failure(*sound.source, sound.file.get());
        }
        return 0;
    }
    const float* frame = sound.frames.data();
    if (channels == 1) {
        // libsndfile's floats are the integer samples divided by a power of two (1/128 for
        // 8 bits, 1/32768 for 16): times 128 they stay exact, an unsigned byte b is b - 128.
        for (sf_count_t i = 0; i < count; ++i) out[i] = frame[i] * 128.0f;
        return static_cast<size_t>(count);
    }
    const float scale = 128.0f / static_cast<float>(channels);
    for (sf_count_t i = 0; i < count; ++i, frame += channels) {
        float sum = 0;
        for (int c = 0; c < channels; ++c) sum += frame[c];
        out[i] = sum * scale;
    }
    return static_cast<size_t>(count);
}
