// The PNG writer: the file decoded by libpng is the framebuffer, index for index, in the
// layer's palette; for an 8-bit file it is spectrel's own picture; failures name the reason.
// plot keeps its drawing state for the whole process, so every picture is drawn in a child.
#include "output/png.h"

#include "core/spectrel.h"
#include "core/spectrum.h"
#include "graphics_test_support.h"
#include "platform/graphics/graphics.h"

#include "core/FFT.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

// The last of the sixteen colour indices. Counting its pixels in a compared picture shows that
// bars were drawn, since two blank pictures would match as well.
constexpr uint8_t WHITE_BAR = 15;

struct DecodedPng {
    png_uint_32 width = 0, height = 0;
    int bit_depth = 0, color_type = 0, interlace = 0;
    std::vector<Rgb> palette;
    Picture pixels; // one colour index per pixel
};

// Owns libpng's two structs and destroys them however the decoding ends. It lives in decode,
// outside read_into, so a jump back into read_into does not pass over its destructor. png is
// declared before info because info's initialiser uses it.
struct PngReader {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    ~PngReader() { png_destroy_read_struct(&png, &info, nullptr); }
};

// Reads the PNG at the stream's position with libpng's own reader; false if libpng fails.
bool read_into(png_structp png, png_infop info, FILE* in, DecodedPng& decoded) {
    // setjmp returns 0 when first called. A libpng error in a later call jumps back here with a
    // nonzero value, which ends the function with false.
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, in);
    png_read_info(png, info);
    png_get_IHDR(png, info, &decoded.width, &decoded.height, &decoded.bit_depth,
                 &decoded.color_type, &decoded.interlace, nullptr, nullptr);
    // libpng sets this to the palette it keeps in info, so the entries are copied out and the
    // pointer is not freed here.
    png_colorp colours = nullptr;
    int count = 0;
    if (png_get_PLTE(png, info, &colours, &count))
        for (int i = 0; i < count; ++i)
            decoded.palette.push_back({colours[i].red, colours[i].green, colours[i].blue});
    // Spreads packed pixels to one byte each without scaling, so a 4-bit file yields indices 0 to
    // 15. It has to come before png_read_update_info, which applies it to the row size. bit_depth
    // was taken earlier and still tells the file's own depth.
    png_set_packing(png);
    png_read_update_info(png, info);
    // The rows below have room for exactly width bytes each. An RGB file of 640 columns would need
    // 1920 bytes a row and is refused here, before libpng could write past the buffer.
    if (png_get_rowbytes(png, info) != decoded.width || decoded.height != SCREEN_HEIGHT)
        return false;
    // The fill value lies outside the sixteen indices, so a pixel that was not decoded cannot pass
    // for a drawn one.
    decoded.pixels.assign(decoded.width * decoded.height, 0xFF);
    std::vector<png_bytep> rows(decoded.height);
    for (png_uint_32 y = 0; y < decoded.height; ++y)
        rows[y] = decoded.pixels.data() + y * decoded.width;
    png_read_image(png, rows.data());
    // Reads on to the IEND chunk, so a file that breaks off after its pixels counts as unreadable
    // too.
    png_read_end(png, nullptr);
    return true;
}

// A failure is recorded without ending the test, and whatever was decoded until then is returned
// for the caller's own checks.
DecodedPng decode(FILE* in) {
    PngReader reader;
    DecodedPng decoded;
    EXPECT_TRUE(read_into(reader.png, reader.info, in, decoded)) << "libpng cannot read it";
    return decoded;
}

DecodedPng decode_file(const std::string& path) {
    std::unique_ptr<FILE, int (*)(FILE*)> in(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!in) {
        ADD_FAILURE() << "cannot open " << path;
        return {};
    }
    return decode(in.get());
}

// The process id keeps test programs that run at the same time apart: process 4321 without TMPDIR
// gets /tmp/spectrel_test_png_4321_chord.wav for "chord.wav". A forked child has another id, so
// the tests build their paths before forking.
std::string temporary_path(const std::string& name) {
    const char* directory = std::getenv("TMPDIR");
    return std::string(directory ? directory : "/tmp") + "/spectrel_test_png_" +
           std::to_string(getpid()) + "_" + name;
}

// 8-bit unsigned samples of a chord at 11025 Hz: A3, C#5 and E6, loud to soft.
std::vector<uint8_t> chord_bytes(size_t count) {
    std::vector<uint8_t> bytes(count);
    // Frequency in Hz and amplitude. The amplitudes add up to 115, so the values stay between 13
    // and 243 around the middle of 128 and always fit a byte.
    const double tones[][2] = {{220.0, 60}, {554.37, 35}, {1318.5, 20}};
    for (size_t i = 0; i < count; ++i) {
        double value = 128;
        for (const auto& tone : tones) value += tone[1] * std::sin(2 * M_PI * tone[0] * i / 11025);
        bytes[i] = static_cast<uint8_t>(std::lround(value));
    }
    return bytes;
}

// Turns unsigned bytes into signed samples, 128 to 0 and 255 to 127. The result always has
// SAMPLE_COUNT entries: a shorter input is followed by zeros, a longer one is cut.
std::vector<float> samples_of(const std::vector<uint8_t>& bytes) {
    std::vector<float> samples(SAMPLE_COUNT, 0.0f);
    for (size_t i = 0; i < bytes.size() && i < samples.size(); ++i) samples[i] = bytes[i] - 128;
    return samples;
}

// The chord's spectrum, and lines of every colour index in the first and last rows.
Picture chord_picture() {
    return picture_in_child([] {
        draw_spectrum(compute_spectrum(samples_of(chord_bytes(SAMPLE_COUNT)), 11025), 0.1f);
        for (int16_t colour = 0; colour < 16; ++colour) {
            setcolor(colour);
            // Three pixels per colour: colour 1 covers columns 3 to 5 and colour 15 columns 45 to
            // 47. Each colour thus falls on even and odd columns, the two halves of a byte that
            // holds two pixels.
            line(colour * 3, 0, colour * 3 + 2, 0);
            line(SCREEN_WIDTH - 1 - colour, SCREEN_HEIGHT - 1, SCREEN_WIDTH - 1 - colour, 470);
        }
    });
}

TEST(WritePng, IsTheFramebufferAs4BitIndexedInTheLayersPalette) {
    Picture picture = chord_picture();
    ASSERT_FALSE(picture.empty());
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::tmpfile(), std::fclose);
    ASSERT_TRUE(file);
    std::string error;
    ASSERT_TRUE(write_png(file.get(), picture.data(), error)) << error;
    // Writing leaves the stream at the end of the picture, while decode starts at the current
    // position.
    std::rewind(file.get());
    // Decoding stops just after the IEND chunk, so the position checked at the end of the test is
    // the length of the picture.
    DecodedPng png = decode(file.get());

    EXPECT_EQ(png.width, 640u);
    EXPECT_EQ(png.height, 480u);
    EXPECT_EQ(png.bit_depth, 4);
    EXPECT_EQ(png.color_type, PNG_COLOR_TYPE_PALETTE);
    EXPECT_EQ(png.interlace, PNG_INTERLACE_NONE);
    ASSERT_EQ(png.palette.size(), 16u);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(png.palette[i].r, graphics_palette[i].r) << "entry " << i;
        EXPECT_EQ(png.palette[i].g, graphics_palette[i].g) << "entry " << i;
        EXPECT_EQ(png.palette[i].b, graphics_palette[i].b) << "entry " << i;
    }
    EXPECT_TRUE(same_picture(picture, png.pixels));
    // A 4-bit picture of lines and text compresses far below its 153,600 bytes of pixels.
    EXPECT_LT(std::ftell(file.get()), 20000);
}

// Writes a header of 44 bytes for 8-bit mono PCM, then the samples. The rate in it is 11025 for
// every case; the scale of spectrel's picture comes from the smp_f given to spectrels_picture.
void write_wave(const std::string& path, const std::vector<uint8_t>& bytes) {
    // Four bytes, lowest first, as RIFF stores numbers: 11025 is 0x2B11 and becomes 11 2B 00 00.
    auto u32 = [](uint32_t v) {
        return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    };
    // The RIFF size counts what follows its own field, 36 more header bytes and the samples. The
    // two literals with zero bytes are given their length, as a plain C string would end at the
    // first zero.
    std::string header = "RIFF" + u32(36 + bytes.size()) + "WAVEfmt " + u32(16) +
                         std::string("\x01\x00\x01\x00", 4) + u32(11025) + u32(11025) +
                         std::string("\x01\x00\x08\x00", 4) + "data" + u32(bytes.size());
    std::ofstream out(path, std::ios::binary);
    out << header;
    out.write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// spectrel's run on the file: the tag search, the reader, the transform, amplitudes and plot.
Picture spectrels_picture(const std::string& path, float smp_f, float level) {
    return picture_in_child([&] {
        static float x[SAMPLE_COUNT], y[SAMPLE_COUNT], amp[BIN_COUNT];
        fp = open_wave(path.c_str());
        if (!fp || !find_sample_data()) _exit(4);
        read_samples(x, y, 8);
        if (fft(SAMPLE_COUNT, x, y) != 0) _exit(5);
        // plot takes the largest amplitude with every bin, so all amplitudes have to be computed
        // before the first bar is drawn.
        float maxamp = compute_amplitudes(x, y, amp);
        for (int16_t i = 0; i < BIN_COUNT; ++i) plot(amp[i], maxamp, i, level, smp_f);
    });
}

// Both pictures are drawn in children of a process that never plots, so each starts as the
// first picture of a run.
TEST(WritePng, OfAn8BitFileIsSpectrelsPictureOfIt) {
    // In each case the rate times smp_f is 44100, for example 22050 times 2. The third case has
    // 3000 samples more than one transform takes, and these must not change the picture.
    const struct {
        size_t samples;
        double rate_hz; // the analysis rate of the samples, as spectrel's code takes them
        float smp_f, level;
    } cases[] = {
        {SAMPLE_COUNT, 11025, 4, 0.8f},
        {SAMPLE_COUNT, 22050, 2, 0.1f},
        {SAMPLE_COUNT + 3000, 44100, 1, 0.3f},
        {5000, 11025, 4, 0.1f}, // padded with silence
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.samples) + " samples at " + std::to_string(c.rate_hz));
        std::vector<uint8_t> bytes = chord_bytes(c.samples);
        std::string wave = temporary_path("chord.wav"), png = temporary_path("chord.png");
        write_wave(wave, bytes);
        ASSERT_EQ(smp_f_for_rate(c.rate_hz), c.smp_f);

        // The framebuffer exists in the child alone, so the child writes the file itself and the
        // parent reads it from disk afterwards.
        Picture drawn = picture_in_child([&] {
            draw_spectrum(compute_spectrum(samples_of(bytes), c.rate_hz), c.level);
            std::string error;
            if (!write_png_file(png, graphics_framebuffer(), error)) _exit(6);
        });
        Picture spectrels = spectrels_picture(wave, c.smp_f, c.level);
        Picture decoded = decode_file(png).pixels;
        // If only this comparison fails, the drawing differs from spectrel's. If the next one
        // fails, the file does not hold what was drawn.
        EXPECT_TRUE(same_picture(spectrels, decoded));
        EXPECT_TRUE(same_picture(drawn, decoded));
        EXPECT_NE(std::count(spectrels.begin(), spectrels.end(), WHITE_BAR), 0);
        std::remove(wave.c_str());
        std::remove(png.c_str());
    }
}

TEST(WritePngFile, ReplacesAFileAndWritesStandardOutputForDash) {
    Picture picture = chord_picture();
    ASSERT_FALSE(picture.empty());
    std::string path = temporary_path("replaced.png"), error;
    // The old file is longer than the picture. The decoder stops at IEND and would not notice a
    // leftover tail, so the size is checked as well.
    std::ofstream(path) << std::string(100000, 'x');
    ASSERT_TRUE(write_png_file(path, picture.data(), error)) << error;
    EXPECT_TRUE(same_picture(picture, decode_file(path).pixels));
    struct stat replaced;
    ASSERT_EQ(stat(path.c_str(), &replaced), 0);
    EXPECT_LT(replaced.st_size, 20000) << "the old content is gone";

    std::string piped = temporary_path("stdout.png");
    pid_t child = fork();
    if (child == 0) {
        if (!std::freopen(piped.c_str(), "wb", stdout)) _exit(3);
        std::string child_error;
        // _exit does not flush stdio's buffers, so the file is complete only if write_png_file has
        // flushed standard output itself.
        _exit(write_png_file("-", picture.data(), child_error) ? 0 : 4);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_TRUE(same_picture(picture, decode_file(piped).pixels));
    std::remove(path.c_str());
    std::remove(piped.c_str());
}

TEST(WritePngFile, FailuresGiveTheSystemsReason) {
    Picture picture = chord_picture();
    ASSERT_FALSE(picture.empty());
    std::string directory = temporary_path("folder");
    ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);
    // /dev/full can be opened but refuses every write, so its reason arises while writing, not
    // while opening.
    const struct {
        std::string path, reason;
    } cases[] = {
        {"/dev/full", "No space left on device"},
        {directory + "/missing/out.png", "No such file or directory"},
        {directory, "Is a directory"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(write_png_file(c.path, picture.data(), error)) << c.path;
        EXPECT_EQ(error, c.reason) << c.path;
    }
    rmdir(directory.c_str());

    std::unique_ptr<FILE, int (*)(FILE*)> read_only(std::fopen("/dev/null", "rb"), std::fclose);
    std::string error;
    EXPECT_FALSE(write_png(read_only.get(), picture.data(), error));
    EXPECT_EQ(error, "Bad file descriptor");
}

// A file that cannot grow past 1 KiB: the write fails midway, and the folder holds what it held
// before, the old picture whole or no file, and nothing more.
TEST(WritePngFile, APictureCutShortLeavesWhatWasThere) {
    Picture picture = chord_picture();
    ASSERT_FALSE(picture.empty());
    std::string folder = temporary_path("cut");
    for (bool previous : {false, true}) {
        SCOPED_TRACE(previous ? "over an old picture" : "a new file");
        std::filesystem::remove_all(folder);
        ASSERT_TRUE(std::filesystem::create_directory(folder));
        std::string path = folder + "/cut.png", old_picture = std::string(600, 'p');
        if (previous) std::ofstream(path) << old_picture;
        pid_t child = fork();
        if (child == 0) {
            // Passing the size limit raises SIGXFSZ, which would kill the child. With the signal
            // ignored, the write fails with EFBIG, "File too large", instead.
            signal(SIGXFSZ, SIG_IGN);
            // The limits are set in the child because a lowered hard limit cannot be raised again
            // without privileges, and the parent still has files to write.
            rlimit limit = {1024, 1024};
            setrlimit(RLIMIT_FSIZE, &limit);
            std::string error;
            bool written = write_png_file(path, picture.data(), error);
            if (!written && error == "File too large") _exit(0);
            std::fprintf(stderr, "written %d, error \"%s\"\n", written, error.c_str());
            _exit(1);
        }
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        // Listing the whole folder also finds a temporary file left under another name.
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            left.push_back(entry.path().filename());
        EXPECT_EQ(left,
                  previous ? std::vector<std::string>{"cut.png"} : std::vector<std::string>{});
        if (previous) {
            std::ifstream in(path);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), old_picture);
        }
    }
    std::filesystem::remove_all(folder);
}

} // namespace
