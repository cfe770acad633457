#include "platform/terminal/terminal_encode.h"

#include "platform/pixels/font.h"
#include "platform/pixels/indexed_png.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Luminance weights (ITU-R BT.601) order the palette for the brightest-wins reduction; equal
// luminance goes to the higher index, so the order is total.
void brightness_ranks(const Rgb* palette, int* rank) {
    long luminance[16];
    for (int i = 0; i < 16; i++)
        luminance[i] = 299L * palette[i].r + 587L * palette[i].g + 114L * palette[i].b;
    for (int i = 0; i < 16; i++) {
        rank[i] = 0;
        for (int j = 0; j < 16; j++)
            if (luminance[j] < luminance[i] || (luminance[j] == luminance[i] && j < i)) rank[i]++;
    }
}

// The source span [first, last) that destination index i of n covers in a source of size s.
void source_span(int i, int n, int s, int* first, int* last) {
    *first = static_cast<int>(static_cast<long>(i) * s / n);
    *last = std::max(static_cast<int>(static_cast<long>(i + 1) * s / n), *first + 1);
}

void append_base64(const uint8_t* bytes, size_t count, std::string* out) {
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    size_t i = 0;
    for (; i + 3 <= count; i += 3) {
        uint32_t v = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
        out->push_back(digits[v >> 18]);
        out->push_back(digits[v >> 12 & 63]);
        out->push_back(digits[v >> 6 & 63]);
        out->push_back(digits[v & 63]);
    }
    if (i < count) {
        uint32_t v = bytes[i] << 16 | (i + 1 < count ? bytes[i + 1] << 8 : 0);
        out->push_back(digits[v >> 18]);
        out->push_back(digits[v >> 12 & 63]);
        out->push_back(i + 1 < count ? digits[v >> 6 & 63] : '=');
        out->push_back('=');
    }
}

void to_rgb(const uint8_t* pixels, size_t count, const Rgb* palette, uint8_t* rgb) {
    for (size_t i = 0; i < count; i++) {
        const Rgb& c = palette[pixels[i] & 15];
        rgb[3 * i] = c.r;
        rgb[3 * i + 1] = c.g;
        rgb[3 * i + 2] = c.b;
    }
}

// The picture's data in pieces of at most 4096 base64 characters, the last one marked: the
// compressed bytes wait until a full piece and something after it are there.
struct KittyPieces {
    static constexpr size_t PIECE_BYTES = 4096 / 4 * 3;
    std::string* out;
    std::vector<uint8_t> pending;
    bool first = true;

    void append(const uint8_t* bytes, size_t count) {
        pending.insert(pending.end(), bytes, bytes + count);
        size_t at = 0;
        for (; pending.size() - at > PIECE_BYTES; at += PIECE_BYTES)
            write_piece(&pending[at], PIECE_BYTES, false);
        pending.erase(pending.begin(), pending.begin() + static_cast<long>(at));
    }
    void finish() { write_piece(pending.data(), pending.size(), true); }
    void write_piece(const uint8_t* bytes, size_t count, bool last) {
        if (!first) *out += "\x1b_G";
        first = false;
        *out += last ? "m=0;" : "m=1;";
        append_base64(bytes, count, out);
        *out += "\x1b\\";
    }
};

// The first command's keys: the picture's format, shown at the cursor (x, y into its cell)
// without moving it and without a reply.
std::string kitty_keys(const std::string& format, int x, int y) {
    std::string keys = "\x1b_Ga=T," + format + "C=1,q=2,";
    if (x > 0) keys += "X=" + std::to_string(x) + ",";
    if (y > 0) keys += "Y=" + std::to_string(y) + ",";
    return keys;
}

// The picture as RGB, a few rows at a time: never a picture-sized buffer.
void append_rgb(const uint8_t* pixels, int width, int height, const Rgb* palette,
                KittyPieces* pieces) {
    const int rows_at_once = std::max(1, 16384 / (3 * width));
    std::vector<uint8_t> rgb(static_cast<size_t>(rows_at_once) * width * 3);
    for (int top = 0; top < height; top += rows_at_once) {
        const size_t count = static_cast<size_t>(std::min(rows_at_once, height - top)) * width;
        to_rgb(pixels + static_cast<size_t>(top) * width, count, palette, rgb.data());
        pieces->append(rgb.data(), count * 3);
    }
}

void append_sixel_run(char sixel, int count, std::string* out) {
    if (count > 3) {
        *out += '!';
        *out += std::to_string(count);
        *out += sixel;
    } else {
        out->append(count, sixel);
    }
}

// Eight bytes at once, for the runs and the single-coloured stretches that most of a picture is.
uint64_t load8(const uint8_t* bytes) {
    uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

void store8(uint8_t* bytes, uint64_t word) {
    std::memcpy(bytes, &word, sizeof word);
}

constexpr uint64_t EACH_BYTE = 0x0101010101010101ULL;

// One colour's row of sixels in a band, run-length coded, the trailing empty ones left out.
void append_sixel_row(const uint8_t* bits, int width, std::string* out) {
    int end = width;
    while (end > 0 && bits[end - 1] == 0) end--;
    for (int x = 0; x < end;) {
        const uint64_t repeated = bits[x] * EACH_BYTE;
        int run = 1;
        while (x + run + 8 <= end && load8(bits + x + run) == repeated) run += 8;
        while (x + run < end && bits[x + run] == bits[x]) run++;
        append_sixel_run(static_cast<char>('?' + bits[x]), run, out);
        x += run;
    }
}

// Per colour, the sixel of each column of the band: bit k set where row k has the colour.
// Eight pixels of one colour take one step: the bit goes into all eight columns at once.
void gather_sixel_band(const uint8_t* pixels, int width, int rows, uint8_t* bits, bool* present) {
    for (int k = 0; k < rows; k++) {
        const uint8_t* row = pixels + static_cast<size_t>(k) * width;
        const uint64_t bit = (1ULL << k) * EACH_BYTE;
        int x = 0;
        for (; x + 8 <= width; x += 8) {
            const uint64_t colours = load8(row + x) & 0x0f * EACH_BYTE;
            const int c = row[x] & 15;
            if (colours == static_cast<uint64_t>(c) * EACH_BYTE) {
                uint8_t* at = bits + static_cast<size_t>(c) * width + x;
                store8(at, load8(at) | bit);
                present[c] = true;
                continue;
            }
            for (int i = x; i < x + 8; i++) {
                const int ci = row[i] & 15;
                bits[static_cast<size_t>(ci) * width + i] |= 1 << k;
                present[ci] = true;
            }
        }
        for (; x < width; x++) {
            const int c = row[x] & 15;
            bits[static_cast<size_t>(c) * width + x] |= 1 << k;
            present[c] = true;
        }
    }
}

// bits: 16 rows of width, zero, and left zero for the next band.
void append_sixel_band(const uint8_t* pixels, int width, int rows, uint8_t* bits,
                       std::string* out) {
    bool present[16] = {};
    gather_sixel_band(pixels, width, rows, bits, present);
    bool first = true;
    for (int c = 0; c < 16; c++) {
        if (!present[c]) continue;
        if (!first) *out += '$';
        first = false;
        *out += '#';
        *out += std::to_string(c);
        uint8_t* colour_bits = bits + static_cast<size_t>(c) * width;
        append_sixel_row(colour_bits, width, out);
        std::fill_n(colour_bits, width, 0);
    }
}

// The larger of each pair of bytes, for bytes below 128: a byte of a minus b keeps its high bit,
// with no borrow from the next, where a >= b.
uint64_t bytewise_max(uint64_t a, uint64_t b) {
    constexpr uint64_t HIGH = 0x80 * EACH_BYTE;
    const uint64_t a_wins = ((((a | HIGH) - b) & HIGH) >> 7) * 0xff;
    return (a & a_wins) | (b & ~a_wins);
}

// ranks[x] becomes the higher of itself and the rank of row[x]; a stretch of eight pixels of
// one colour takes one step.
void fold_ranks(const uint8_t* row, int width, const uint8_t* rank_of_byte, uint8_t* ranks) {
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        const int c = row[x] & 15;
        if ((load8(row + x) & 0x0f * EACH_BYTE) == static_cast<uint64_t>(c) * EACH_BYTE) {
            store8(ranks + x, bytewise_max(load8(ranks + x), rank_of_byte[c] * EACH_BYTE));
            continue;
        }
        for (int i = x; i < x + 8; i++) ranks[i] = std::max(ranks[i], rank_of_byte[row[i]]);
    }
    for (; x < width; x++) ranks[x] = std::max(ranks[x], rank_of_byte[row[x]]);
}

int whole_percent(uint8_t channel) {
    return (channel * 100 + 127) / 255;
}

// The largest picture of the screen's shape within width x height, at least one pixel each way.
void fit_shape(int width, int height, int* fitted_width, int* fitted_height) {
    if (static_cast<long>(width) * SCREEN_HEIGHT <= static_cast<long>(height) * SCREEN_WIDTH) {
        *fitted_width = std::max(1, width);
        *fitted_height = std::max(1L, static_cast<long>(width) * SCREEN_HEIGHT / SCREEN_WIDTH);
    } else {
        *fitted_height = std::max(1, height);
        *fitted_width = std::max(1L, static_cast<long>(height) * SCREEN_WIDTH / SCREEN_HEIGHT);
    }
}

// The SGR parameters that make a palette colour a cell's foreground or background.
struct ColourCodes {
    std::string foreground, background;
};

int squared_distance(const Rgb& a, const Rgb& b) {
    int r = a.r - b.r, g = a.g - b.g, bl = a.b - b.b;
    return r * r + g * g + bl * bl;
}

// The 240 colours every 256-colour terminal has alike, from index 16: a 6 x 6 x 6 cube of the
// levels below, then 24 greys from 8 in steps of 10. (The first 16 are the user's theme.)
int nearest_of_240(const Rgb& colour) {
    static const uint8_t levels[6] = {0, 95, 135, 175, 215, 255};
    int best = 16, best_distance = 1 << 30;
    for (int index = 16; index < 256; index++) {
        int cube = index - 16, grey = 8 + 10 * (index - 232);
        Rgb candidate = index < 232 ? Rgb{levels[cube / 36], levels[cube / 6 % 6], levels[cube % 6]}
                                    : Rgb{static_cast<uint8_t>(grey), static_cast<uint8_t>(grey),
                                          static_cast<uint8_t>(grey)};
        int distance = squared_distance(colour, candidate);
        if (distance < best_distance) best = index, best_distance = distance;
    }
    return best;
}

// The 16 standard terminal colours are the standard palette in the terminal's order, where
// red is bit 0 and blue bit 2 (the palette's are the other way round).
int nearest_of_16(const Rgb& colour) {
    int best = 0, best_distance = 1 << 30;
    for (int ansi = 0; ansi < 16; ansi++) {
        int vga = (ansi & 8) | (ansi & 1) << 2 | (ansi & 2) | (ansi & 4) >> 2;
        int distance = squared_distance(colour, graphics_palette[vga]);
        if (distance < best_distance) best = ansi, best_distance = distance;
    }
    return best;
}

std::string rgb_parameters(const Rgb& c) {
    return "2;" + std::to_string(c.r) + ";" + std::to_string(c.g) + ";" + std::to_string(c.b);
}

bool is_black(const Rgb& c) {
    return c.r == 0 && c.g == 0 && c.b == 0;
}

ColourCodes colour_codes(const Rgb& colour, SymbolColours colours) {
    switch (colours) {
    case SYMBOLS_TRUECOLOR:
        return {"38;" + rgb_parameters(colour), "48;" + rgb_parameters(colour)};
    case SYMBOLS_256: {
        std::string index = std::to_string(nearest_of_240(colour));
        return {"38;5;" + index, "48;5;" + index};
    }
    case SYMBOLS_16:
    case SYMBOLS_8: {
        int ansi = nearest_of_16(colour);
        // A terminal of eight colours has no bright ones: each is sent as its normal one, so
        // yellow stays yellow where the nearest of eight would be grey or red.
        if (colours == SYMBOLS_8) ansi &= 7;
        int base = ansi < 8 ? 0 : 60;
        return {std::to_string(30 + base + ansi % 8), std::to_string(40 + base + ansi % 8)};
    }
    case SYMBOLS_NONE:
        break;
    }
    // Without colour codes the terminal's own two colours remain: every colour but black is
    // the foreground, so no line is lost to a threshold; a space shows it in inverse video.
    return {"", is_black(colour) ? "0" : "7"};
}

// What a cell shows: its symbol, and the palette indices it needs as foreground and background
// (-1 for none).
struct CellLook {
    const char* symbol;
    int foreground, background;
};

constexpr char LOWER_HALF[] = "\u2584", UPPER_HALF[] = "\u2580";

CellLook cell_look(int upper, int lower, const Rgb* palette, SymbolColours colours) {
    if (upper == lower) return {" ", -1, upper};
    if (colours != SYMBOLS_NONE) return {LOWER_HALF, lower, upper};
    // The lit half in the default foreground, the dark one in the default background.
    bool upper_lit = !is_black(palette[upper]), lower_lit = !is_black(palette[lower]);
    if (upper_lit == lower_lit) return {" ", -1, upper};
    return {lower_lit ? LOWER_HALF : UPPER_HALF, -1, lower_lit ? upper : lower};
}

// The codes the terminal was sent last, null before the first.
struct Attributes {
    const std::string* foreground = nullptr;
    const std::string* background = nullptr;
};

// Appends the cell, preceded by the codes of what differs from the attributes set before it.
void append_cell(const CellLook& look, const ColourCodes* codes, Attributes* set,
                 std::string* out) {
    std::string parameters;
    const std::string* foreground =
        look.foreground < 0 ? nullptr : &codes[look.foreground].foreground;
    if (foreground && (!set->foreground || *set->foreground != *foreground)) {
        parameters = *foreground;
        set->foreground = foreground;
    }
    const std::string* background =
        look.background < 0 ? nullptr : &codes[look.background].background;
    if (background && (!set->background || *set->background != *background)) {
        parameters += (parameters.empty() ? "" : ";") + *background;
        set->background = background;
    }
    if (!parameters.empty()) *out += "\x1b[" + parameters + "m";
    *out += look.symbol;
}

// A cell that shows a character of the picture's text, in palette colours.
struct TextCell {
    char character = 0; // 0: the cell shows the picture
    int foreground = 0, background = 0;
};

// The characters, and the picture without their glyphs (empty where no text is shown), so
// that no remnant of a glyph colours the cells around it.
struct LaidText {
    std::vector<TextCell> cells;
    std::vector<uint8_t> picture;
};

long floor_div(long a, long b) {
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

// Calls at(x, y) for each pixel of the run's glyphs that lies on the picture.
template <typename At> void for_each_glyph_pixel(const TextRun& run, int width, int height, At at) {
    const int bit_width = std::max(1, run.char_width / FONT_SIZE);
    const int bit_height = std::max(1, run.char_height / FONT_SIZE);
    for (size_t i = 0; i < run.text.size(); ++i) {
        const uint8_t* glyph = font_glyph(static_cast<unsigned char>(run.text[i]));
        const long left = run.x + static_cast<long>(i) * run.char_width;
        for (int gy = 0; gy < FONT_SIZE; ++gy)
            for (int gx = 0; gx < FONT_SIZE; ++gx) {
                if (!(glyph[gy] & (0x80 >> gx))) continue;
                for (long y = run.y + gy * bit_height; y < run.y + (gy + 1) * bit_height; ++y)
                    for (long x = left + gx * bit_width; x < left + (gx + 1) * bit_width; ++x)
                        if (x >= 0 && x < width && y >= 0 && y < height) at(x, y);
            }
    }
}

// More than half of the run's glyph pixels still in its colour: a text drawn over or erased
// since is no longer in the picture.
bool still_shown(const TextRun& run, const uint8_t* pixels, int width, int height) {
    long lit = 0, kept = 0;
    for_each_glyph_pixel(run, width, height, [&](long x, long y) {
        ++lit;
        if ((pixels[y * width + x] & 15) == (run.colour & 15)) ++kept;
    });
    return lit == 0 || 2 * kept > lit;
}

// The most common colour of the pixels in [x0, x1) x [y0, y1), clipped to the picture, other
// than except; 0 where there is none.
int most_common_colour(const uint8_t* pixels, int width, int height, long x0, long x1, long y0,
                       long y1, int except) {
    long count[16] = {};
    for (long y = std::max(0L, y0); y < std::min<long>(height, y1); ++y)
        for (long x = std::max(0L, x0); x < std::min<long>(width, x1); ++x)
            count[pixels[y * width + x] & 15]++;
    if (except >= 0) count[except] = 0;
    int most = 0;
    for (int c = 1; c < 16; ++c)
        if (count[c] > count[most]) most = c;
    return most;
}

// The row of the run's middle, or -1 where that is off the picture.
int text_row(const TextRun& run, int height, int rows) {
    const long middle_twice = 2L * run.y + run.char_height;
    if (middle_twice < 0 || middle_twice >= 2L * height) return -1;
    return static_cast<int>(middle_twice * rows / (2L * height));
}

// The run's glyphs painted over in the colour around them.
void erase_glyphs(const TextRun& run, int width, int height, uint8_t* picture) {
    const long n = static_cast<long>(run.text.size());
    const int around = most_common_colour(picture, width, height, run.x, run.x + n * run.char_width,
                                          run.y, run.y + run.char_height, run.colour & 15);
    for_each_glyph_pixel(run, width, height, [&](long x, long y) {
        picture[y * width + x] = static_cast<uint8_t>(around);
    });
}

void lay_run(const TextRun& run, int row, const uint8_t* picture, int width, int height,
             int columns, int rows, std::vector<TextCell>& cells) {
    const long n = static_cast<long>(run.text.size());
    // The run's middle, in cells, less half the characters, rounded to the nearest cell; a run
    // that is whole on the picture is moved in to stay whole where its characters fit.
    long first =
        floor_div((2L * run.x + n * run.char_width) * columns - (n - 1) * width, 2L * width);
    if (run.x >= 0 && run.x + n * run.char_width <= width && n <= columns)
        first = std::clamp(first, 0L, columns - n);
    int y0, y1;
    source_span(row, rows, height, &y0, &y1);
    for (long i = 0; i < n; ++i) {
        const long column = first + i;
        if (column < 0 || column >= columns) continue;
        int x0, x1;
        source_span(static_cast<int>(column), columns, width, &x0, &x1);
        const unsigned char c = static_cast<unsigned char>(run.text[i]);
        cells[static_cast<size_t>(row) * columns + column] = {
            static_cast<char>(c >= 32 && c < 127 ? c : ' '), run.colour & 15,
            most_common_colour(picture, width, height, x0, x1, y0, y1, -1)};
    }
}

LaidText lay_text(const std::vector<TextRun>& text, const uint8_t* pixels, int width, int height,
                  int columns, int rows) {
    LaidText laid;
    std::vector<const TextRun*> shown;
    for (const TextRun& run : text)
        if (!run.text.empty() && text_row(run, height, rows) >= 0 &&
            still_shown(run, pixels, width, height))
            shown.push_back(&run);
    if (shown.empty()) return laid;
    laid.picture.assign(pixels, pixels + static_cast<size_t>(width) * height);
    for (const TextRun* run : shown) erase_glyphs(*run, width, height, laid.picture.data());
    laid.cells.resize(static_cast<size_t>(columns) * rows);
    for (const TextRun* run : shown)
        lay_run(*run, text_row(*run, height, rows), laid.picture.data(), width, height, columns,
                rows, laid.cells);
    return laid;
}

} // namespace

Placement place_picture(const PixelSpace& space) {
    Placement at = {0, 0, 0, 0, SCREEN_WIDTH, SCREEN_HEIGHT};
    if (space.columns <= 0 || space.rows <= 0 || space.width_px < space.columns ||
        space.height_px < space.rows)
        return at;
    const int cell_width = space.width_px / space.columns;
    const int cell_height = space.height_px / space.rows;
    const int rows = std::max(1, space.rows - (space.last_row_scrolls ? 1 : 0));
    const int room_width = space.columns * cell_width, room_height = rows * cell_height;
    int fit_width = room_width, fit_height = room_height;
    if (space.max_width > 0) fit_width = std::min(fit_width, space.max_width);
    if (space.max_height > 0) fit_height = std::min(fit_height, space.max_height);
    const int factor = std::min(fit_width / SCREEN_WIDTH, fit_height / SCREEN_HEIGHT);
    if (factor >= 1) {
        at.width = SCREEN_WIDTH * factor;
        at.height = SCREEN_HEIGHT * factor;
    } else {
        fit_shape(fit_width, fit_height, &at.width, &at.height);
    }
    const int left = (room_width - at.width) / 2, top = (room_height - at.height) / 2;
    at.column = left / cell_width;
    at.row = top / cell_height;
    if (space.starts_inside_cells) {
        at.x = left % cell_width;
        at.y = top % cell_height;
    }
    return at;
}

// Ranks are distinct, so the brightest colour of a span is the one of its highest rank: the
// rows of a destination row are folded into one row of ranks first, then each span of it.
void reduce_brightest(const uint8_t* src, int src_width, int src_height, const Rgb* palette,
                      uint8_t* dst, int dst_width, int dst_height) {
    int rank[16];
    brightness_ranks(palette, rank);
    uint8_t rank_of_byte[256], colour_of_rank[16];
    for (int byte = 0; byte < 256; byte++)
        rank_of_byte[byte] = static_cast<uint8_t>(rank[byte & 15]);
    for (int c = 0; c < 16; c++) colour_of_rank[rank[c]] = static_cast<uint8_t>(c);
    std::vector<int> x_first(dst_width), x_last(dst_width);
    for (int x = 0; x < dst_width; x++)
        source_span(x, dst_width, src_width, &x_first[x], &x_last[x]);
    std::vector<uint8_t> ranks(src_width);
    for (int y = 0; y < dst_height; y++) {
        int y_first, y_last;
        source_span(y, dst_height, src_height, &y_first, &y_last);
        std::fill(ranks.begin(), ranks.end(), 0);
        for (int sy = y_first; sy < y_last; sy++) {
            const uint8_t* row = src + static_cast<size_t>(sy) * src_width;
            fold_ranks(row, src_width, rank_of_byte, ranks.data());
        }
        uint8_t* out = dst + static_cast<size_t>(y) * dst_width;
        for (int x = 0; x < dst_width; x++)
            out[x] = colour_of_rank[*std::max_element(&ranks[x_first[x]], &ranks[x_last[x]])];
    }
}

std::string encode_kitty(const uint8_t* pixels, int width, int height, const Rgb* palette, int x,
                         int y) {
    std::string out = kitty_keys("f=100,", x, y);
    KittyPieces pieces{&out, {}};
    const PngSink to_pieces = [&pieces](const uint8_t* bytes, size_t count) {
        pieces.append(bytes, count);
        return true;
    };
    std::string error;
    if (!write_indexed_png(pixels, width, height, palette, PNG_FAST, to_pieces, error))
        return encode_kitty_rgb(pixels, width, height, palette, x, y);
    pieces.finish();
    return out;
}

std::string encode_kitty_rgb(const uint8_t* pixels, int width, int height, const Rgb* palette,
                             int x, int y) {
    std::string out =
        kitty_keys("f=24,s=" + std::to_string(width) + ",v=" + std::to_string(height) + ",", x, y);
    KittyPieces pieces{&out, {}};
    append_rgb(pixels, width, height, palette, &pieces);
    pieces.finish();
    return out;
}

std::string encode_sixel(const uint8_t* pixels, int width, int height, const Rgb* palette) {
    std::string out = "\x1bP9;1q\"1;1;" + std::to_string(width) + ";" + std::to_string(height);
    for (int c = 0; c < 16; c++) {
        out += "#" + std::to_string(c) + ";2;" + std::to_string(whole_percent(palette[c].r)) + ";" +
               std::to_string(whole_percent(palette[c].g)) + ";" +
               std::to_string(whole_percent(palette[c].b));
    }
    std::vector<uint8_t> bits(16 * static_cast<size_t>(width), 0);
    for (int top = 0; top < height; top += 6) {
        if (top > 0) out += '-';
        append_sixel_band(pixels + static_cast<size_t>(top) * width, width,
                          std::min(6, height - top), bits.data(), &out);
    }
    out += "\x1b\\";
    return out;
}

std::string encode_symbols(const uint8_t* pixels, int width, int height, const Rgb* palette,
                           int columns, int rows, SymbolColours colours, SymbolShapes shapes,
                           const std::vector<TextRun>& text) {
    const LaidText laid = lay_text(text, pixels, width, height, columns, rows);
    if (!laid.picture.empty()) pixels = laid.picture.data();
    const std::vector<TextCell>& characters = laid.cells;
    std::vector<uint8_t> halves(static_cast<size_t>(columns) * rows * 2);
    if (shapes == SHAPES_SPACES) {
        // One pixel a cell, then each row of cells twice: both halves of a cell alike.
        std::vector<uint8_t> cells(static_cast<size_t>(columns) * rows);
        reduce_brightest(pixels, width, height, palette, cells.data(), columns, rows);
        for (size_t row = 0; row < static_cast<size_t>(rows); row++)
            for (size_t half = 2 * row; half <= 2 * row + 1; half++)
                std::copy_n(&cells[row * columns], columns, &halves[half * columns]);
    } else {
        reduce_brightest(pixels, width, height, palette, halves.data(), columns, rows * 2);
    }
    ColourCodes codes[16];
    for (int i = 0; i < 16; i++) codes[i] = colour_codes(palette[i], colours);
    std::string out;
    out.reserve(static_cast<size_t>(columns) * rows * 4);
    // Attributes last over cursor moves: what one row leaves set, the next one starts with.
    Attributes set;
    for (int row = 0; row < rows; row++) {
        // A cursor position before each row, never a line end, keeps the last row from
        // scrolling the screen.
        out += "\x1b[" + std::to_string(row + 1) + ";1H";
        const uint8_t* upper = &halves[static_cast<size_t>(2 * row) * columns];
        const uint8_t* lower = upper + columns;
        const TextCell* row_text =
            characters.empty() ? nullptr : &characters[static_cast<size_t>(row) * columns];
        for (int column = 0; column < columns; column++) {
            if (row_text && row_text[column].character) {
                const TextCell& cell = row_text[column];
                const char character[2] = {cell.character, '\0'};
                append_cell({character, cell.foreground, cell.background}, codes, &set, &out);
                continue;
            }
            append_cell(cell_look(upper[column] & 15, lower[column] & 15, palette, colours), codes,
                        &set, &out);
        }
    }
    return out;
}
