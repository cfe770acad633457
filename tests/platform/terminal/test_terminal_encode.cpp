// The terminal view's encoders, decoded back to pixels: kitty graphics exactly, sixel within
// the one unit its whole percentages cost, symbols in the colours of each colour depth, and
// the brightest-wins reduction that keeps one-pixel lines.
#include "platform/terminal/terminal_encode.h"

#include "platform/graphics/graphics.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The encoders are given the palette the program draws with (its values are tested with the
// graphics layer).
const Rgb* const PALETTE = graphics_palette;
// Indices into PALETTE. The tables in colour_depths give expected colours for these five only, so
// a symbol test that looks up another index there would compare with a default TermColour.
constexpr uint8_t BLACK = 0, GREEN = 2, CYAN = 3, YELLOW = 14, WHITE = 15;

// Pixels are palette indices, one byte each, row by row from the top left. The accessors check no
// bounds, so pixels must hold width * height bytes and x must stay below width, or a write lands
// in the next row.
struct Picture {
    int width, height;
    std::vector<uint8_t> pixels;
    uint8_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
    void set(int x, int y, uint8_t c) { pixels[static_cast<size_t>(y) * width + x] = c; }
};

// Every colour, in runs of changing length (so run-length coding is exercised), with single
// pixels of other colours inside the runs.
Picture all_colours(int width, int height) {
    Picture p{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height)};
    // The fixed seed gives the same picture in each run, so a failure can be repeated.
    unsigned seed = 12345;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            // Unsigned arithmetic wraps modulo 2^32 by definition, which the generator relies on;
            // a signed seed would overflow.
            seed = seed * 1103515245u + 12345u;
            // Runs are 1 + y % 7 pixels wide and the starting colour moves on every three rows.
            // Row 8 has runs of 2 and starts at 8 / 3 = 2, so it reads 2, 2, 3, 3, 4, 4 and so on,
            // wrapping after 15.
            uint8_t run_colour = static_cast<uint8_t>((x / (1 + y % 7) + y / 3) % 16);
            // About one pixel in 29 is a speck. The choice uses the high bits of the seed and the
            // colour uses bits 8 to 11, so a speck can take any of the 16 colours, now and then
            // the one of its run.
            p.set(x, y,
                  (seed >> 16) % 29 == 0 ? static_cast<uint8_t>((seed >> 8) % 16) : run_colour);
        }
    return p;
}

// A spectrum-like picture: green axis row and left edge, a cyan grid row, a white one-pixel
// spectrum line and a yellow mark four rows high under the axis.
Picture spectrum_like() {
    Picture p{640, 480, std::vector<uint8_t>(640 * 480, BLACK)};
    // Later strokes overwrite earlier ones: the left edge turns the grid row green at x = 0, and
    // the white line replaces the axis at (301, 439), which the reduction test checks.
    for (int x = 0; x < 640; x++) p.set(x, 439, GREEN), p.set(x, 44, CYAN);
    for (int y = 0; y < 480; y++) p.set(0, y, GREEN);
    for (int y = 300; y <= 439; y++) p.set(301, y, WHITE);
    for (int y = 445; y <= 448; y++) p.set(450, y, YELLOW);
    return p;
}

// Both pictures must have the same size, since want is indexed by bounds taken from got;
// same_picture compares the sizes before it calls this. The window is two rows and three columns
// to each side, clipped at the picture's edges.
std::string dump_region(const std::vector<Rgb>& got, const std::vector<Rgb>& want, int width,
                        int x0, int y0) {
    std::ostringstream out;
    out << "first difference at (" << x0 << ", " << y0 << "); got/want around it:\n";
    for (int y = std::max(0, y0 - 2); y <= y0 + 2 && y * width < static_cast<int>(got.size());
         y++) {
        for (int x = std::max(0, x0 - 3); x <= x0 + 3 && x < width; x++) {
            const Rgb& g = got[static_cast<size_t>(y) * width + x];
            const Rgb& w = want[static_cast<size_t>(y) * width + x];
            char cell[40];
            std::snprintf(cell, sizeof cell, "%02x%02x%02x/%02x%02x%02x ", g.r, g.g, g.b, w.r, w.g,
                          w.b);
            out << cell;
        }
        out << "\n";
    }
    return out.str();
}

std::vector<Rgb> expected_rgb(const Picture& p) {
    std::vector<Rgb> rgb;
    for (uint8_t c : p.pixels) rgb.push_back(PALETTE[c]);
    return rgb;
}

// Compares two RGB pictures channel by channel within tolerance; on a difference the message
// shows the region around the first one.
::testing::AssertionResult same_picture(const std::vector<Rgb>& got, const std::vector<Rgb>& want,
                                        int width, int tolerance) {
    // The sizes come first because the loop reads want at indices bounded by got alone.
    if (got.size() != want.size())
        return ::testing::AssertionFailure() << "size " << got.size() << " != " << want.size();
    for (size_t i = 0; i < got.size(); i++) {
        // A tolerance of 0 demands equal channels, as the kitty test does; the sixel test allows
        // 1.
        if (std::abs(got[i].r - want[i].r) > tolerance ||
            std::abs(got[i].g - want[i].g) > tolerance ||
            std::abs(got[i].b - want[i].b) > tolerance)
            return ::testing::AssertionFailure() << dump_region(
                       got, want, width, static_cast<int>(i % width), static_cast<int>(i / width));
    }
    return ::testing::AssertionSuccess();
}

// --- kitty graphics ---

int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Each character adds six bits, and after every fourth the low 24 bits are three whole bytes;
// older bits simply shift out at the top.
std::vector<uint8_t> base64_decode(const std::string& text) {
    std::vector<uint8_t> bytes;
    uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        // Decoding stops at the first padding character, so padding at the end of an earlier chunk
        // would cut the joined payload short there.
        if (c == '=') break;
        int v = base64_value(c);
        EXPECT_GE(v, 0) << "not base64: " << c;
        bits = bits << 6 | static_cast<uint32_t>(v);
        if (++count % 4 == 0)
            bytes.insert(bytes.end(), {uint8_t(bits >> 16), uint8_t(bits >> 8), uint8_t(bits)});
    }
    // The tail holds bits that belong to no byte: two characters carry 12 bits for one byte, three
    // carry 18 for two. For "QUI=" the values 16, 20 and 8 make 66824; shifted by 10 that is 65
    // and by 2, cut to a byte, 66, which is "AB".
    if (count % 4 == 2) bytes.push_back(uint8_t(bits >> 4));
    if (count % 4 == 3) bytes.insert(bytes.end(), {uint8_t(bits >> 10), uint8_t(bits >> 2)});
    return bytes;
}

// One graphics command: keys is the text between the introducer and the semicolon, payload the
// still encoded text from there to the terminator.
struct KittyCommand {
    std::string keys, payload;
};

std::vector<KittyCommand> split_kitty(const std::string& out) {
    std::vector<KittyCommand> commands;
    size_t at = 0;
    while (at < out.size()) {
        EXPECT_EQ(out.compare(at, 3, "\x1b_G"), 0) << "no command at byte " << at;
        size_t end = out.find("\x1b\\", at);
        size_t semicolon = out.find(';', at);
        // A missing semicolon is caught as well, because npos is greater than any end, and so is a
        // semicolon that belongs to a later command. Going on would make the substring lengths
        // below wrap around.
        if (end == std::string::npos || semicolon > end) {
            ADD_FAILURE() << "unterminated command at byte " << at;
            break;
        }
        commands.push_back({out.substr(at + 3, semicolon - at - 3),
                            out.substr(semicolon + 1, end - semicolon - 1)});
        // The next command must begin right after the two-byte terminator; any byte between
        // commands fails the introducer check at the top of the loop.
        at = end + 2;
    }
    return commands;
}

// The command's payload, decoded from its chunks: each at most 4096 base64 characters, all but
// the last a whole number of base64 groups, the keys on the first alone and m on every one.
std::vector<uint8_t> kitty_payload(const std::string& out, std::string* first_keys) {
    // With no command at all first_keys is left as the caller set it and the payload is empty, so
    // the caller's own checks fail too.
    std::vector<KittyCommand> commands = split_kitty(out);
    if (commands.empty()) {
        ADD_FAILURE() << "no command";
        return {};
    }
    *first_keys = commands[0].keys;
    std::string data;
    for (size_t i = 0; i < commands.size(); i++) {
        bool last = i + 1 == commands.size();
        std::string m = last ? "m=0" : "m=1";
        const std::string& keys = commands[i].keys;
        // Keys shorter than three characters are compared whole; without the guard the unsigned
        // subtraction would wrap and substr would throw instead of reporting the chunk.
        EXPECT_EQ(keys.substr(keys.size() >= 3 ? keys.size() - 3 : 0), m) << "chunk " << i;
        if (i > 0) {
            EXPECT_EQ(keys, m) << "later chunks carry only m";
        }
        EXPECT_LE(commands[i].payload.size(), 4096u);
        if (!last) {
            EXPECT_EQ(commands[i].payload.size() % 4, 0u);
        }
        // The chunks are joined before decoding, so a pixel or a PNG field may be split between
        // two of them.
        data += commands[i].payload;
    }
    return base64_decode(data);
}

// The commas around both strings make only whole keys match: "s=7" is found in "f=24,s=7" but not
// in "f=24,s=70".
bool has_key(const std::string& keys, const std::string& key) {
    return ("," + keys + ",").find("," + key + ",") != std::string::npos;
}

// The sizes reach different limits. 640 x 480 as RGB is 921600 bytes or 1228800 base64 characters,
// which takes at least 300 chunks, while 1 x 1 is four characters in one. The odd widths 1 and 7
// leave half a byte over at the end of a row of 4-bit pixels.
const struct {
    int width, height;
} KITTY_SIZES[] = {{640, 480}, {320, 240}, {1, 1}, {7, 5}, {1366, 2}};

// The 4-bit indexed PNG of encode_kitty, read back by libpng.
std::vector<Rgb> png_as_rgb(const std::vector<uint8_t>& png, const Picture& p) {
    png_image image = {};
    // libpng's simplified API requires a zeroed structure with the version set before reading
    // begins.
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) {
        ADD_FAILURE() << "not a PNG: " << image.message;
        return {};
    }
    EXPECT_EQ(image.width, static_cast<png_uint_32>(p.width));
    EXPECT_EQ(image.height, static_cast<png_uint_32>(p.height));
    // The format and the palette size describe the stored file only until image.format is
    // overwritten below, so they must be checked before that. Asking for RGB then makes libpng
    // look up the palette for each pixel.
    EXPECT_TRUE(image.format & PNG_FORMAT_FLAG_COLORMAP) << "indexed";
    EXPECT_EQ(image.colormap_entries, 16u);
    image.format = PNG_FORMAT_RGB;
    std::vector<Rgb> rgb(static_cast<size_t>(image.width) * image.height);
    // The row stride of 0 means tightly packed rows, three bytes a pixel, so this writes straight
    // into the vector only as long as Rgb is exactly three bytes without padding.
    EXPECT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) << image.message;
    return rgb;
}

std::vector<Rgb> bytes_as_rgb(const std::vector<uint8_t>& bytes) {
    std::vector<Rgb> rgb;
    // Comparing i + 2 with the size, rather than i with the size less 2, keeps empty input from
    // wrapping around. One or two bytes left over make no pixel and are reported.
    for (size_t i = 0; i + 2 < bytes.size(); i += 3)
        rgb.push_back({bytes[i], bytes[i + 1], bytes[i + 2]});
    if (bytes.size() % 3 != 0) ADD_FAILURE() << bytes.size() << " bytes are no whole pixels";
    return rgb;
}

TEST(KittyEncoder, IsExactlyThePictureAsIndexedPngOrWithoutLibpngAsRgb) {
    for (const auto& size : KITTY_SIZES) {
        Picture p = all_colours(size.width, size.height);
        for (bool png : {true, false}) {
            SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height) +
                         (png ? " PNG" : " RGB"));
            // Both encoders take the same arguments, so one loop body tests them; only the
            // expected keys and the way back from payload to pixels differ.
            const auto encode = png ? encode_kitty : encode_kitty_rgb;
            std::string keys;
            std::vector<uint8_t> payload =
                kitty_payload(encode(p.pixels.data(), p.width, p.height, PALETTE, 0, 0), &keys);
            // Raw RGB says nothing of its shape, so its command must carry width and height as s
            // and v, while a PNG has them in its own header.
            std::vector<std::string> wanted = {"a=T", "C=1", "q=2"};
            if (png)
                wanted.push_back("f=100");
            else
                wanted.insert(wanted.end(), {"f=24", "s=" + std::to_string(p.width),
                                             "v=" + std::to_string(p.height)});
            for (const std::string& key : wanted)
                EXPECT_TRUE(has_key(keys, key)) << key << " missing in " << keys;
            if (png) {
                EXPECT_EQ(keys.find("s="), std::string::npos) << "a PNG has its own size";
            }
            std::vector<Rgb> got = png ? png_as_rgb(payload, p) : bytes_as_rgb(payload);
            EXPECT_TRUE(same_picture(got, expected_rgb(p), p.width, 0));
        }
    }
}

// --- sixel ---

// A sixel decoder of the parts a picture needs: raster attributes, RGB colour registers in
// percent, colour selection, sixel data, repeats, carriage return and new line.
struct SixelImage {
    // The size stays 0 x 0 until the raster attributes are read, so any data sent before them
    // counts as painted outside.
    int width = 0, height = 0;
    std::vector<Rgb> pixels;
    bool painted_outside = false;
};

// Leaves at on the first character that is no digit, which the caller must skip itself. With no
// digit there it returns 0 and moves nothing, so an omitted number reads as 0.
int read_number(const std::string& s, size_t* at) {
    int v = 0;
    while (*at < s.size() && s[*at] >= '0' && s[*at] <= '9') v = v * 10 + (s[(*at)++] - '0');
    return v;
}

uint8_t from_percent(int p) {
    return static_cast<uint8_t>((p * 255 + 50) / 100);
}

SixelImage decode_sixel(const std::string& out) {
    SixelImage image;
    // The data begins after the q that ends the introducer; the parameters before it are not
    // looked at.
    size_t at = out.find('q');
    EXPECT_EQ(out.compare(0, 2, "\x1bP"), 0);
    EXPECT_EQ(out.compare(out.size() - 2, 2, "\x1b\\"), 0);
    Rgb registers[256] = {};
    int colour = 0, x = 0, band = 0;
    // The bound leaves out the two-byte terminator, which would otherwise be read as sixel data.
    for (at++; at + 2 < out.size();) {
        char c = out[at];
        if (c == '"') {
            at++;
            // The first two raster attributes are the pixel's aspect ratio and are skipped; width
            // and height follow.
            read_number(out, &at), at++, read_number(out, &at), at++;
            image.width = read_number(out, &at);
            at++;
            image.height = read_number(out, &at);
            // The fill marks pixels that no colour paints. Its blue of 3 is more than the
            // tolerance of 1 away from black, so even a black pixel the encoder forgot is noticed.
            image.pixels.assign(static_cast<size_t>(image.width) * image.height, Rgb{1, 2, 3});
        } else if (c == '#') {
            at++;
            // A number alone selects a register; when a semicolon follows, the same command also
            // defines its colour. Either way the register stays selected for the data after it.
            colour = read_number(out, &at);
            if (at < out.size() && out[at] == ';') {
                at++;
                EXPECT_EQ(read_number(out, &at), 2) << "RGB colour space";
                int p[3];
                for (int& v : p) at++, v = read_number(out, &at);
                registers[colour] = {from_percent(p[0]), from_percent(p[1]), from_percent(p[2])};
            }
        } else if (c == '$') {
            // Back to the left edge of the same band, so that another colour can be laid over the
            // pixels already painted.
            at++, x = 0;
        } else if (c == '-') {
            at++, x = 0, band++;
        } else {
            // A repeat such as "!5~" stands for five equal columns; without one the character
            // paints a single column.
            int repeat = 1;
            if (c == '!') {
                at++;
                repeat = read_number(out, &at);
                c = out[at];
            }
            EXPECT_TRUE(c >= '?' && c <= '~') << "byte " << int(c) << " at " << at;
            at++;
            for (int r = 0; r < repeat; r++, x++)
                for (int k = 0; k < 6; k++) {
                    // The character less '?' holds six bits, the lowest for the top row: '@' is 1
                    // and paints the top pixel only, '~' is 63 and paints all six. A clear bit
                    // leaves the pixel as it was, which is what lets several colours share a band.
                    if (!((c - '?') >> k & 1)) continue;
                    int y = band * 6 + k;
                    // The last band may reach below the picture. At a height of 7 the second band
                    // covers rows 6 to 11, so only its lowest bit may be set; any other bit is
                    // recorded here.
                    if (x >= image.width || y >= image.height)
                        image.painted_outside = true;
                    else
                        image.pixels[static_cast<size_t>(y) * image.width + x] = registers[colour];
                }
        }
    }
    return image;
}

TEST(SixelEncoder, DecodesToThePictureWithinOneUnitPerChannel) {
    // Short runs and specks in every colour, and a spectrum's long one-coloured stretches.
    const struct {
        const char* name;
        Picture picture;
    } cases[] = {{"640x480", all_colours(640, 480)},
                 {"13x7", all_colours(13, 7)},
                 {"1x1", all_colours(1, 1)},
                 {"100x6", all_colours(100, 6)},
                 {"spectrum", spectrum_like()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Picture& p = c.picture;
        SixelImage image = decode_sixel(encode_sixel(p.pixels.data(), p.width, p.height, PALETTE));
        // The sizes are asserted on their own because same_picture sees only the number of pixels:
        // 7 x 13 would have as many as 13 x 7.
        ASSERT_EQ(image.width, p.width);
        ASSERT_EQ(image.height, p.height);
        EXPECT_FALSE(image.painted_outside);
        EXPECT_TRUE(same_picture(image.pixels, expected_rgb(p), p.width, 1));
    }
}

// --- brightest-wins reduction ---

std::string dump_indices(const std::vector<uint8_t>& cells, int width, int height) {
    // One hexadecimal digit per cell, so that columns line up; the mask keeps a bad index within
    // the sixteen digits.
    std::string out = "\n";
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) out += "0123456789abcdef"[cells[y * width + x] & 15];
        out += "\n";
    }
    return out;
}

TEST(ReduceBrightest, KeepsOnePixelLinesAndMarksInTheirCells) {
    const struct { int width, height; } sizes[] = {{80, 48}, {200, 120}, {73, 31}, {640, 480}};
    Picture p = spectrum_like();
    for (const auto& size : sizes) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        std::vector<uint8_t> cells(static_cast<size_t>(size.width) * size.height);
        reduce_brightest(p.pixels.data(), 640, 480, PALETTE, cells.data(), size.width, size.height);
        // Finds the cell that covers a pixel of the picture, by integer division. In 73 x 31 cells
        // the mark at y = 446 falls in row 446 * 31 / 480 = 28, which covers y 434 to 449 and so
        // holds the green axis at 439 too; yellow must win there.
        auto cell = [&](int sx, int sy) {
            return cells[static_cast<size_t>(sy * size.height / 480) * size.width +
                         sx * size.width / 640];
        };
        std::string dump = dump_indices(cells, size.width, size.height);
        EXPECT_EQ(cell(301, 350), WHITE) << dump;
        EXPECT_EQ(cell(301, 439), WHITE) << "the line covers the axis" << dump;
        EXPECT_EQ(cell(450, 446), YELLOW) << dump;
        EXPECT_EQ(cell(100, 439), GREEN) << dump;
        EXPECT_EQ(cell(100, 44), CYAN) << dump;
        EXPECT_EQ(cell(0, 200), GREEN) << dump;
        EXPECT_EQ(cell(100, 200), BLACK) << dump;
        EXPECT_EQ(cell(600, 460), BLACK) << dump;
    }
}

TEST(ReduceBrightest, RepeatsPixelsWhereThePictureGrows) {
    const uint8_t src[] = {GREEN, WHITE, CYAN, BLACK};
    uint8_t dst[4 * 6];
    reduce_brightest(src, 2, 2, PALETTE, dst, 4, 6);
    // Two by two pixels grow to four by six, so each source pixel becomes a block two wide and
    // three high.
    const uint8_t want[] = {GREEN, GREEN, WHITE, WHITE, GREEN, GREEN, WHITE, WHITE,
                            GREEN, GREEN, WHITE, WHITE, CYAN,  CYAN,  BLACK, BLACK,
                            CYAN,  CYAN,  BLACK, BLACK, CYAN,  CYAN,  BLACK, BLACK};
    EXPECT_EQ(std::vector<uint8_t>(dst, dst + 24), std::vector<uint8_t>(want, want + 24));
}

// --- symbols ---

// A colour as the terminal was told it: an RGB value, an index of 256 or -1 for the default.
struct TermColour {
    // At most one of the two is set. Colours told in different ways are unequal even if they look
    // alike, so the tests also check which kind of code was sent.
    int rgb = -1, index = -1;
    bool operator==(const TermColour& o) const { return rgb == o.rgb && index == o.index; }
};

// A cell the output never writes keeps an empty symbol, which halves and lit_halves report as a
// failure.
struct Cell {
    std::string symbol;
    TermColour fg, bg; // as shown, inverse video applied
    bool inverse = false;
};

// Reads SGR colours (true colour, 256, 16), inverse video, cursor positions and UTF-8
// symbols into a grid of cells.
std::vector<std::vector<Cell>> read_cells(const std::string& out, int columns, int rows) {
    std::vector<std::vector<Cell>> grid(rows, std::vector<Cell>(columns));
    // Colours and inverse video stay in force over symbols and cursor moves until changed, as in a
    // terminal, so an encoder may leave out codes that repeat the current state.
    TermColour fg, bg;
    bool inverse = false;
    int row = 0, column = 0;
    for (size_t i = 0; i < out.size();) {
        if (out[i] == '\x1b') {
            EXPECT_EQ(out[i + 1], '[');
            size_t end = i + 2;
            while (out[end] < 0x40) end++;
            std::vector<int> params;
            std::string body = out.substr(i + 2, end - i - 2);
            std::istringstream in(body);
            for (std::string part; std::getline(in, part, ';');)
                params.push_back(std::atoi(part.c_str()));
            // A sequence without numbers counts as 0, which for SGR is the reset.
            if (params.empty()) params.push_back(0);
            if (out[end] == 'H') {
                // Cursor positions count from 1, the grid from 0.
                row = params[0] - 1, column = params.size() > 1 ? params[1] - 1 : 0;
            } else if (out[end] == 'm') {
                // The colour codes 38 and 48 take the numbers after them, four for 2;r;g;b and two
                // for 5;n, and k must step over these or they would be read as codes themselves.
                // The short codes become indices 0 to 15: 33 gives 3, and the bright 93 gives 3 +
                // 8 = 11.
                for (size_t k = 0; k < params.size(); k++) {
                    int v = params[k];
                    TermColour* target =
                        (v == 38 || (v >= 30 && v <= 37) || (v >= 90 && v <= 97)) ? &fg : &bg;
                    if (v == 0)
                        fg = bg = TermColour(), inverse = false;
                    else if (v == 7)
                        inverse = true;
                    else if (v == 27)
                        inverse = false;
                    else if ((v == 38 || v == 48) && params[k + 1] == 2)
                        *target = {params[k + 2] << 16 | params[k + 3] << 8 | params[k + 4], -1},
                        k += 4;
                    else if ((v == 38 || v == 48) && params[k + 1] == 5)
                        *target = {-1, params[k + 2]}, k += 2;
                    else if ((v >= 30 && v <= 37) || (v >= 40 && v <= 47))
                        *target = {-1, v % 10};
                    else if ((v >= 90 && v <= 97) || (v >= 100 && v <= 107))
                        *target = {-1, v % 10 + 8};
                    else
                        ADD_FAILURE() << "SGR " << v;
                }
            } else {
                ADD_FAILURE() << "sequence " << body << out[end];
            }
            i = end + 1;
            continue;
        }
        EXPECT_NE(out[i], '\n') << "a line end would scroll the last row";
        // The lead byte tells the length of a UTF-8 symbol. The lower half block is e2 96 84, and
        // e2 masked with f0 is e0, so its three bytes become one cell.
        size_t length = (out[i] & 0x80) == 0      ? 1
                        : (out[i] & 0xe0) == 0xc0 ? 2
                        : (out[i] & 0xf0) == 0xe0 ? 3
                                                  : 4;
        if (row >= 0 && row < rows && column >= 0 && column < columns)
            grid[row][column] = {out.substr(i, length), inverse ? bg : fg, inverse ? fg : bg,
                                 inverse};
        else
            ADD_FAILURE() << "symbol outside the grid at " << row << "," << column;
        // The column runs on without wrapping, so each row needs its own cursor position; a symbol
        // past the last column is reported.
        column++;
        i += length;
    }
    return grid;
}

// The colours of a cell's upper and lower half.
void halves(const Cell& cell, TermColour* upper, TermColour* lower) {
    // Relies on read_cells having swapped the colours for inverse video already, so an inverse
    // upper block and a plain lower block with exchanged colours give the same result.
    if (cell.symbol == "\u2584")
        *upper = cell.bg, *lower = cell.fg;
    else if (cell.symbol == "\u2580")
        *upper = cell.fg, *lower = cell.bg;
    else if (cell.symbol == "\u2588")
        *upper = *lower = cell.fg;
    else if (cell.symbol == " ")
        *upper = *lower = cell.bg;
    else
        ADD_FAILURE() << "unexpected symbol " << cell.symbol;
}

// Which halves of a cell show the terminal's foreground: the lit ones without colour codes.
void lit_halves(const Cell& cell, bool* upper, bool* lower) {
    *upper = cell.symbol == "\u2580" || cell.symbol == "\u2588";
    *lower = cell.symbol == "\u2584" || cell.symbol == "\u2588";
    if (cell.symbol != " " && !*upper && !*lower) ADD_FAILURE() << "symbol " << cell.symbol;
    // Inverse video exchanges lit and unlit, so an inverse space is lit in both halves. The flag
    // is needed because without colour codes foreground and background are both the default, and
    // swapping them shows nothing.
    if (cell.inverse) *upper = !*upper, *lower = !*lower;
}

// Packed as read_cells packs the numbers of a true colour code, red highest, so the two compare
// directly.
TermColour truecolour(uint8_t c) {
    return {PALETTE[c].r << 16 | PALETTE[c].g << 8 | PALETTE[c].b, -1};
}

TermColour indexed(int index) {
    return {-1, index};
}

// What each colour depth sends for the drawing colours, by palette index.
struct ColourDepth {
    SymbolColours mode;
    const char* name;
    // Entries left empty belong to colours the pattern tests do not draw.
    TermColour expected[16];
};

// Cube indices are 16 + 36r + 6g + b with steps 0 to 5: 227 is 5, 5, 1, that is 255, 255, 95, and
// 34 is 0, 3, 0, that is 0, 175, 0. The terminal's basic colours count red as 1, green as 2 and
// blue as 4, so cyan, palette index 3, becomes 6. With eight colours there are no bright ones, and
// yellow and white drop from 11 and 15 to 3 and 7.
const std::vector<ColourDepth>& colour_depths() {
    static const std::vector<ColourDepth> depths = {
        {SYMBOLS_TRUECOLOR,
         "truecolor",
         {truecolour(0),
          {},
          truecolour(2),
          truecolour(3),
          {},
          {},
          {},
          {},
          {},
          {},
          {},
          {},
          {},
          {},
          truecolour(14),
          truecolour(15)}},
        // The colour cube's nearest: levels 0, 95, 135, 175, 215, 255.
        {SYMBOLS_256,
         "256",
         {indexed(16),
          {},
          indexed(34),
          indexed(37),
          {},
          {},
          {},
          {},
          {},
          {},
          {},
          {},
          {},
          {},
          indexed(227),
          indexed(231)}},
        {SYMBOLS_16,
         "16",
         {indexed(0),
          {},
          indexed(2),
          indexed(6),
          {},
          {},
          {},
          {},
          {},
          {},
          {},
          {},
          {},
          {},
          indexed(11),
          indexed(15)}},
        {SYMBOLS_8,
         "8",
         {indexed(0),
          {},
          indexed(2),
          indexed(6),
          {},
          {},
          {},
          {},
          {},
          {},
          {},
          {},
          {},
          {},
          indexed(3),
          indexed(7)}},
    };
    return depths;
}

TEST(SymbolEncoder, HalvesShowTheBrightestColourInEachColourDepth) {
    // Two halves per cell, each 40 x 40 pixels, in a pattern of the drawing colours; a one-pixel
    // white line runs down column 5 of the picture, inside the first column of cells.
    const int columns = 16, rows = 6;
    const uint8_t colours[] = {BLACK, GREEN, CYAN, YELLOW, WHITE};
    // Must follow the same formula as the picture below. One half row down moves three places on
    // in a cycle of five, so the two halves of a cell differ, except in column 0, where the white
    // line wins in both. Column 3, half row 1 is (3 + 3) % 5 = 1, green.
    auto half_colour = [&](int column, int half_row) {
        return column == 0 ? WHITE : colours[(column + half_row * 3) % 5];
    };
    Picture p{640, 480, std::vector<uint8_t>(640 * 480)};
    for (int y = 0; y < 480; y++)
        for (int x = 0; x < 640; x++) p.set(x, y, colours[(x / 40 + y / 40 * 3) % 5]);
    // Drawn after the pattern, which would otherwise cover it.
    for (int y = 0; y < 480; y++) p.set(5, y, WHITE);

    for (const ColourDepth& depth : colour_depths()) {
        SCOPED_TRACE(depth.name);
        std::string out =
            encode_symbols(p.pixels.data(), 640, 480, PALETTE, columns, rows, depth.mode);
        auto grid = read_cells(out, columns, rows);
        for (int r = 0; r < rows; r++)
            for (int c = 0; c < columns; c++) {
                TermColour upper, lower;
                halves(grid[r][c], &upper, &lower);
                EXPECT_EQ(upper, depth.expected[half_colour(c, 2 * r)])
                    << "cell " << c << "," << r << " upper: rgb " << std::hex << upper.rgb
                    << " index " << std::dec << upper.index;
                EXPECT_EQ(lower, depth.expected[half_colour(c, 2 * r + 1)])
                    << "cell " << c << "," << r << " lower: rgb " << std::hex << lower.rgb
                    << " index " << std::dec << lower.index;
            }
    }
}

// Cells of 40 x 80 pixels, each in one of the drawing colours or black, with a one-pixel white
// line down column 5 of the picture, inside the first column of cells, and a one-pixel yellow
// mark at the bottom of cell (10, 2).
Picture cell_pattern(int* columns, int* rows, uint8_t (*colour_of)(int column, int row)) {
    *columns = 16, *rows = 6;
    Picture p{640, 480, std::vector<uint8_t>(640 * 480)};
    for (int y = 0; y < 480; y++)
        for (int x = 0; x < 640; x++) p.set(x, y, colour_of(x / 40, y / 80));
    for (int y = 0; y < 480; y++) p.set(5, y, WHITE);
    // Pixel 410 lies in column 410 / 40 = 10, and 239 is the last line of row 2, which covers 160
    // to 239. The mark is therefore in the lower half of its cell, on which the test without
    // colours depends.
    p.set(410, 239, YELLOW);
    return p;
}

uint8_t pattern_colour(int column, int row) {
    const uint8_t colours[] = {BLACK, GREEN, BLACK, CYAN, BLACK, YELLOW};
    // The row adds an even number, so even columns are black and odd ones coloured. Cell (10, 2)
    // is 18 % 6 = 0, black, which leaves the mark there as the only thing to light it.
    return colours[(column + row * 4) % 6];
}

// What should win in each cell: the line brightens all of column 0 and the mark its one cell, each
// from a single pixel's width.
uint8_t expected_cell(int column, int row) {
    if (column == 0) return WHITE;
    if (column == 10 && row == 2) return YELLOW;
    return pattern_colour(column, row);
}

TEST(SymbolEncoder, SpacesInACodesetWithoutBlocksColourEachCellBrightestWins) {
    int columns, rows;
    Picture p = cell_pattern(&columns, &rows, pattern_colour);
    ASSERT_EQ(pattern_colour(10, 2), BLACK) << "the mark must stand on black";
    for (const ColourDepth& depth : colour_depths()) {
        SCOPED_TRACE(depth.name);
        std::string out = encode_symbols(p.pixels.data(), 640, 480, PALETTE, columns, rows,
                                         depth.mode, SHAPES_SPACES);
        for (size_t i = 0; i < out.size(); i++)
            ASSERT_LT(static_cast<unsigned char>(out[i]), 0x80) << "byte " << i << " is no ASCII";
        auto grid = read_cells(out, columns, rows);
        for (int r = 0; r < rows; r++)
            for (int c = 0; c < columns; c++) {
                EXPECT_EQ(grid[r][c].symbol, " ") << "cell " << c << "," << r;
                EXPECT_EQ(grid[r][c].bg, depth.expected[expected_cell(c, r)])
                    << "cell " << c << "," << r << ": rgb " << std::hex << grid[r][c].bg.rgb
                    << " index " << std::dec << grid[r][c].bg.index;
            }
    }
}

TEST(SymbolEncoder, WithoutColoursWhatIsNotBlackIsTheForeground) {
    int columns, rows;
    Picture p = cell_pattern(&columns, &rows, pattern_colour);
    // A half row of green inside the black cell (2, 0): only its lower half is lit.
    for (int y = 40; y < 80; y++)
        for (int x = 80; x < 120; x++) p.set(x, y, GREEN);
    for (SymbolShapes shapes : {SHAPES_HALF_BLOCKS, SHAPES_SPACES}) {
        SCOPED_TRACE(shapes == SHAPES_SPACES ? "spaces" : "half blocks");
        std::string out =
            encode_symbols(p.pixels.data(), 640, 480, PALETTE, columns, rows, SYMBOLS_NONE, shapes);
        auto grid = read_cells(out, columns, rows);
        for (int r = 0; r < rows; r++)
            for (int c = 0; c < columns; c++) {
                EXPECT_EQ(grid[r][c].fg, TermColour()) << "no colour codes";
                EXPECT_EQ(grid[r][c].bg, TermColour()) << "no colour codes";
                bool upper, lower;
                lit_halves(grid[r][c], &upper, &lower);
                // Lit cells are lit in both halves. The two special cells are black but for
                // something in their lower half, so half blocks must leave the upper half dark,
                // while a space can only light the whole cell.
                bool cell_lit = c == 0 || pattern_colour(c, r) != BLACK;
                // The half row of green and the mark are in lower halves; a space is one cell.
                bool lower_lit = (c == 2 && r == 0) || (c == 10 && r == 2);
                EXPECT_EQ(upper, cell_lit || (lower_lit && shapes == SHAPES_SPACES))
                    << "cell " << c << "," << r << " upper";
                EXPECT_EQ(lower, cell_lit || lower_lit) << "cell " << c << "," << r << " lower";
            }
    }
}

// --- the picture's text as characters ---

// A picture drawn through the graphics layer, and the text it was drawn with.
struct Drawn {
    Picture picture;
    std::vector<TextRun> text;
};

// Runs draw between opening and closing the graphics layer in memory. The pixels and text runs are
// copied before closegraph, so a test can keep the result and open further pictures.
template <typename Draw> Drawn drawn(Draw draw) {
    int16_t driver = MEMORY_DRIVER, mode = 0;
    initgraph(&driver, &mode, "");
    draw();
    const uint8_t* pixels = graphics_framebuffer();
    Drawn d{{640, 480, std::vector<uint8_t>(pixels, pixels + 640 * 480)}, graphics_text_runs()};
    closegraph();
    return d;
}

// Both corners are included: 303 to 305 is three pixels wide. The drawing colour stays changed
// afterwards, so callers set their own again before drawing text.
void fill(int16_t x0, int16_t y0, int16_t x1, int16_t y1, int16_t colour) {
    setcolor(colour);
    for (int16_t y = y0; y <= y1; y++) line(x0, y, x1, y);
}

// A row of cells as text, each block symbol as '#'.
std::string row_characters(const std::vector<Cell>& row) {
    std::string text;
    // One character for each cell, whatever the symbol's length in bytes, so a position in the
    // string is the column in the grid.
    for (const Cell& cell : row) text += cell.symbol.size() == 1 ? cell.symbol : "#";
    return text;
}

// The picture's texts as spectrel, the note labels and spectrel-live draw them: an axis label
// among ticks, a note name over its bar, a status line, and a large note name.
Drawn picture_with_text() {
    return drawn([] {
        setcolor(GREEN);
        line(0, 439, 639, 439);
        setcolor(WHITE);
        for (int16_t x = 4; x < 640; x += 4) line(x, 439, x, 444);
        outtextxy(248, 454, "4C");
        fill(303, 130, 305, 439, WHITE);
        setcolor(YELLOW);
        outtextxy(296, 120, "E4");
        setcolor(7);
        outtextxy(8, 2, "device 44.1 kHz, level 0.80");
        settextstyle(DEFAULT_FONT, HORIZ_DIR, 4);
        setcolor(CYAN);
        outtextxy(256, 200, "A4");
    });
}

TEST(SymbolText, EachRunIsWrittenAsCharactersOnTheRowOfItsMiddleCentredOnIt) {
    const Drawn d = picture_with_text();
    // Each outtextxy call must have left one run; the loops below would pass without checking
    // anything if there were none.
    ASSERT_EQ(d.text.size(), 4u);
    const struct { int columns, rows; } sizes[] = {{80, 24}, {200, 60}, {53, 17}, {120, 9}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(std::to_string(size.columns) + "x" + std::to_string(size.rows));
        std::string out = encode_symbols(d.picture.pixels.data(), 640, 480, PALETTE, size.columns,
                                         size.rows, SYMBOLS_TRUECOLOR, SHAPES_HALF_BLOCKS, d.text);
        auto grid = read_cells(out, size.columns, size.rows);
        for (const TextRun& run : d.text) {
            SCOPED_TRACE(run.text);
            // For the large "A4" at 24 rows this is (200 + 32 / 2) * 24 / 480 = 10.8, so row 10,
            // although its glyphs reach down into row 11.
            const int row = (run.y + run.char_height / 2) * size.rows / 480;
            const std::string line = row_characters(grid[row]);
            const size_t first = line.find(run.text);
            ASSERT_NE(first, std::string::npos) << "row " << row << ": " << line;
            // Its middle, in cells, within half a cell of the run's middle, unless it was moved
            // in to stay whole.
            const double middle = first + run.text.size() / 2.0;
            const double run_middle =
                (run.x + run.text.size() * run.char_width / 2.0) * size.columns / 640;
            // Text moved in to stay whole touches an edge and is exempt. In 53 columns the status
            // line's middle is at 116 * 53 / 640 = 9.6 cells, but half its 27 characters is 13.5,
            // so it has to start at column 0 and cannot be centred.
            if (first != 0 && first + run.text.size() != line.size()) {
                EXPECT_LE(std::abs(middle - run_middle), 0.5) << line;
            }
            for (size_t i = first; i < first + run.text.size(); i++) {
                EXPECT_EQ(grid[row][i].fg, truecolour(run.colour)) << "column " << i;
                EXPECT_EQ(grid[row][i].bg, truecolour(BLACK)) << "column " << i;
            }
        }
    }

    // At 80 x 24 a character is a cell: the text stands exactly where its glyphs are, and
    // none of their pixels is left to colour the cells around it.
    std::string out = encode_symbols(d.picture.pixels.data(), 640, 480, PALETTE, 80, 24,
                                     SYMBOLS_TRUECOLOR, SHAPES_HALF_BLOCKS, d.text);
    auto grid = read_cells(out, 80, 24);
    EXPECT_EQ(row_characters(grid[0]), " device 44.1 kHz, level 0.80" + std::string(52, ' '));
    // The label at x 248 starts in column 248 / 8 = 31. The ticks end at y 444, in the upper half
    // of this row, and still show as blocks on both sides.
    EXPECT_EQ(row_characters(grid[22]).substr(29, 6), "##4C##") << "among the ticks";
    // The glyphs cover y 454 to 461 and so reach past 460 into this row; their pixels must not
    // appear as blocks here.
    EXPECT_EQ(row_characters(grid[23]), std::string(80, ' ')) << "below the label";
    EXPECT_EQ(row_characters(grid[6]).substr(36, 4), " E4 ");
    EXPECT_EQ(row_characters(grid[5]).substr(36, 4), "    ") << "above the name";
    EXPECT_EQ(row_characters(grid[10]).substr(33, 6), "  A4  ");
}

TEST(SymbolText, OnlyTextThePictureStillShowsOnTheColourBehindIt) {
    const Drawn d = drawn([] {
        setcolor(WHITE);
        outtextxy(80, 100, "gone");
        // Covers exactly the four glyphs of 8 x 8 pixels, from x 80 to 111, so the run is recorded
        // but nothing of it is left in the picture.
        fill(80, 100, 111, 107, BLACK);
        outtextxy(200, 100, "old");
        setcolor(YELLOW);
        outtextxy(200, 100, "new");
        fill(312, 96, 400, 115, CYAN);
        setcolor(WHITE);
        outtextxy(320, 100, "on cyan");
        // Two characters of 8 pixels lie left of the picture, so the t lands in column 0 with the
        // two control characters after it.
        outtextxy(-16, 300, "cut\x01\x7f");
        // From x 600 there is room for 40 pixels, that is five characters, in columns 75 to 79.
        outtextxy(600, 300, "right edge");
        outtextxy(0, 400, "whole");
        // The top three lines of the glyphs are cut off, but the middle, -3 + 4 = 1, is still on
        // the picture, so the text is kept. It starts at 12.5 cells and is expected from column
        // 13.
        outtextxy(100, -3, "top");
    });
    std::string out = encode_symbols(d.picture.pixels.data(), 640, 480, PALETTE, 80, 24,
                                     SYMBOLS_TRUECOLOR, SHAPES_HALF_BLOCKS, d.text);
    auto grid = read_cells(out, 80, 24);
    const std::string row5 = row_characters(grid[5]);
    EXPECT_EQ(row5.substr(10, 4), "    ") << "erased with lines: " << row5;
    EXPECT_EQ(row5.substr(25, 3), "new") << "drawn over by a later text";
    EXPECT_EQ(grid[5][25].fg, truecolour(YELLOW));
    EXPECT_EQ(row5.substr(40, 7), "on cyan");
    EXPECT_EQ(grid[5][40].bg, truecolour(CYAN));
    EXPECT_EQ(grid[5][40].fg, truecolour(WHITE));
    EXPECT_EQ(row_characters(grid[15]).substr(0, 4), "t   ")
        << "cut at the left edge; characters without glyphs as spaces";
    EXPECT_EQ(row_characters(grid[15]).substr(75), "right") << "cut at the right edge";
    EXPECT_EQ(row_characters(grid[0]).substr(12, 5), " top ") << "its middle on the picture";
}

TEST(SymbolText, WithoutColoursOrBlockSymbolsTheTextIsPlainCharacters) {
    const Drawn d = picture_with_text();
    const struct {
        SymbolColours colours;
        SymbolShapes shapes;
    } cases[] = {{SYMBOLS_NONE, SHAPES_HALF_BLOCKS},
                 {SYMBOLS_NONE, SHAPES_SPACES},
                 {SYMBOLS_16, SHAPES_SPACES}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.colours) + " " + std::to_string(c.shapes));
        std::string out = encode_symbols(d.picture.pixels.data(), 640, 480, PALETTE, 80, 24,
                                         c.colours, c.shapes, d.text);
        auto grid = read_cells(out, 80, 24);
        EXPECT_EQ(row_characters(grid[0]).substr(0, 10), " device 44");
        EXPECT_EQ(row_characters(grid[22]).substr(31, 2), "4C");
        // Only without colours must the text use the terminal's own. It must not be inverse
        // either, though lit cells drawn as spaces are shown just that way.
        if (c.colours == SYMBOLS_NONE) {
            EXPECT_EQ(grid[22][31].fg, TermColour()) << "the terminal's own colours";
            EXPECT_EQ(grid[22][31].bg, TermColour());
            EXPECT_FALSE(grid[22][31].inverse);
        }
    }
}

// --- placement in the cells ---

TEST(PlacePicture, WholeFactorCentredInTheWholeCells) {
    // The 155 x 61 case by numbers: cells are 1395 / 155 = 9 by 1098 / 61 = 18 pixels, and twice
    // 640 x 480 fits. The margins are (1395 - 1280) / 2 = 57 and (1098 - 960) / 2 = 69 pixels,
    // which is column 6 and 3 pixels over, row 3 and 15 over. Sixel output starts at a whole cell,
    // so there the 3 and 15 are dropped.
    const struct {
        const char* name;
        // A pixel size of 0 means unknown and a largest sixel size of 0 sets no limit. Cell sizes
        // are rounded down: 300 x 200 pixels in 49 x 15 cells are cells of 6 x 13.
        PixelSpace space;
        // Column and row, the pixel offset inside that cell, then the size. In 49 x 15 cells the
        // last row is kept free, leaving 14 * 13 = 182 lines; the width follows as 182 * 640 / 480
        // = 242, and the margin (294 - 242) / 2 = 26 puts it in column 4.
        Placement expected;
    } cases[] = {
        {"no pixel size", {80, 24, 0, 0, 0, 0, true, false}, {0, 0, 0, 0, 640, 480}},
        {"kitty, 155 x 61 cells of 9 x 18: twice the size, to the pixel",
         {155, 61, 1395, 1098, 0, 0, false, true},
         {6, 3, 3, 15, 1280, 960}},
        {"sixel, the same: to the cell",
         {155, 61, 1395, 1098, 0, 0, true, false},
         {6, 3, 0, 0, 1280, 960}},
        {"sixel at most 1000 x 1000 pixels",
         {240, 80, 1444, 1044, 1000, 1000, true, false},
         {66, 21, 0, 0, 640, 480}},
        {"kitty, leftover pixels of 645 x 485 do not count",
         {80, 24, 645, 485, 0, 0, false, true},
         {0, 0, 0, 0, 640, 480}},
        {"sixel in 300 x 200 pixels of 49 x 15 cells: reduced above the last row",
         {49, 15, 300, 200, 0, 0, true, false},
         {4, 0, 0, 0, 242, 182}},
        {"kitty, a wide terminal: reduced to its height",
         {200, 10, 1600, 200, 0, 0, false, true},
         {83, 0, 3, 0, 266, 200}},
        {"kitty, a tall terminal: reduced to its width",
         {10, 50, 100, 1000, 0, 0, false, true},
         {0, 23, 0, 2, 100, 75}},
        {"one row of sixel cells: the row is all there is",
         {80, 1, 640, 16, 0, 0, true, false},
         {38, 0, 0, 0, 21, 16}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each field is compared by itself, so a failure tells whether the position, the offset or
        // the size is off.
        Placement at = place_picture(c.space);
        EXPECT_EQ(at.column, c.expected.column);
        EXPECT_EQ(at.row, c.expected.row);
        EXPECT_EQ(at.x, c.expected.x);
        EXPECT_EQ(at.y, c.expected.y);
        EXPECT_EQ(at.width, c.expected.width);
        EXPECT_EQ(at.height, c.expected.height);
    }
}

} // namespace
