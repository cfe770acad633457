/*
 * Takes a run from its command line to its picture: it checks the arguments, opens the file, finds
 * the sample bytes, turns them into amplitudes and draws these as bars over a logarithmic
 * frequency axis. The stages share fp and one static WaveReader, so find_sample_data must come
 * before lead_in and read_samples. Between read_samples and compute_amplitudes the caller runs the
 * forward transform on the same x and y. The drawing calls need the graphics screen that ginit
 * opens, and plot keeps its scale in statics until start_picture asks for a new one.
 */
#include "core/spectrel.h"

#include "core/FFT.h"
#include "core/plot_geometry.h"
#include "core/wave_reader.h"
#include "platform/console/console.h"
#include "platform/graphics/graphics.h"
#include "platform/keyboard/keyboard.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

FILE* fp = nullptr;

namespace {

const char BANNER_LINE_1[] = "Spectrel Version 1.1a for DOS/V\n";
const char BANNER_LINE_2[] = "                       Copyright (C) 2026 the Spectrel developers\n";

// The Japanese texts are the console's Shift-JIS bytes.
const char* message_text(int16_t Number) {
    switch (Number) {
    case 1: // "the parameters are wrong"
        return "\x83\x70\x83\x89\x83\x81\x81\x5B\x83\x5E\x82\xAA\x88\xE1\x82\xA2\x82\xDC\x82\xB7\n";
    case 2: // "the input file cannot be opened"
        return "\x93\xFC\x97\xCD\x97\x70\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xAA\x8A\x4A\x82\xAF"
               "\x82\xDC\x82\xB9\x82\xF1\n";
    case 3: // "there is not enough memory"
        return "\x83\x81\x83\x82\x83\x8A\x82\xAA\x91\xAB\x82\xE8\x82\xDC\x82\xB9\x82\xF1\n";
    case 5: // "no wave data found"
        return "\x94\x67\x8C\x60\x83\x66\x81\x5B\x83\x5E\x82\xAA\x8C\xA9\x82\xC2\x82\xA9\x82\xE8"
               "\x82\xDC\x82\xB9\x82\xF1\n";
    // Number 4, the normal end, has no text and lands here with every unlisted number;
    // ExitWithMessage then prints no message line.
    default:
        return nullptr;
    }
}

void print_usage() {
    console_print("spectrel wave_file_name [smp [level]]\n");
    // "sampling frequency 11025 Hz, data length 8 bits", and so on for 22050 and 44100 Hz
    console_print(
        "smp   : 1o  \x83\x54\x83\x93\x83\x76\x83\x8A\x83\x93\x83\x4F\x8E\xFC\x94\x67\x90\x94"
        " 11025 Hz\x81\x45\x83\x66\x81\x5B\x83\x5E\x92\xB7  8 \x83\x72\x83\x62\x83\x67\n");
    console_print(
        "smp   : 2o  \x83\x54\x83\x93\x83\x76\x83\x8A\x83\x93\x83\x4F\x8E\xFC\x94\x67\x90\x94"
        " 22050 Hz\x81\x45\x83\x66\x81\x5B\x83\x5E\x92\xB7  8 \x83\x72\x83\x62\x83\x67\n");
    console_print(
        "smp   : 4o  \x83\x54\x83\x93\x83\x76\x83\x8A\x83\x93\x83\x4F\x8E\xFC\x94\x67\x90\x94"
        " 44100 Hz\x81\x45\x83\x66\x81\x5B\x83\x5E\x92\xB7  8 \x83\x72\x83\x62\x83\x67\n");
    // "threshold"
    console_print("level : \x82\xB5\x82\xAB\x82\xA2\x92\x6C (0 < level < 1)\n");
}

// fopen may open a directory for reading and let only the reads fail, so the open stream is asked
// what it is. A failing fstat counts as not a directory.
bool is_directory(FILE* stream) {
    struct stat status;
    return fstat(fileno(stream), &status) == 0 && S_ISDIR(status.st_mode);
}

// One accepted spelling of a rate code with its smp_f, which is 44100 divided by the rate: 11025
// Hz gives 4.
struct RateCode {
    char code[3];
    float smp_f;
};
constexpr RateCode RATE_CODES[] = {{"1o", 4.0f}, {"1O", 4.0f}, {"2o", 2.0f},
                                   {"2O", 2.0f}, {"4o", 1.0f}, {"4O", 1.0f}};

// The read-ahead of fp; the bytes held for another stream are dropped. The one stream of the
// run: other streams are read through readers of their own.
WaveReader& read_ahead() {
    static WaveReader ahead;
    if (ahead.stream != fp) start_reading(ahead, fp);
    return ahead;
}

float magnitude(float re, float im) {
    // Squares and sum in extended precision, the sum rounded to double for sqrt: both
    // roundings decide the last bit of some amplitudes.
    long double square_sum = static_cast<long double>(re) * re + static_cast<long double>(im) * im;
    return static_cast<float>(std::sqrt(static_cast<double>(square_sum)));
}

} // namespace

void ExitWithMessage(int16_t Number) {
    console_print(BANNER_LINE_1);
    console_print(BANNER_LINE_2);
    if (const char* message = message_text(Number)) console_print(message);
    if (Number != 3 && Number != 4) print_usage();
    std::exit(Number == 4 ? 0 : 1);
}

FILE* open_wave(const char* path) {
    FILE* stream = std::fopen(path, "rb");
    if (stream && is_directory(stream)) {
        std::fclose(stream);
        return nullptr;
    }
    return stream;
}

// With argc other than 2, argv[2] is read unchecked, so the caller must have ruled out a smaller
// argc.
bool parse_code(int argc, char* const argv[], float* smp_f, int16_t* bit_l) {
    if (argc == 2) {
        *smp_f = 4.0f;
        *bit_l = 8;
        return true;
    }
    for (const RateCode& rate : RATE_CODES) {
        // Two characters are compared, so 2o and 2oxyz both give 2.0, while a lone 2 fails at its
        // terminating null.
        if (std::strncmp(argv[2], rate.code, 2) == 0) {
            *smp_f = rate.smp_f;
            *bit_l = 8;
            return true;
        }
    }
    return false;
}

float parse_level(int argc, char* const argv[]) {
    if (argc != 4) return 0.8f;
    // atof gives 0 for text that is no number; plot then marks each bar whose amplitude is above
    // 0.
    return to_float(std::atof(argv[3]));
}

bool find_sample_data() {
    WaveReader& ahead = read_ahead();
    // Restarts even if read_ahead has just done so: a stream opened after another was closed can
    // get the same address, and the old buffer would pass for its own.
    start_reading(ahead, fp);
    return find_tag(ahead);
}

const unsigned char* lead_in(size_t* size) {
    return tag_lead_in(read_ahead(), size);
}

namespace {

// The texts of the format line, each a whole format, so that each can be translated.
const char FORMAT_LINE[] =
    "spectrel: %s holds %s %s samples at %lu Hz; its bytes are shown as "
    "8-bit mono samples at %lu Hz (spectrel-notes reads the file as it is)\n";
const char PCM_TEXT[] = "%u-bit";
const char FLOAT_TEXT[] = "%u-bit float";
const char A_LAW_TEXT[] = "%u-bit A-law";
const char MU_LAW_TEXT[] = "%u-bit mu-law";
const char CODED_TEXT[] = "coded (WAVE format 0x%04X)";
const char MONO_TEXT[] = "mono";
const char STEREO_TEXT[] = "stereo";
const char CHANNELS_TEXT[] = "%u-channel";

void describe_encoding(const WaveFormat& format, char* text, size_t size) {
    // Widened to unsigned because %u expects it, while a uint16_t argument would arrive as int.
    unsigned bits = format.bits_per_sample;
    switch (format.format_tag) {
    case FORMAT_PCM:
        std::snprintf(text, size, PCM_TEXT, bits);
        break;
    case FORMAT_FLOAT:
        std::snprintf(text, size, FLOAT_TEXT, bits);
        break;
    case FORMAT_A_LAW:
        std::snprintf(text, size, A_LAW_TEXT, bits);
        break;
    case FORMAT_MU_LAW:
        std::snprintf(text, size, MU_LAW_TEXT, bits);
        break;
    default:
        std::snprintf(text, size, CODED_TEXT, unsigned{format.format_tag});
        break;
    }
}

void describe_channels(uint16_t channels, char* text, size_t size) {
    if (channels == 1)
        std::snprintf(text, size, "%s", MONO_TEXT);
    else if (channels == 2)
        std::snprintf(text, size, "%s", STEREO_TEXT);
    else
        std::snprintf(text, size, CHANNELS_TEXT, unsigned{channels});
}

} // namespace

bool describe_wave_format(const WaveFormat& format, const char* name, float smp_f, char* text,
                          size_t size) {
    // Exact for smp_f 4, 2 and 1: 11025, 22050 and 44100. Any other quotient loses its fraction
    // here.
    unsigned long shown_rate = static_cast<unsigned long>(44100 / smp_f);
    if (format.format_tag == FORMAT_PCM && format.bits_per_sample == 8 && format.channels == 1 &&
        format.sample_rate == shown_rate)
        return false;
    char encoding[64], channels[32];
    describe_encoding(format, encoding, sizeof encoding);
    describe_channels(format.channels, channels, sizeof channels);
    std::snprintf(text, size, FORMAT_LINE, name, encoding, channels,
                  static_cast<unsigned long>(format.sample_rate), shown_rate);
    return true;
}

void report_wave_format(const char* name, float smp_f) {
    size_t size;
    const unsigned char* bytes = lead_in(&size);
    WaveFormat format;
    char line_text[8192];
    // The order matters: format is uninitialised until parse_wave_format succeeds. A header it
    // cannot read gives no line.
    if (parse_wave_format(bytes, size, &format) &&
        describe_wave_format(format, name, smp_f, line_text, sizeof line_text))
        std::fputs(line_text, stderr);
}

void get_data(int16_t& x, int16_t bit_l) {
    if (bit_l != 8) return;
    // Held as int so that EOF stays apart from byte 255. Byte 0 gives -128, 128 gives 0 and 255
    // gives 127.
    int byte = next_byte(read_ahead());
    x = byte == EOF ? 0 : static_cast<int16_t>(byte - 128);
}

bool sample_data_ended() {
    return bytes_ended(read_ahead());
}

void read_samples(float* x, float* y, int16_t bit_l) {
    // Starts at 0 because get_data leaves it unchanged when bit_l is not 8; the block is then all
    // zeros.
    int16_t tmp = 0;
    for (int16_t i = 0; i < SAMPLE_COUNT; ++i) {
        get_data(tmp, bit_l);
        x[i] = tmp;
        y[i] = 0.0f;
    }
}

float compute_amplitudes(const float* x, const float* y, float* amp) {
    amp[0] = magnitude(x[0], y[0]);
    float maxamp = 0;
    // Bin 0 holds the block's mean. Left out of maxamp, a constant offset in the samples cannot
    // shrink the other bars.
    for (int16_t i = 1; i < BIN_COUNT; ++i) {
        amp[i] = magnitude(x[i], y[i]);
        if (amp[i] > maxamp) maxamp = amp[i];
    }
    return maxamp;
}

int16_t ginit() {
    int16_t gdriver = DETECT, gmode;
    initgraph(&gdriver, &gmode, "");
    int16_t errorcode = graphresult();
    if (errorcode != grOk) {
        char line_text[600];
        std::snprintf(line_text, sizeof line_text, "Graphics error: %s\n",
                      grapherrormsg(errorcode));
        console_print(line_text);
        console_print("Press any key to halt:");
        std::fflush(stdout); // the prompt must stand before the wait, with no line end to flush it
        getch();
        std::exit(1);
    }
    return 0;
}

namespace {

// The reference octave, middle C to the B above it, A at 440 Hz.
const double OCTAVE_4_HZ[12] = {261.63, 277.18, 293.66, 311.13, 329.63, 349.23,
                                369.99, 392.00, 415.30, 440.00, 466.16, 493.88};

constexpr int16_t AXIS_COLOR = 2, GRID_COLOR = 3, MARK_COLOR = 14, BAR_COLOR = 15;
// Column 0 stands for 1 bin at 44100 Hz, whose logarithm is 0, and the full width for 12 octaves
// above it.
void draw_axes(int16_t maxx, int16_t maxy, int16_t ofsety) {
    setcolor(AXIS_COLOR);
    line(0, 0, 0, maxy);
    line(0, ofsety, maxx, ofsety);
}

// Ten lines, the top one first, at tenths of the height that a bar of maxamp reaches.
void draw_level_grid(int16_t maxx, int16_t ofsety) {
    setcolor(GRID_COLOR);
    for (int16_t i = 10; i >= 1; --i) {
        // The factor 0.9 must match bar_scale. With ofsety 439, i = 10 gives 395.1, so y is 395
        // and the line lies on row 44, where a bar of maxamp ends.
        int16_t y = to_pixel(static_cast<long double>(ofsety) * 0.9 * 0.1 * i);
        line(0, ofsety - y, maxx, ofsety - y);
    }
}

// Octaves -1 to 9: a label and a long tick at each C, a short tick at each other semitone.
void draw_octave_scale(int16_t maxx, int16_t ofsety, float k) {
    setcolor(AXIS_COLOR);
    for (int16_t i = -5; i <= 5; ++i) {
        long double octave = std::pow(2.0, i);
        // k turns Hz into bins at 44100 Hz. With maxx 639, the C of octave -1 is about 1.52 bins,
        // 0.603 octaves, and falls on column 32.
        int16_t x = axis_column(octave * (static_cast<long double>(k) * OCTAVE_4_HZ[0]), maxx);
        // Sized for -1 to 9: two characters and the null in key1, one more for the C in key2.
        char key1[3], key2[5];
        std::snprintf(key1, sizeof key1, "%d", i + 4);
        std::snprintf(key2, sizeof key2, "%sC", key1);
        outtextxy(x - 7, ofsety + 15, key2);
        line(x, ofsety, x, ofsety + 10);
        for (int semitone = 1; semitone < 12; ++semitone) {
            long double note = octave * (static_cast<long double>(k) * OCTAVE_4_HZ[semitone]);
            x = axis_column(note, maxx);
            line(x, ofsety, x, ofsety + 5);
        }
    }
}

// Set by start_picture: the next plot call begins a picture as the run's first call does.
bool picture_restarted = false;

} // namespace

// Needs the open graphics screen. Nothing is redrawn until the next plot call.
void start_picture() {
    cleardevice();
    picture_restarted = true;
}

void plot(float amp, float maxamp, float f, float level, float smp_f) {
    static int16_t maxx = 0, maxy = 0, ofsety = 0;
    static float ky = 0;
    static const float k = 0.18575995f;
    // The bar scale is fixed here from this call's maxamp; later calls use theirs for the
    // threshold alone, so one picture needs the same maxamp throughout.
    if ((maxx == 0 && maxy == 0) || picture_restarted) {
        picture_restarted = false;
        maxx = getmaxx();
        maxy = getmaxy();
        ofsety = axis_row(maxy);
        ky = bar_scale(ofsety, maxamp);
        draw_axes(maxx, maxy, ofsety);
        draw_level_grid(maxx, ofsety);
        draw_octave_scale(maxx, ofsety, k);
    }
    // Bin 0 has no place on a logarithmic axis. The test stands after the setup, so a first call
    // with f 0 still draws the scale.
    if (f == 0) return;

    // At 11025 Hz, bin 327 is 81.75 bins at 44100 Hz; with maxx 639 that is column 338, the same
    // as the tick of A at 440 Hz.
    int16_t x = axis_column(static_cast<long double>(f) / smp_f, maxx);
    setcolor(BAR_COLOR);
    // High bins share columns; bars of one colour overlap there, and the tallest shows.
    line(x, bar_row(amp, ky, ofsety), x, ofsety);
    // Strictly above, so silence, with amp and maxamp both 0, gets no mark.
    if (amp > static_cast<long double>(maxamp) * level) {
        setcolor(MARK_COLOR);
        // Starts just below the semitone ticks, which end at ofsety + 5.
        line(x, ofsety + 6, x, ofsety + 9);
    }
}
