// Arbitrary bytes as the wave file, through the tag search and 8192 get_data calls, read from
// memory. Each result is compared with a plain byte-by-byte model of the reader, so a fault of
// the fast block reader (a lost, repeated or stale byte, a missed resume) shows as a crash; the
// bytes kept before the tag go through the header parser.
#include "core/spectrel.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The search as the byte-wise reads define it: the byte that breaks a partial match is
// consumed and never examined again. Returns the offset of the first sample, or -1 when the
// file ends before the tag.
long model_find_samples(const uint8_t* data, size_t size) {
    static const uint8_t tag[] = {'d', 'a', 't', 'a'};
    size_t matched = 0;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == tag[matched]) {
            if (++matched == sizeof tag) return static_cast<long>(i + 1 + 4);
        } else {
            matched = 0;
        }
    }
    return -1;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // fmemopen wants a writable buffer even for reading.
    static uint8_t copy[1 << 20];
    if (size > sizeof copy) return -1;
    for (size_t i = 0; i < size; ++i) copy[i] = data[i];
    // glibc refuses a buffer of size 0; an empty file is /dev/null to the reader.
    fp = size ? fmemopen(copy, size, "rb") : std::fopen("/dev/null", "rb");
    if (!fp) std::abort();

    long first = model_find_samples(data, size);
    if (find_sample_data() != (first >= 0)) std::abort();
    if (first >= 0) {
        // The bytes before the tag's 'd', as far as the bound, are what the search kept; the
        // header parser and the line take whatever they hold.
        size_t kept, before_tag = std::min(static_cast<size_t>(first) - 8, size_t{4096});
        const unsigned char* lead = lead_in(&kept);
        if (kept != before_tag || std::memcmp(lead, data, kept) != 0) std::abort();
        WaveFormat format;
        char line_text[256];
        if (parse_wave_format(lead, kept, &format))
            describe_wave_format(format, "f.wav", 4.0f, line_text, sizeof line_text);

        size_t at = static_cast<size_t>(first);
        for (int i = 0; i < SAMPLE_COUNT; ++i, ++at) {
            int16_t sample = -1000;
            get_data(sample, 8);
            int16_t expected = at < size ? static_cast<int16_t>(data[at] - 128) : 0;
            if (sample != expected) std::abort();
        }
        int16_t untouched = 12345;
        get_data(untouched, 16);
        if (untouched != 12345) std::abort();
    }
    std::fclose(fp);
    fp = nullptr;
    return 0;
}
