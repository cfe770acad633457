// The driver's pieces: the command-line words, the exit messages, the wave reader and the
// amplitude spectrum.
#include "core/spectrel.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

uint32_t bits_of(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// --- Command line -----------------------------------------------------------------------

struct CodeCase {
    int argc;
    const char* code;
    bool accepted;
    float smp_f;
};

TEST(ParseCode, TakesTheFirstTwoCharactersOfTheCode) {
    const CodeCase cases[] = {
        {2, "zz", true, 4.0f}, // the code is not looked at
        {3, "1o", true, 4.0f},
        {3, "1O", true, 4.0f},
        {3, "2o", true, 2.0f},
        {3, "2O", true, 2.0f},
        {3, "4o", true, 1.0f},
        {4, "4O", true, 1.0f},
        {5, "1oXYZ", true, 4.0f},
        {3, "2o ", true, 2.0f},
        {3, "1", false, 0},
        {3, "10", false, 0},
        {3, "3o", false, 0},
        {3, "o1", false, 0},
        {3, "", false, 0},
        {4, "0o", false, 0},
        {3, "1 o", false, 0},
        {5, "X4o", false, 0},
        {3, "\xEF\xBC\x91o", false, 0},    // a full-width digit one
        {3, "\x82\x50\x82\x8F", false, 0}, // the same in Shift-JIS
    };
    for (const CodeCase& c : cases) {
        char program[] = "spectrel", file[] = "in.wav", level[] = "0.5", extra[] = "x";
        std::string code = c.code;
        char* argv[] = {program, file, code.data(), level, extra, nullptr};
        float smp_f = -7.0f;
        int16_t bit_l = -7;
        bool accepted = parse_code(c.argc, argv, &smp_f, &bit_l);
        SCOPED_TRACE(testing::Message() << "argc " << c.argc << ", code \"" << c.code << "\"");
        EXPECT_EQ(accepted, c.accepted);
        EXPECT_EQ(smp_f, c.accepted ? c.smp_f : -7.0f);
        EXPECT_EQ(bit_l, c.accepted ? 8 : -7);
    }
}

struct LevelCase {
    int argc;
    const char* text;
    uint32_t bits;
};

TEST(ParseLevel, ConvertsTheThirdArgumentOnlyWhenItIsTheLast) {
    const LevelCase cases[] = {
        {4, "0.5", 0x3F000000},
        {4, "abc", 0x00000000},
        {4, "-1", 0xBF800000},
        {4, "2", 0x40000000},
        {4, "0", 0x00000000},
        {4, "0.1", 0x3DCCCCCD},
        {2, "0.5", 0x3F4CCCCD},
        {3, "0.5", 0x3F4CCCCD},
        {5, "0.5", 0x3F4CCCCD},
        {4, "1e999", 0x7F800000},
        {4, "-1e999", 0xFF800000},
        {4, "inf", 0x7F800000},
        {4, "3.40282356e38", 0x7F7FFFFF}, // above FLT_MAX, nearer to it than to the overflow
        {4, "3.4028236e38", 0x7F800000},  // past FLT_MAX plus half its ulp: overflows
        {4, "-3.4028236e38", 0xFF800000},
        {4, "1e-50", 0x00000000},
        // Just above the midpoint of 1 and the next float, but rounded to the midpoint as a
        // double, whose tie goes to the even 1: a direct text-to-float reading gives 1 + ulp.
        {4, "1.0000000596046447753906251", 0x3F800000},
    };
    for (const LevelCase& c : cases) {
        char program[] = "spectrel", file[] = "in.wav", code[] = "1o", extra[] = "x";
        std::string text = c.text;
        char* argv[] = {program, file, code, text.data(), extra, nullptr};
        SCOPED_TRACE(testing::Message() << "argc " << c.argc << ", level \"" << c.text << "\"");
        EXPECT_EQ(bits_of(parse_level(c.argc, argv)), c.bits);
    }
}

TEST(ParseLevel, NotANumberStaysNotANumber) {
    for (const char* text : {"nan", "-nan"}) {
        char program[] = "spectrel", file[] = "in.wav", code[] = "1o";
        std::string level = text;
        char* argv[] = {program, file, code, level.data(), nullptr};
        EXPECT_TRUE(std::isnan(parse_level(4, argv))) << text;
    }
}

TEST(OpenWave, RefusesDirectoriesAndMissingFilesOnly) {
    const std::string directory = testing::TempDir();
    const std::string file = directory + "open_wave_" + std::to_string(getpid());
    std::ofstream(file) << "RIFF";
    struct Case {
        const char* path;
        bool opens;
    } const cases[] = {{file.c_str(), true},
                       {"/dev/null", true},
                       {"/", false},
                       {directory.c_str(), false},
                       {"/nonexistent/in.wav", false}};
    for (const Case& c : cases) {
        FILE* stream = open_wave(c.path);
        EXPECT_EQ(stream != nullptr, c.opens) << c.path;
        if (stream) std::fclose(stream);
    }
    std::remove(file.c_str());
}

// --- Exit messages ----------------------------------------------------------------------

const std::string BANNER = "Spectrel Version 1.1a for DOS/V\n"
                           "                       Copyright (C) 2026 the Spectrel developers\n";
const std::string USAGE = "spectrel wave_file_name [smp [level]]\n"
                          "smp   : 1o  サンプリング周波数 11025 Hz・データ長  8 ビット\n"
                          "smp   : 2o  サンプリング周波数 22050 Hz・データ長  8 ビット\n"
                          "smp   : 4o  サンプリング周波数 44100 Hz・データ長  8 ビット\n"
                          "level : しきい値 (0 < level < 1)\n";

// The project's one version (CMakeLists.txt), which the companions, the manual pages and the
// package show, is the one the banner has always shown.
TEST(ExitWithMessage, BannerShowsTheProjectsVersion) {
    EXPECT_EQ(BANNER.substr(0, BANNER.find('\n') + 1),
              "Spectrel Version " SPECTREL_VERSION " for DOS/V\n");
}

struct ExitCase {
    int16_t number;
    std::string output; // after the banner, in UTF-8: the test runs in the C locale
    int exit_code;
};

TEST(ExitWithMessage, PrintsBannerMessageAndUsageThenExits) {
    const ExitCase cases[] = {
        {1, "パラメータが違います\n" + USAGE, 1},
        {2, "入力用ファイルが開けません\n" + USAGE, 1},
        {3, "メモリが足りません\n", 1},
        {4, "", 0},
        {5, "波形データが見つかりません\n" + USAGE, 1},
        {0, USAGE, 1},
        {-1, USAGE, 1},
        {6, USAGE, 1},
    };
    for (const ExitCase& c : cases) {
        std::string path = testing::TempDir() + "exit_" + std::to_string(getpid()) + "_" +
                           std::to_string(c.number);
        EXPECT_EXIT(
            {
                std::freopen(path.c_str(), "w", stdout);
                ExitWithMessage(c.number);
            },
            testing::ExitedWithCode(c.exit_code), "")
            << "Number " << c.number;
        std::stringstream printed;
        printed << std::ifstream(path).rdbuf();
        EXPECT_EQ(printed.str(), BANNER + c.output) << "Number " << c.number;
        std::remove(path.c_str());
    }
}

// --- Wave reader ------------------------------------------------------------------------

const std::string LENGTH_FIELD = "\x01\x02\x03\x04";

struct Reading {
    bool found;
    std::vector<int16_t> samples;
};

// Runs the search over bytes held in memory, then get_data count times.
Reading read_from(const std::string& bytes, int count) {
    std::string buffer = bytes;
    fp = buffer.empty() ? std::fopen("/dev/null", "rb")
                        : fmemopen(buffer.data(), buffer.size(), "rb");
    Reading reading{find_sample_data(), {}};
    for (int i = 0; i < count && reading.found; ++i) {
        int16_t sample = -999;
        get_data(sample, 8);
        reading.samples.push_back(sample);
    }
    std::fclose(fp);
    fp = nullptr;
    return reading;
}

struct SearchCase {
    const char* lead;
    bool first_tag; // taken at the run under test, or missed there and found behind it
};

TEST(FindSampleData, ResumesBehindTheByteThatBreaksAMatch) {
    // Behind the run under test: a sample marking it (0xC8), then a second tag whose sample
    // (0x10) shows that the search went on.
    const SearchCase cases[] = {
        {"data", true},    {"ddata", false},   {"dddata", true}, {"dxdata", true},
        {"dadata", false}, {"datdata", false}, {"DATA", false},  {"xdatdata", false},
        {"ddadata", true}, {"dat", false},
    };
    for (const SearchCase& c : cases) {
        std::string bytes =
            std::string(c.lead) + LENGTH_FIELD + "\xC8" + "data" + LENGTH_FIELD + "\x10";
        Reading reading = read_from(bytes, 1);
        SCOPED_TRACE(c.lead);
        ASSERT_TRUE(reading.found);
        EXPECT_EQ(reading.samples[0], c.first_tag ? 0xC8 - 128 : 0x10 - 128);
    }
}

TEST(FindSampleData, StopsAtTheEndOfAFileWithoutTheTag) {
    for (const std::string& bytes :
         {std::string(), std::string("RIFF\x24\0\0\0WAVEfmt ", 16), std::string("xxdat"),
          std::string("DATA") + LENGTH_FIELD, std::string(100000, 'd')}) {
        EXPECT_FALSE(read_from(bytes, 0).found) << bytes.size() << " bytes";
    }
}

TEST(FindSampleData, StopsOnAReadError) {
    fp = std::fopen("/", "rb"); // reading a directory fails with EISDIR
    ASSERT_NE(fp, nullptr);
    EXPECT_FALSE(find_sample_data());
    std::fclose(fp);
    fp = nullptr;
}

// A plain 8-bit mono wave header, 44 bytes, without an earlier "data".
std::string wave_header(uint32_t sample_bytes) {
    std::string header = "RIFF....WAVEfmt ";
    const unsigned char format[] = {16, 0, 0,    0,    1, 0, 1, 0, 0x11, 0x2B,
                                    0,  0, 0x11, 0x2B, 0, 0, 1, 0, 8,    0};
    header.append(reinterpret_cast<const char*>(format), sizeof format);
    header += "data";
    for (int shift = 0; shift < 32; shift += 8) header += static_cast<char>(sample_bytes >> shift);
    return header;
}

TEST(ReadSamples, ConvertsBytesAndZeroesTheImaginaryParts) {
    std::string bytes = wave_header(3) + std::string("\x00\x80\xFF", 3) + std::string(8189, 'Z');
    std::string buffer = bytes;
    fp = fmemopen(buffer.data(), buffer.size(), "rb");
    std::vector<float> x(SAMPLE_COUNT), y(SAMPLE_COUNT, NAN);
    ASSERT_TRUE(find_sample_data());
    read_samples(x.data(), y.data(), 8);
    std::fclose(fp);
    fp = nullptr;
    EXPECT_EQ(x[0], -128.0f);
    EXPECT_EQ(x[1], 0.0f);
    EXPECT_EQ(x[2], 127.0f);
    EXPECT_EQ(x[3], 'Z' - 128.0f);
    EXPECT_EQ(x[SAMPLE_COUNT - 1], 'Z' - 128.0f);
    for (int i = 0; i < SAMPLE_COUNT; ++i) ASSERT_EQ(bits_of(y[i]), 0u) << "y[" << i << "]";
}

TEST(ReadSamples, MissingSamplesAreSilence) {
    std::string samples(100, '\xA0');
    for (const std::string& bytes :
         {wave_header(100) + samples, std::string("data\x01\x02", 6), std::string("data", 4)}) {
        std::string buffer = bytes;
        fp = fmemopen(buffer.data(), buffer.size(), "rb");
        std::vector<float> x(SAMPLE_COUNT, NAN), y(SAMPLE_COUNT, NAN);
        ASSERT_TRUE(find_sample_data()) << bytes.size() << " bytes";
        read_samples(x.data(), y.data(), 8);
        std::fclose(fp);
        fp = nullptr;
        int present = bytes.size() > 44 ? 100 : 0;
        for (int i = 0; i < SAMPLE_COUNT; ++i) {
            ASSERT_EQ(x[i], i < present ? 0xA0 - 128.0f : 0.0f) << "x[" << i << "]";
        }
    }
}

TEST(ReadSamples, TakesTheFirstTagEvenInsideAnEarlierChunk) {
    // A comment chunk before the data chunk holds "metadata": its "data" is taken as the tag.
    const std::string comment("LIST\x16\0\0\0INFOICMT\x0A\0\0\0metadata\x81\x82", 30);
    std::string header = wave_header(8192);
    std::string bytes =
        header.substr(0, 36) + comment + header.substr(36) + std::string(8192, '\x90');
    Reading reading = read_from(bytes, 3);
    ASSERT_TRUE(reading.found);
    // Behind "metadata": two bytes and the "da" of "data" skipped, then "ta" and the length.
    EXPECT_EQ(reading.samples, (std::vector<int16_t>{'t' - 128, 'a' - 128, 0x00 - 128}));
}

TEST(ReadSamples, EveryByteArrivesOnceAcrossTheReadBlocks) {
    // Tags and samples at and around the offsets where the reader's blocks end, and deep into
    // a long lead-in.
    for (size_t lead : {0u, 1u, 505u, 506u, 507u, 508u, 509u, 510u, 511u, 512u, 513u, 1533u, 1535u,
                        1536u, 3580u, 200000u}) {
        std::string bytes(lead, 'x');
        if (lead >= 2) bytes[lead - 2] = 'd'; // a partial match broken just before the tag
        bytes += "data" + LENGTH_FIELD;
        for (int i = 0; i < SAMPLE_COUNT + 10; ++i) bytes += static_cast<char>(i * 7 % 251);
        Reading reading = read_from(bytes, SAMPLE_COUNT);
        ASSERT_TRUE(reading.found) << "lead " << lead;
        for (int i = 0; i < SAMPLE_COUNT; ++i) {
            ASSERT_EQ(reading.samples[i], i * 7 % 251 - 128) << "lead " << lead << ", sample " << i;
        }
    }
}

TEST(GetData, ReadsNothingForOtherSampleWidths) {
    std::string buffer = "data" + LENGTH_FIELD + "\x85\x86";
    fp = fmemopen(buffer.data(), buffer.size(), "rb");
    ASSERT_TRUE(find_sample_data());
    int16_t sample = 1234;
    get_data(sample, 16);
    EXPECT_EQ(sample, 1234);
    get_data(sample, 8);
    EXPECT_EQ(sample, 5);
    std::fclose(fp);
    fp = nullptr;
}

TEST(GetData, NeverTakesBytesLeftFromAnotherStream) {
    // A search leaves bytes read ahead: a later search starts afresh even on a stream at the
    // same address, and get_data on another stream reads that stream.
    read_from("data" + LENGTH_FIELD + std::string(5000, '\x90'), 1);
    Reading second = read_from("data" + LENGTH_FIELD + std::string(10, '\x81'), 12);
    ASSERT_TRUE(second.found);
    EXPECT_EQ(second.samples, (std::vector<int16_t>{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0}));

    std::string first_bytes = "data" + LENGTH_FIELD + std::string(5000, '\x90');
    std::string other_bytes = "\x85\x86";
    FILE* first = fmemopen(first_bytes.data(), first_bytes.size(), "rb");
    FILE* other = fmemopen(other_bytes.data(), other_bytes.size(), "rb");
    fp = first;
    ASSERT_TRUE(find_sample_data());
    fp = other;
    int16_t sample = 0;
    get_data(sample, 8);
    EXPECT_EQ(sample, 5);
    std::fclose(first);
    std::fclose(other);
    fp = nullptr;
}

// --- The header before the tag ---------------------------------------------------------

std::string little_endian(uint32_t value, int bytes) {
    std::string text;
    for (int i = 0; i < bytes; ++i) text += static_cast<char>(value >> (8 * i));
    return text;
}

std::string chunk(const std::string& id, const std::string& body) {
    return id + little_endian(body.size(), 4) + body + std::string(body.size() % 2, '\0');
}

std::string riff_wave(const std::string& chunks) {
    return "RIFF" + little_endian(4 + chunks.size(), 4) + "WAVE" + chunks;
}

// The 16 bytes every format chunk begins with.
std::string format_body(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits) {
    uint16_t block = static_cast<uint16_t>(channels * ((bits + 7) / 8));
    return little_endian(tag, 2) + little_endian(channels, 2) + little_endian(rate, 4) +
           little_endian(rate * block, 4) + little_endian(block, 2) + little_endian(bits, 2);
}

// The extensible form: the sub-format's GUID begins with the code of the encoding.
std::string extensible_body(uint16_t sub_format, uint16_t channels, uint32_t rate, uint16_t bits) {
    return format_body(0xFFFE, channels, rate, bits) + little_endian(22, 2) +
           little_endian(bits, 2) + little_endian(0x3F, 4) + little_endian(sub_format, 2) +
           std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
}

TEST(LeadIn, HoldsTheBytesBeforeTheTagAsFarAsItsBound) {
    // Lead-ins ending inside the first read blocks, across their ends, at the bound and far
    // beyond it; no byte of the lead-in can start a tag.
    for (size_t lead : {0u, 36u, 511u, 512u, 513u, 1536u, 4095u, 4096u, 4097u, 200000u}) {
        std::string bytes;
        for (size_t i = 0; i < lead; ++i) bytes += static_cast<char>(i * 13 % 97);
        std::string file = bytes + "data" + LENGTH_FIELD + std::string(9000, 'x');
        fp = fmemopen(file.data(), file.size(), "rb");
        ASSERT_TRUE(find_sample_data());
        size_t size = 1;
        const unsigned char* kept = lead_in(&size);
        ASSERT_EQ(size, std::min<size_t>(lead, 4096)) << "lead " << lead;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(kept), size), bytes.substr(0, size));
        std::fclose(fp);
        fp = nullptr;
    }
}

TEST(LeadIn, IsEmptyWhenNoTagWasFound) {
    std::string file = riff_wave(chunk("fmt ", format_body(1, 2, 44100, 16)));
    fp = fmemopen(file.data(), file.size(), "rb");
    ASSERT_FALSE(find_sample_data());
    size_t size = 1;
    lead_in(&size);
    EXPECT_EQ(size, 0u);
    std::fclose(fp);
    fp = nullptr;
}

struct HeaderCase {
    const char* what;
    std::string bytes;
    bool parsed;
    WaveFormat format;
};

TEST(ParseWaveFormat, ReadsTheFormatChunkWholeWithinTheBytes) {
    const std::string stereo = format_body(1, 2, 44100, 16);
    const HeaderCase cases[] = {
        {"8-bit mono", wave_header(0).substr(0, 36), true, {1, 1, 11025, 8}},
        {"16-bit stereo", riff_wave(chunk("fmt ", stereo)), true, {1, 2, 44100, 16}},
        {"extensible float",
         riff_wave(chunk("fmt ", extensible_body(3, 6, 48000, 32))),
         true,
         {3, 6, 48000, 32}},
        {"behind an odd chunk and its pad byte",
         riff_wave(chunk("JUNK", "abc") + chunk("LIST", std::string(600, 'i')) +
                   chunk("fmt ", stereo)),
         true,
         {1, 2, 44100, 16}},
        {"a format chunk of 18 bytes",
         riff_wave(chunk("fmt ", stereo + std::string(2, '\0'))),
         true,
         {1, 2, 44100, 16}},
        {"truncated format chunk", riff_wave(chunk("fmt ", stereo)).substr(0, 30), false, {}},
        {"format chunk of 14 bytes", riff_wave(chunk("fmt ", stereo.substr(0, 14))), false, {}},
        {"extensible without its extension",
         riff_wave(chunk("fmt ", format_body(0xFFFE, 2, 44100, 16) + std::string(2, '\0'))),
         false,
         {}},
        {"no RIFF", "data" + stereo, false, {}},
        {"RIFF of another form", "RIFF\x24\0\0\0AVI " + chunk("fmt ", stereo), false, {}},
        {"big-endian RIFX", "RIFX" + riff_wave(chunk("fmt ", stereo)).substr(4), false, {}},
        {"header only", riff_wave(""), false, {}},
        {"nothing", "", false, {}},
        {"a chunk larger than the file before it",
         riff_wave("LIST" + little_endian(0xFFFFFFFF, 4) + chunk("fmt ", stereo)),
         false,
         {}},
    };
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.what);
        WaveFormat format = {0xABCD, 0xABCD, 0xABCD, 0xABCD};
        const auto* bytes = reinterpret_cast<const unsigned char*>(c.bytes.data());
        ASSERT_EQ(parse_wave_format(bytes, c.bytes.size(), &format), c.parsed);
        if (!c.parsed) continue;
        EXPECT_EQ(format.format_tag, c.format.format_tag);
        EXPECT_EQ(format.channels, c.format.channels);
        EXPECT_EQ(format.sample_rate, c.format.sample_rate);
        EXPECT_EQ(format.bits_per_sample, c.format.bits_per_sample);
    }
}

struct FormatLineCase {
    WaveFormat format;
    float smp_f;
    const char* stated; // what the line says the file holds; null for no line
};

TEST(DescribeWaveFormat, NamesWhatTheFileHoldsUnlessItIs8BitMonoAtTheCodesRate) {
    const FormatLineCase cases[] = {
        {{1, 1, 11025, 8}, 4.0f, nullptr},
        {{1, 1, 22050, 8}, 2.0f, nullptr},
        {{1, 1, 44100, 8}, 1.0f, nullptr},
        {{1, 1, 22050, 8}, 4.0f, "8-bit mono samples at 22050 Hz"},
        {{1, 2, 44100, 16}, 1.0f, "16-bit stereo samples at 44100 Hz"},
        {{1, 1, 11025, 24}, 4.0f, "24-bit mono samples at 11025 Hz"},
        {{3, 6, 48000, 32}, 1.0f, "32-bit float 6-channel samples at 48000 Hz"},
        {{6, 1, 8000, 8}, 4.0f, "8-bit A-law mono samples at 8000 Hz"},
        {{7, 1, 11025, 8}, 4.0f, "8-bit mu-law mono samples at 11025 Hz"},
        {{0x11, 1, 11025, 4}, 4.0f, "coded (WAVE format 0x0011) mono samples at 11025 Hz"},
    };
    for (const FormatLineCase& c : cases) {
        char text[512] = "untouched";
        bool described = describe_wave_format(c.format, "in.wav", c.smp_f, text, sizeof text);
        SCOPED_TRACE(c.stated ? c.stated : "no line");
        ASSERT_EQ(described, c.stated != nullptr);
        if (!c.stated) {
            EXPECT_STREQ(text, "untouched");
            continue;
        }
        EXPECT_EQ(std::string(text), "spectrel: in.wav holds " + std::string(c.stated) +
                                         "; its bytes are shown as 8-bit mono samples at " +
                                         std::to_string(static_cast<int>(44100 / c.smp_f)) +
                                         " Hz (spectrel-notes reads the file as it is)\n");
    }
}

// --- Amplitude spectrum -----------------------------------------------------------------

struct Spectrum {
    std::vector<float> x = std::vector<float>(SAMPLE_COUNT);
    std::vector<float> y = std::vector<float>(SAMPLE_COUNT);
    std::vector<float> amp = std::vector<float>(BIN_COUNT, NAN);
    float maxamp = NAN;
    void compute() { maxamp = compute_amplitudes(x.data(), y.data(), amp.data()); }
};

TEST(ComputeAmplitudes, SilenceAndAConstantHaveNoMaximum) {
    Spectrum silence;
    silence.compute();
    Spectrum constant;
    constant.x[0] = -37.0f; // the mean of samples all equal to 0x80 - 37
    constant.compute();
    for (int i = 0; i < BIN_COUNT; ++i) {
        ASSERT_EQ(bits_of(silence.amp[i]), 0u) << i;
        ASSERT_EQ(constant.amp[i], i == 0 ? 37.0f : 0.0f) << i;
    }
    EXPECT_EQ(bits_of(silence.maxamp), 0u);
    EXPECT_EQ(bits_of(constant.maxamp), 0u);
}

TEST(ComputeAmplitudes, ATonesMagnitudeStandsInItsBin) {
    // A tone A cos(2 pi m p / 8192 + theta) puts A/2 e^(i theta) in bin m: here A/2 = 25.
    Spectrum tone;
    tone.x[1000] = 15.0f;
    tone.y[1000] = -20.0f;
    tone.x[8192 - 1000] = 15.0f; // the mirror bin, and a value above bin 4095 that is not read
    tone.y[8192 - 1000] = 20.0f;
    tone.x[5000] = 1000.0f;
    tone.compute();
    EXPECT_EQ(tone.amp[1000], 25.0f);
    EXPECT_EQ(tone.maxamp, 25.0f);
    for (int i = 0; i < BIN_COUNT; ++i) ASSERT_EQ(tone.amp[i], i == 1000 ? 25.0f : 0.0f) << i;
}

TEST(ComputeAmplitudes, BinZeroTakesNoPartInTheMaximum) {
    Spectrum offset;
    offset.x[0] = 100.0f;
    offset.x[4095] = 0.25f;
    offset.y[7] = -0.125f;
    offset.compute();
    EXPECT_EQ(offset.amp[0], 100.0f);
    EXPECT_EQ(offset.amp[7], 0.125f);
    EXPECT_EQ(offset.maxamp, 0.25f);
}

TEST(ComputeAmplitudes, RoundsTheSumToExtendedThenToDouble) {
    // The exact sum of squares lies just below a tie of two doubles. Rounded to extended
    // first, it lands on the tie, which goes to the even double above; the root of that lies
    // above a float midpoint and rounds up. A sum in double alone puts the root on the
    // midpoint, whose tie goes down to 0x1.4135dp+6, as hypot and float arithmetic do.
    Spectrum bin;
    bin.x[3] = 0x1.4135dp+6f;
    bin.y[3] = 0x1.958946p-6f;
    bin.compute();
    EXPECT_EQ(bits_of(bin.amp[3]), bits_of(0x1.4135d2p+6f));
    EXPECT_EQ(bits_of(bin.maxamp), bits_of(0x1.4135d2p+6f));
}

} // namespace
