// Reading a wave file as spectrel reads it, from the stream it is given: the search for the
// tag "data", the sample bytes behind it, and the header before it. spectrel reads its global
// fp through it; the other programs read streams of their own, each with its own reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// The bytes of a stream read ahead in blocks, from which the search and the samples are taken;
// the first bytes are kept as they pass. About 70 KB: one for each stream read at a time.
struct WaveReader {
    static constexpr size_t LAST_BLOCK_BYTES = 64 * 1024;
    static constexpr size_t LEAD_IN_BYTES = 4096;
    FILE* stream;
    size_t next, end, block_bytes;
    size_t block_offset; // offset in the stream of bytes[0]
    bool exhausted;      // end of file or a read error: every later read gives EOF, like fgetc
    unsigned char bytes[LAST_BLOCK_BYTES];
    size_t lead_in_end, tag_offset; // tag_offset 0 until a search has found the tag
    unsigned char lead_in[LEAD_IN_BYTES];
};

// Binds reader to stream, positioned at its start, and forgets what it held. After this, the
// stream must be read through the reader alone.
void start_reading(WaveReader& reader, FILE* stream);

// Reads up to and including the tag "data" and the four bytes after it; a byte that breaks a
// partial match is consumed, never examined again. Returns false when the stream ends, or a
// read fails, before the tag is complete.
bool find_tag(WaveReader& reader);

// The next byte as 0..255, or EOF at the end of the stream or after a read error, as fgetc
// gives it.
int next_byte(WaveReader& reader);

// True when no byte is left: the stream is exhausted and every byte read ahead is taken. It may
// read the stream ahead, as next_byte would.
bool bytes_ended(WaveReader& reader);

// The bytes before the tag that find_tag found, at most the first 4096 of the stream: sets
// *size and returns their start. *size is 0 before a search has found the tag.
const unsigned char* tag_lead_in(const WaveReader& reader, size_t* size);

// What the format chunk of a RIFF/WAVE header states. format_tag is the code of the sample
// encoding: 1 integer PCM, 3 IEEE float, 6 A-law, 7 mu-law, others coded; for an extensible
// format (0xFFFE), the code of its sub-format.
struct WaveFormat {
    uint16_t format_tag;
    uint16_t channels;
    uint32_t sample_rate;
    uint16_t bits_per_sample;
};

constexpr uint16_t FORMAT_PCM = 1, FORMAT_FLOAT = 3, FORMAT_A_LAW = 6, FORMAT_MU_LAW = 7,
                   FORMAT_EXTENSIBLE = 0xFFFE;

// Reads the "fmt " chunk of the RIFF/WAVE header at the start of bytes[0..size) into *format,
// walking the chunks from the first one; false when the bytes begin with no RIFF/WAVE header
// or hold no complete format chunk.
bool parse_wave_format(const unsigned char* bytes, size_t size, WaveFormat* format);
