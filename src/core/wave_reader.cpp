#include "core/wave_reader.h"

#include <algorithm>
#include <cstring>

namespace {

// The search runs over gigabytes of lead-in at disk speed with memchr instead of one stdio call
// per byte; the samples are taken from the same blocks, so the stream is never repositioned and
// may be a pipe. Blocks start small and grow, so a slow pipe is not read far beyond the samples
// it must deliver.
constexpr size_t FIRST_BLOCK_BYTES = 512;
constexpr size_t LAST_BLOCK_BYTES = WaveReader::LAST_BLOCK_BYTES;

// The first bytes of the stream are kept as they pass, so the header before the tag can be
// looked at without reading the stream again.
constexpr size_t LEAD_IN_BYTES = WaveReader::LEAD_IN_BYTES;

void keep_lead_in(WaveReader& ahead) {
    if (ahead.block_offset >= LEAD_IN_BYTES) return;
    size_t kept = std::min(ahead.end, LEAD_IN_BYTES - ahead.block_offset);
    std::memcpy(ahead.lead_in + ahead.block_offset, ahead.bytes, kept);
    ahead.lead_in_end = ahead.block_offset + kept;
}

bool refill(WaveReader& ahead) {
    if (ahead.exhausted) return false;
    size_t wanted = ahead.block_bytes;
    ahead.block_offset += ahead.end;
    ahead.next = 0;
    ahead.end = std::fread(ahead.bytes, 1, wanted, ahead.stream);
    ahead.exhausted = ahead.end < wanted;
    ahead.block_bytes = std::min(2 * wanted, LAST_BLOCK_BYTES);
    keep_lead_in(ahead);
    return ahead.end > 0;
}

// Consumes bytes up to and including the next 'd'; false when the stream ends first.
bool skip_past_d(WaveReader& ahead) {
    for (;;) {
        const void* start = ahead.bytes + ahead.next;
        const void* d = std::memchr(start, 'd', ahead.end - ahead.next);
        if (d) {
            ahead.next = static_cast<const unsigned char*>(d) - ahead.bytes + 1;
            return true;
        }
        ahead.next = ahead.end;
        if (!refill(ahead)) return false;
    }
}

constexpr size_t FORMAT_CHUNK_BYTES = 16, EXTENSIBLE_CHUNK_BYTES = 40, SUB_FORMAT_OFFSET = 24;

uint16_t little_endian_16(const unsigned char* bytes) {
    return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}

uint32_t little_endian_32(const unsigned char* bytes) {
    return little_endian_16(bytes) | static_cast<uint32_t>(little_endian_16(bytes + 2)) << 16;
}

bool read_format_chunk(const unsigned char* body, size_t chunk_bytes, WaveFormat* format) {
    if (chunk_bytes < FORMAT_CHUNK_BYTES) return false;
    uint16_t format_tag = little_endian_16(body);
    if (format_tag == FORMAT_EXTENSIBLE) {
        if (chunk_bytes < EXTENSIBLE_CHUNK_BYTES) return false;
        format_tag = little_endian_16(body + SUB_FORMAT_OFFSET);
    }
    format->format_tag = format_tag;
    format->channels = little_endian_16(body + 2);
    format->sample_rate = little_endian_32(body + 4);
    format->bits_per_sample = little_endian_16(body + 14);
    return true;
}

} // namespace

void start_reading(WaveReader& ahead, FILE* stream) {
    ahead.stream = stream;
    ahead.next = ahead.end = 0;
    ahead.block_bytes = FIRST_BLOCK_BYTES;
    ahead.block_offset = 0;
    ahead.exhausted = false;
    ahead.lead_in_end = ahead.tag_offset = 0;
}

int next_byte(WaveReader& ahead) {
    if (ahead.next == ahead.end && !refill(ahead)) return EOF;
    return ahead.bytes[ahead.next++];
}

bool find_tag(WaveReader& ahead) {
    // A byte that breaks a partial match is consumed: the search goes on behind it, even when
    // it is a 'd'.
    for (;;) {
        if (!skip_past_d(ahead)) return false;
        if (next_byte(ahead) != 'a') continue;
        if (next_byte(ahead) != 't') continue;
        if (next_byte(ahead) != 'a') continue;
        ahead.tag_offset = ahead.block_offset + ahead.next - 4;
        for (int length_byte = 0; length_byte < 4; ++length_byte) next_byte(ahead);
        return true;
    }
}

bool bytes_ended(WaveReader& ahead) {
    return ahead.next == ahead.end && !refill(ahead);
}

const unsigned char* tag_lead_in(const WaveReader& ahead, size_t* size) {
    *size = std::min(ahead.lead_in_end, ahead.tag_offset);
    return ahead.lead_in;
}

bool parse_wave_format(const unsigned char* bytes, size_t size, WaveFormat* format) {
    if (size < 12 || std::memcmp(bytes, "RIFF", 4) != 0 || std::memcmp(bytes + 8, "WAVE", 4) != 0)
        return false;
    // Chunks follow each other from byte 12, each padded to an even length; only a chunk that
    // lies whole within the bytes counts.
    for (size_t offset = 12; offset + 8 <= size;) {
        size_t chunk_bytes = little_endian_32(bytes + offset + 4);
        size_t body = offset + 8;
        if (std::memcmp(bytes + offset, "fmt ", 4) == 0)
            return chunk_bytes <= size - body &&
                   read_format_chunk(bytes + body, chunk_bytes, format);
        offset = body + chunk_bytes + chunk_bytes % 2;
    }
    return false;
}
