// Decoding recordings made by sox into the block at the analysis rate: formats, the exact path
// at the analysis rate, spectrel's tag reader, --at and --loudest, pipes, and the errors.
#include "audio/decode.h"
#include "core/spectrel.h"
#include "core/spectrum.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr double RATE = 11025;
// A tone on bin 743 at 11025 Hz: its block holds a whole number of periods.
constexpr int TONE_BIN = 743;
constexpr double TONE_HZ = TONE_BIN * RATE / SAMPLE_COUNT;
const std::string PAST_THE_END = "TIME is past the end of the recording";

// The recordings of this test process, removed at its end.
const std::string& sound_dir() {
    static const std::string dir = [] {
        std::string pattern = testing::TempDir() + "decode_XXXXXX";
        if (!mkdtemp(pattern.data())) std::abort();
        return pattern;
    }();
    static const struct Remover {
        ~Remover() { std::filesystem::remove_all(dir); }
    } remover;
    return dir;
}

std::string path_of(const std::string& name) {
    return sound_dir() + "/" + name;
}

// Runs sox with the words before and after the output file's name; returns its path. -R seeds
// sox's dither alike in every run: a damaged copy is then cut at the same bytes each time, where
// a FLAC cut that falls inside a frame is sometimes read as lost sync.
std::string sox(const std::string& name, const std::string& before, const std::string& after) {
    std::string path = path_of(name);
    std::string command = "sox -V1 -R " + before + " '" + path + "' " + after;
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return path;
}

std::string tone_file(const std::string& name, const std::string& format, double seconds = 1.5,
                      const std::string& effects = "") {
    char tone[64];
    std::snprintf(tone, sizeof tone, "synth %g sine %.6f vol 0.5", seconds, TONE_HZ);
    return sox(name, "-n " + format, tone + (" " + effects));
}

// Silence, then the tone from 2 s for tone_seconds, then silence for after_seconds.
std::string late_tone_file(const std::string& name, const std::string& format, double tone_seconds,
                           double after_seconds) {
    char pad[64];
    std::snprintf(pad, sizeof pad, "pad 2 %g", after_seconds);
    return tone_file(name, format, tone_seconds, pad);
}

void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

BlockRequest at(double seconds, double rate = RATE) {
    BlockRequest request;
    request.rate.hz = rate;
    request.at_seconds = seconds;
    return request;
}

BlockRequest loudest() {
    BlockRequest request;
    request.loudest = true;
    return request;
}

AudioBlock read_ok(const std::string& path, const BlockRequest& request) {
    AudioBlock block;
    std::string error;
    EXPECT_TRUE(read_block(path, request, block, error)) << path << ": " << error;
    EXPECT_EQ(block.samples.size(), static_cast<size_t>(SAMPLE_COUNT));
    block.samples.resize(SAMPLE_COUNT);
    return block;
}

// A pipe from cat, the way a shell's pipe or process substitution gives a file.
struct CatPipe {
    FILE* stream;
    explicit CatPipe(const std::string& path)
        : stream(popen(("cat '" + path + "'").c_str(), "r")) {}
    ~CatPipe() { pclose(stream); }
    std::string dev_fd() const { return "/dev/fd/" + std::to_string(fileno(stream)); }
};

enum class Way { file, dev_fd, stdin_pipe, memory };

bool read_by(Way way, const std::string& path, const BlockRequest& request, AudioBlock& block,
             std::string& error) {
    if (way == Way::file) return read_block(path, request, block, error);
    if (way == Way::memory) {
        std::vector<uint8_t> bytes = read_file(path);
        return read_block_from_memory(bytes.data(), bytes.size(), request, block, error);
    }
    CatPipe pipe(path);
    if (way == Way::dev_fd) return read_block(pipe.dev_fd(), request, block, error);
    int saved = dup(STDIN_FILENO);
    dup2(fileno(pipe.stream), STDIN_FILENO);
    bool read = read_block("-", request, block, error);
    dup2(saved, STDIN_FILENO);
    close(saved);
    return read;
}

const char* name_of(Way way) {
    const char* names[] = {"file", "/dev/fd pipe", "standard input pipe", "memory"};
    return names[static_cast<int>(way)];
}

int dominant_bin(const Spectrum& spectrum) {
    return static_cast<int>(std::max_element(spectrum.amp.begin() + 1, spectrum.amp.end()) -
                            spectrum.amp.begin());
}

// The first sample whose size reaches a tenth of the tone's (64 on spectrel's scale).
int onset(const std::vector<float>& samples) {
    auto loud =
        std::find_if(samples.begin(), samples.end(), [](float s) { return std::fabs(s) >= 6.4f; });
    return static_cast<int>(loud - samples.begin());
}

// --- Formats ---------------------------------------------------------------------------

struct FormatCase {
    const char* name;
    const char* format; // sox's output options
    double source_rate;
    double rate;      // the analysis rate; 0 for native
    double amplitude; // of the tone's bin: half the samples' peak, 64
    double tolerance; // relative
};

TEST(DecodeFormats, ToneLandsOnItsBinAtTheAnalysisRate) {
    const FormatCase cases[] = {
        {"u8.wav", "-r 11025 -c 1 -b 8 -e unsigned", 11025, RATE, 32, 0.02},
        {"s16.wav", "-r 44100 -c 1 -b 16", 44100, RATE, 32, 0.01},
        {"s24.wav", "-r 48000 -c 1 -b 24", 48000, RATE, 32, 0.01},
        {"f32.wav", "-r 44100 -c 1 -b 32 -e floating-point", 44100, RATE, 32, 0.01},
        {"8k.wav", "-r 8000 -c 1 -b 16", 8000, RATE, 32, 0.01},
        {"stereo.flac", "-r 44100 -c 2 -b 16", 44100, RATE, 32, 0.01},
        {"s16.aiff", "-r 22050 -c 1 -b 16", 22050, RATE, 32, 0.01},
        {"s16.au", "-r 48000 -c 2 -b 16", 48000, RATE, 32, 0.01},
        {"s16.caf", "-r 44100 -c 1 -b 16", 44100, RATE, 32, 0.01},
        {"vorbis.ogg", "-r 44100 -c 2", 44100, RATE, 32, 0.1},
        {"layer3.mp3", "-r 44100 -c 2", 44100, RATE, 32, 0.1},
        {"opus.opus", "by opusenc", 48000, RATE, 32, 0.1},
        {"at_44100.flac", "-r 48000 -c 1 -b 16", 48000, 44100, 32, 0.01},
        {"native.flac", "-r 48000 -c 1 -b 24", 48000, 0, 32, 0.05},
    };
    std::string opus = path_of("opus.opus");
    std::string opus_wave = tone_file("for_opus.wav", "-r 48000 -c 2 -b 16");
    ASSERT_EQ(std::system(("opusenc --quiet '" + opus_wave + "' '" + opus + "'").c_str()), 0);
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.name);
        BlockRequest request = at(0.5, c.rate);
        request.rate.native = c.rate == 0;
        bool opus_case = std::string(c.name) == "opus.opus";
        AudioBlock block = read_ok(opus_case ? opus : tone_file(c.name, c.format), request);
        double rate = c.rate == 0 ? c.source_rate : c.rate;
        EXPECT_EQ(block.reader, "sndfile");
        EXPECT_EQ(block.rate_hz, rate);
        EXPECT_EQ(block.source_rate_hz, c.source_rate);
        EXPECT_NEAR(block.duration_seconds, 1.5, 0.05);
        EXPECT_EQ(block.start_seconds, std::llround(0.5 * rate) / rate);
        Spectrum spectrum = compute_spectrum(block.samples, block.rate_hz);
        double bin = TONE_HZ * SAMPLE_COUNT / rate;
        EXPECT_EQ(dominant_bin(spectrum), std::lround(bin));
        // Off a bin, the rectangular window's scalloping: sin(pi d) / (pi d) for d bins off.
        double off = std::fabs(bin - std::lround(bin)) * M_PI;
        double amplitude = c.amplitude * (off > 0 ? std::sin(off) / off : 1);
        EXPECT_NEAR(spectrum.maxamp, amplitude, amplitude * c.tolerance);
    }
}

TEST(DecodeFormats, ChannelsAreMixedToTheirMean) {
    // The tone in the left channel alone: half its size in the mean.
    AudioBlock block =
        read_ok(tone_file("left.wav", "-r 44100 -c 2 -b 16", 1.5, "remix 1 0"), at(0));
    Spectrum spectrum = compute_spectrum(block.samples, block.rate_hz);
    EXPECT_EQ(dominant_bin(spectrum), TONE_BIN);
    EXPECT_NEAR(spectrum.maxamp, 16, 0.16);
}

// --- Exact samples at the analysis rate ----------------------------------------------------

// Raw samples covering every byte value (and, for 16 bits, both extremes), as sox's input.
std::vector<uint8_t> every_value(size_t count, int bytes_per_sample) {
    std::vector<uint8_t> raw(count * bytes_per_sample);
    for (size_t i = 0; i < raw.size(); ++i)
        raw[i] = static_cast<uint8_t>((i * 167 + i / 256) % 256);
    return raw;
}

TEST(DecodeExact, EightBitsAtTheAnalysisRateAreTheCoreReadersSamples) {
    std::string raw = path_of("u8.raw");
    write_bytes(raw, every_value(12000, 1));
    std::string wav =
        sox("u8_exact.wav", "-t raw -r 11025 -c 1 -b 8 -e unsigned '" + raw + "'", "");
    AudioBlock block = read_ok(wav, at(0));

    std::vector<float> x(SAMPLE_COUNT), y(SAMPLE_COUNT);
    fp = open_wave(wav.c_str());
    ASSERT_TRUE(fp && find_sample_data());
    read_samples(x.data(), y.data(), 8);
    std::fclose(fp);
    fp = nullptr;
    EXPECT_EQ(std::memcmp(block.samples.data(), x.data(), SAMPLE_COUNT * sizeof(float)), 0);
    EXPECT_EQ(*std::min_element(x.begin(), x.end()), -128.0f);
    EXPECT_EQ(*std::max_element(x.begin(), x.end()), 127.0f);
}

TEST(DecodeExact, SixteenBitsAtTheAnalysisRateAreTheSamplesOver256) {
    std::vector<uint8_t> bytes = every_value(12000, 2);
    bytes[0] = 0x00, bytes[1] = 0x80; // -32768
    bytes[2] = 0xFF, bytes[3] = 0x7F; // 32767
    std::string raw = path_of("s16.raw");
    write_bytes(raw, bytes);
    std::string wav =
        sox("s16_exact.wav", "-t raw -r 11025 -c 1 -b 16 -e signed -L '" + raw + "'", "");
    AudioBlock block = read_ok(wav, at(0));
    for (int i = 0; i < SAMPLE_COUNT; ++i) {
        int16_t value = static_cast<int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
        ASSERT_EQ(block.samples[i], value / 256.0f) << "sample " << i;
    }
}

// --- spectrel's tag reader ------------------------------------------------------------------

TEST(DecodeTag, ANonAudioFileWithTheTagIsReadAsSpectrelReadsIt) {
    // A lead-in libsndfile does not know, the tag, four length bytes, then the samples.
    std::vector<uint8_t> bytes = {'n', 'o', 't', ' ', 'a', 'u', 'd', 'i', 'o', ' ', 'd', 'd',
                                  'a', 't', 'a', 'd', 'a', 't', 'a', 1,   2,   3,   4};
    std::vector<uint8_t> samples = every_value(20000, 1);
    bytes.insert(bytes.end(), samples.begin(), samples.end());
    std::string path = path_of("tagged.bin");
    write_bytes(path, bytes);

    std::vector<float> x(SAMPLE_COUNT), y(SAMPLE_COUNT);
    fp = open_wave(path.c_str());
    ASSERT_TRUE(fp && find_sample_data());
    read_samples(x.data(), y.data(), 8);
    std::fclose(fp);
    fp = nullptr;
    for (Way way : {Way::file, Way::dev_fd, Way::stdin_pipe, Way::memory}) {
        SCOPED_TRACE(name_of(way));
        AudioBlock block;
        std::string error;
        BlockRequest native = at(0);
        native.rate.native = true;
        ASSERT_TRUE(read_by(way, path, native, block, error)) << error;
        EXPECT_EQ(block.reader, "tag");
        EXPECT_EQ(block.rate_hz, 11025);
        EXPECT_EQ(std::memcmp(block.samples.data(), x.data(), SAMPLE_COUNT * sizeof(float)), 0);

        // Further on, and taken as being at another analysis rate.
        ASSERT_TRUE(read_by(way, path, at(0.5, 22050), block, error)) << error;
        EXPECT_EQ(block.rate_hz, 22050);
        for (int i = 0; i < SAMPLE_COUNT; ++i) {
            ASSERT_EQ(block.samples[i], samples[11025 + i] - 128) << "sample " << i;
        }
        EXPECT_FALSE(read_by(way, path, at(1, 22050), block, error));
        EXPECT_EQ(error, PAST_THE_END);
    }
}

// spectrel's own reading of fp goes on untouched while blocks of tag-only files are read: each
// tag reader has a stream and a read-ahead of its own.
TEST(DecodeTag, ReadingATagBlockLeavesTheReadingOfFpAlone) {
    std::vector<uint8_t> first = {'d', 'a', 't', 'a', 0, 0, 0, 0};
    std::vector<uint8_t> first_samples = every_value(20000, 1);
    first.insert(first.end(), first_samples.begin(), first_samples.end());
    std::string first_path = path_of("fp_tagged.bin");
    write_bytes(first_path, first);
    std::vector<uint8_t> second(first.begin(), first.begin() + 8);
    second.insert(second.end(), 20000, 0x90);
    std::string second_path = path_of("other_tagged.bin");
    write_bytes(second_path, second);

    fp = open_wave(first_path.c_str());
    ASSERT_TRUE(fp && find_sample_data());
    int16_t sample = 0;
    for (int i = 0; i < 100; ++i) get_data(sample, 8);
    AudioBlock block;
    std::string error;
    ASSERT_TRUE(read_block(second_path, at(0), block, error)) << error;
    EXPECT_EQ(block.reader, "tag");
    EXPECT_EQ(block.samples[0], 0x90 - 128);
    for (int i = 100; i < 200; ++i) {
        get_data(sample, 8);
        ASSERT_EQ(sample, first_samples[i] - 128) << "sample " << i;
    }
    std::fclose(fp);
    fp = nullptr;
}

// --- --at and --loudest ------------------------------------------------------------------------

TEST(DecodeTime, AToneStartingAtTwoSecondsIsFoundThere) {
    // The onset's threshold is reached 0.016 ms after the tone starts: within a sample.
    const char* formats[] = {"-r 11025 -c 1 -b 8 -e unsigned", "-r 44100 -c 2 -b 16",
                             "-r 48000 -c 1 -b 24"};
    int n = 0;
    for (const char* format : formats) {
        SCOPED_TRACE(format);
        std::string path = late_tone_file("late" + std::to_string(n++) + ".flac", format, 1, 2);
        AudioBlock block = read_ok(path, at(1.9));
        EXPECT_NEAR(onset(block.samples), 0.1 * RATE, 2);
        EXPECT_EQ(block.start_seconds, std::llround(1.9 * RATE) / RATE);

        Spectrum spectrum = compute_spectrum(read_ok(path, at(2)).samples, RATE);
        EXPECT_EQ(dominant_bin(spectrum), TONE_BIN);
        EXPECT_NEAR(spectrum.maxamp, 32, 0.7);

        // A file is sought to shortly before the block; a pipe is read from its start.
        AudioBlock streamed;
        std::string error;
        ASSERT_TRUE(read_by(Way::dev_fd, path, at(1.9), streamed, error)) << error;
        for (int i = 0; i < SAMPLE_COUNT; ++i) {
            ASSERT_NEAR(streamed.samples[i], block.samples[i], 1e-3) << "sample " << i;
        }
    }
}

TEST(DecodeTime, ABlockRunningPastTheEndIsPaddedWithSilence) {
    // 3 s of which the last one is the tone: 33075 samples at 11025 Hz.
    std::string path = late_tone_file("ends_loud.wav", "-r 44100 -c 1 -b 16", 1, 0);
    for (Way way : {Way::file, Way::dev_fd}) {
        SCOPED_TRACE(name_of(way));
        AudioBlock block;
        std::string error;
        ASSERT_TRUE(read_by(way, path, at(2.9), block, error)) << error;
        const int left = 33075 - std::llround(2.9 * RATE);
        EXPECT_GT(std::fabs(block.samples[left - 3]) + std::fabs(block.samples[left - 2]), 1);
        EXPECT_TRUE(std::all_of(block.samples.begin() + left, block.samples.end(),
                                [](float s) { return s == 0; }));
        for (double past : {3.0, 3.5, 100.0}) {
            EXPECT_FALSE(read_by(way, path, at(past), block, error)) << past;
            EXPECT_EQ(error, PAST_THE_END);
        }
    }
}

TEST(DecodeLoudest, TheBlockWithTheMostEnergyOnTheStepGrid) {
    // Silence, 1 s of the tone from 2 s, silence: the loudest block lies within the tone.
    std::string path = late_tone_file("loudest.flac", "-r 44100 -c 2 -b 16", 1, 2);
    for (Way way : {Way::file, Way::stdin_pipe}) {
        SCOPED_TRACE(name_of(way));
        AudioBlock block;
        std::string error;
        ASSERT_TRUE(read_by(way, path, loudest(), block, error)) << error;
        int64_t start = std::llround(block.start_seconds * RATE);
        EXPECT_EQ(start % 1024, 0) << start;
        EXPECT_GE(start, 2 * RATE - 1);
        EXPECT_LE(start + SAMPLE_COUNT, 3 * RATE + 1);
        Spectrum spectrum = compute_spectrum(block.samples, block.rate_hz);
        EXPECT_EQ(dominant_bin(spectrum), TONE_BIN);
    }
    // A quiet tone first, a loud one later; and a recording shorter than a block.
    AudioBlock block = read_ok(sox("quiet_loud.wav", "-n -r 22050 -c 1 -b 16",
                                   "synth 1 sine 300 vol 0.2 pad 0.5 0 : synth 1 sine 300 pad 1 1"),
                               loudest());
    EXPECT_GT(block.start_seconds, 2.4);
    EXPECT_LT(block.start_seconds, 3.5 - SAMPLE_COUNT / RATE);
    block = read_ok(tone_file("short.wav", "-r 11025 -c 1 -b 16", 0.3), loudest());
    EXPECT_EQ(block.start_seconds, 0);
    EXPECT_NE(block.samples[3306], 0);
    EXPECT_TRUE(std::all_of(block.samples.begin() + 3308, block.samples.end(),
                            [](float s) { return s == 0; }));
}

// --- Streams ---------------------------------------------------------------------------------

TEST(DecodeStreams, APipeGivesWhatTheFileGives) {
    // FLAC, WAV and CAF from a pipe as libsndfile reads them from the front; a bare MP3
    // stream only from a spooled copy.
    const char* names[] = {"pipe.flac", "pipe.wav", "pipe.caf", "pipe.ogg", "pipe.mp3"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        std::string path = late_tone_file(name, "-r 44100 -c 2", 1, 1);
        // From the start, as a stream is read, unless a seek into the memory starts the
        // resampler shortly before the block: then equal but for the last bits.
        for (const BlockRequest& request : {at(0), loudest(), at(2.5)}) {
            AudioBlock from_file;
            std::string error;
            ASSERT_TRUE(read_by(Way::memory, path, request, from_file, error)) << error;
            for (Way way : {Way::dev_fd, Way::stdin_pipe}) {
                SCOPED_TRACE(name_of(way));
                AudioBlock block;
                ASSERT_TRUE(read_by(way, path, request, block, error)) << error;
                EXPECT_EQ(block.start_seconds, from_file.start_seconds);
                EXPECT_EQ(block.source_rate_hz, 44100);
                EXPECT_EQ(block.duration_seconds, 0); // unknown for a stream
                if (request.at_seconds == 0) {
                    EXPECT_EQ(block.samples, from_file.samples);
                    continue;
                }
                for (int i = 0; i < SAMPLE_COUNT; ++i) {
                    ASSERT_NEAR(block.samples[i], from_file.samples[i], 1e-3) << "sample " << i;
                }
            }
        }
    }
}

// --- Errors ---------------------------------------------------------------------------------

TEST(DecodeErrors, TheReasonWithoutTheFileName) {
    std::string tone = tone_file("err_tone.wav", "-r 11025 -c 1 -b 16", 1);
    std::string text = path_of("notes.txt");
    write_bytes(text, {'j', 'u', 's', 't', ' ', 't', 'e', 'x', 't', '\n'});
    std::string locked = path_of("locked.wav");
    std::filesystem::copy_file(tone, locked);
    chmod(locked.c_str(), 0);
    std::string noise =
        sox("err_noise.flac", "-n -r 44100 -c 2 -b 16", "synth 10 whitenoise vol 0.5");
    std::vector<uint8_t> bytes = read_file(noise);
    std::fill(bytes.begin() + bytes.size() / 2, bytes.begin() + bytes.size() / 2 + 20000, 0xFF);
    std::string damaged = path_of("damaged.flac");
    write_bytes(damaged, bytes);

    struct ErrorCase {
        const char* what;
        std::string path;
        BlockRequest request;
        Way way;
        std::string reason;
    };
    const ErrorCase cases[] = {
        {"missing", path_of("missing.wav"), at(0), Way::file, "No such file or directory"},
        {"a directory", sound_dir(), at(0), Way::file, "Is a directory"},
        {"unreadable", locked, at(0), Way::file, "Permission denied"},
        {"not audio, no tag", text, at(0), Way::file, "Format not recognised."},
        {"not audio from a pipe", text, at(0), Way::dev_fd, "Format not recognised."},
        {"at the end", tone, at(1), Way::file, PAST_THE_END},
        {"past the end of a stream", tone, at(7), Way::stdin_pipe, PAST_THE_END},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.reason == "Permission denied" && geteuid() == 0) continue; // root reads it
        AudioBlock block;
        std::string error;
        EXPECT_FALSE(read_by(c.way, c.path, c.request, block, error));
        EXPECT_EQ(error, c.reason);
    }
    // Where the damage is not reached, the block is read, and nothing is said of it.
    AudioBlock block;
    std::string error;
    EXPECT_TRUE(read_block(damaged, at(1), block, error)) << error;
    EXPECT_FALSE(block.damaged);
}

// --- Damage ---------------------------------------------------------------------------------

std::string cut_copy(const std::string& path, const std::string& name, size_t bytes) {
    std::vector<uint8_t> whole = read_file(path);
    whole.resize(std::min(bytes, whole.size()));
    write_bytes(path_of(name), whole);
    return path_of(name);
}

// One rule whichever way the bytes come: the samples up to the damage are read and the rest
// is silence, or, where no sample comes before it, the recording fails with the reason.
TEST(DecodeDamage, TheSameAnswerFromAFileAPipeAndMemory) {
    std::string flac = tone_file("dmg.flac", "-r 44100 -c 1 -b 16", 2);
    std::string wave = tone_file("dmg.wav", "-r 44100 -c 1 -b 16", 2);
    std::vector<uint8_t> bytes = read_file(flac);
    std::fill(bytes.begin() + bytes.size() / 2, bytes.begin() + bytes.size() / 2 + 3000, 0xFF);
    std::string midway = path_of("dmg_midway.flac");
    write_bytes(midway, bytes);
    const size_t flac_bytes = read_file(flac).size(), wave_bytes = read_file(wave).size();
    std::string empty = path_of("dmg_empty.wav");
    write_bytes(empty, {'R', 'I', 'F', 'F', 36, 0, 0,   0,   'W', 'A',  'V',  'E', 'f', 'm',  't',
                        ' ', 16,  0,   0,   0,  1, 0,   1,   0,   0x44, 0xAC, 0,   0,   0x88, 0x58,
                        1,   0,   2,   0,   16, 0, 'd', 'a', 't', 'a',  0,    0,   0,   0});

    struct DamageCase {
        const char* what;
        std::string path;
        BlockRequest request;
        std::string damage; // the decoder's reason, or "" for samples short of the header's
        double promised;    // the header's length, 0 for none
        std::string failure;
    };
    const DamageCase cases[] = {
        {"FLAC damaged midway", midway, loudest(), "Error : flac decoder lost sync.", 2, ""},
        {"FLAC cut to a quarter", cut_copy(flac, "dmg_q.flac", flac_bytes / 4), loudest(), "", 2,
         ""},
        {"FLAC cut inside a frame", cut_copy(flac, "dmg_f.flac", flac_bytes / 10), at(0), "", 2,
         ""},
        {"WAV cut to a quarter", cut_copy(wave, "dmg_q.wav", wave_bytes / 4), at(0.4), "", 2, ""},
        {"FLAC cut before its first frame", cut_copy(flac, "dmg_0.flac", 400), loudest(), "", 0,
         "the recording is cut short before its first sample"},
        {"WAV of no samples", empty, at(0), "", 0, "the recording has no samples"},
        {"tag and nothing after it", cut_copy(wave, "dmg_tag.bin", 0), loudest(), "", 0,
         "the recording has no samples"},
    };
    write_bytes(path_of("dmg_tag.bin"), {'x', 'd', 'a', 't', 'a', 0, 0, 0, 0});
    for (const DamageCase& c : cases) {
        SCOPED_TRACE(c.what);
        AudioBlock expected;
        std::string expected_error;
        bool read = read_by(Way::file, c.path, c.request, expected, expected_error);
        EXPECT_EQ(read, c.failure.empty());
        EXPECT_EQ(expected_error, c.failure);
        if (read) {
            EXPECT_TRUE(expected.damaged);
            EXPECT_EQ(expected.damage, c.damage);
            EXPECT_EQ(expected.promised_seconds, c.promised);
            EXPECT_GT(expected.damage_seconds, 0);
            EXPECT_LT(expected.damage_seconds, c.promised);
        }
        for (Way way : {Way::dev_fd, Way::stdin_pipe, Way::memory}) {
            SCOPED_TRACE(name_of(way));
            AudioBlock block;
            std::string error;
            EXPECT_EQ(read_by(way, c.path, c.request, block, error), read);
            EXPECT_EQ(error, expected_error);
            EXPECT_EQ(block.damaged, expected.damaged);
            EXPECT_EQ(block.damage, expected.damage);
            EXPECT_EQ(block.damage_seconds, expected.damage_seconds);
            // A file is sought to shortly before an --at block: equal but for the last bits.
            ASSERT_EQ(block.samples.size(), expected.samples.size());
            for (size_t i = 0; i < block.samples.size(); ++i) {
                ASSERT_NEAR(block.samples[i], expected.samples[i], 1e-3) << "sample " << i;
            }
        }
    }
}

TEST(DecodeDamage, TimePastTheEndOfWhatACutFileHoldsGivesItsLength) {
    std::string flac = tone_file("len.flac", "-r 44100 -c 1 -b 16", 2);
    std::string cut = cut_copy(flac, "len_cut.flac", read_file(flac).size() / 4);
    for (Way way : {Way::file, Way::stdin_pipe}) {
        SCOPED_TRACE(name_of(way));
        AudioBlock block;
        std::string error;
        EXPECT_FALSE(read_by(way, cut, at(1.5), block, error));
        EXPECT_EQ(error, PAST_THE_END);
        EXPECT_GT(block.duration_seconds, 0.3);
        EXPECT_LT(block.duration_seconds, 0.7);
    }
}

} // namespace
