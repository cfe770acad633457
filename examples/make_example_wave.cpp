// Writes the bundled example: one second of a C major chord (C4 E4 G4) as an 8-bit unsigned
// mono PCM wave at 11025 Hz.
//   make_example_wave <output.wav>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace {

constexpr uint32_t SAMPLE_RATE_HZ = 11025;
constexpr uint32_t SAMPLE_COUNT = SAMPLE_RATE_HZ;

struct Note {
    double frequency_hz;
    double amplitude; // in sample steps about 128: the three together stay within 0..255
};
// C4 falls between two bins of the 8192-point transform at 11025 Hz and G4 off its bin's
// centre, which spreads their energy: they are played louder so that the three peaks stand
// about equally high and all pass the default threshold.
constexpr Note CHORD[] = {{261.63, 46.0}, {329.63, 35.0}, {392.00, 40.0}};

void put_u32(uint32_t value, FILE* out) {
    for (int shift = 0; shift < 32; shift += 8) std::fputc((value >> shift) & 0xFF, out);
}

void put_u16(uint16_t value, FILE* out) {
    std::fputc(value & 0xFF, out);
    std::fputc(value >> 8, out);
}

void write_header(uint32_t sample_bytes, FILE* out) {
    std::fputs("RIFF", out);
    put_u32(36 + sample_bytes, out);
    std::fputs("WAVEfmt ", out);
    put_u32(16, out);             // format chunk size
    put_u16(1, out);              // PCM
    put_u16(1, out);              // mono
    put_u32(SAMPLE_RATE_HZ, out); // samples per second
    put_u32(SAMPLE_RATE_HZ, out); // bytes per second
    put_u16(1, out);              // bytes per frame
    put_u16(8, out);              // bits per sample
    std::fputs("data", out);
    put_u32(sample_bytes, out);
}

uint8_t chord_sample(uint32_t index) {
    const double pi = 3.141592653589793;
    double t = static_cast<double>(index) / SAMPLE_RATE_HZ;
    double value = 128.0;
    for (const Note& note : CHORD)
        value += note.amplitude * std::sin(2.0 * pi * note.frequency_hz * t);
    return static_cast<uint8_t>(std::lround(value));
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_example_wave <output.wav>\n");
        return 2;
    }
    FILE* out = std::fopen(argv[1], "wb");
    if (!out) {
        std::perror(argv[1]);
        return 1;
    }
    write_header(SAMPLE_COUNT, out);
    for (uint32_t i = 0; i < SAMPLE_COUNT; ++i) std::fputc(chord_sample(i), out);
    if (std::fclose(out) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
