#include "platform/terminal_encode.h"

#include <chafa.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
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

std::vector<uint8_t> to_rgb(const uint8_t* pixels, size_t count, const Rgb* palette) {
    std::vector<uint8_t> rgb(count * 3);
    for (size_t i = 0; i < count; i++) {
        const Rgb& c = palette[pixels[i] & 15];
        rgb[3 * i] = c.r;
        rgb[3 * i + 1] = c.g;
        rgb[3 * i + 2] = c.b;
    }
    return rgb;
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

// One colour's row of sixels in a band, run-length coded, the trailing empty ones left out.
void append_sixel_row(const uint8_t* bits, int width, std::string* out) {
    int end = width;
    while (end > 0 && bits[end - 1] == 0) end--;
    for (int x = 0; x < end;) {
        int run = 1;
        while (x + run < end && bits[x + run] == bits[x]) run++;
        append_sixel_run(static_cast<char>('?' + bits[x]), run, out);
        x += run;
    }
}

void append_sixel_band(const uint8_t* pixels, int width, int height, int top, std::string* out) {
    std::vector<uint8_t> bits(16 * static_cast<size_t>(width), 0);
    bool present[16] = {};
    for (int k = 0; k < 6 && top + k < height; k++) {
        const uint8_t* row = pixels + static_cast<size_t>(top + k) * width;
        for (int x = 0; x < width; x++) {
            int c = row[x] & 15;
            bits[static_cast<size_t>(c) * width + x] |= 1 << k;
            present[c] = true;
        }
    }
    bool first = true;
    for (int c = 0; c < 16; c++) {
        if (!present[c]) continue;
        if (!first) *out += '$';
        first = false;
        *out += '#';
        *out += std::to_string(c);
        append_sixel_row(&bits[static_cast<size_t>(c) * width], width, out);
    }
}

int whole_percent(uint8_t channel) {
    return (channel * 100 + 127) / 255;
}

ChafaCanvasMode chafa_mode(SymbolColours colours) {
    switch (colours) {
    case SYMBOLS_TRUECOLOR:
        return CHAFA_CANVAS_MODE_TRUECOLOR;
    case SYMBOLS_256:
        // The first 16 of 256 are the user's theme; the other 240 are the same everywhere.
        return CHAFA_CANVAS_MODE_INDEXED_240;
    case SYMBOLS_16:
    case SYMBOLS_8:
        break;
    case SYMBOLS_NONE:
        return CHAFA_CANVAS_MODE_FGBG_BGFG;
    }
    return CHAFA_CANVAS_MODE_INDEXED_16;
}

// chafa matches every cell of 8 x 8 pixels against its symbols. Handing it the half-cell grid
// blown up to exactly that size, each half a solid block, leaves it nothing to scale or
// average: a cell's two halves become the lower-half symbol's two colours.
std::vector<uint8_t> cell_image(const uint8_t* halves, int columns, int rows, const Rgb* palette) {
    const int width = columns * CHAFA_SYMBOL_WIDTH_PIXELS;
    std::vector<uint8_t> image(static_cast<size_t>(width) * rows * CHAFA_SYMBOL_HEIGHT_PIXELS * 3);
    uint8_t* p = image.data();
    for (int y = 0; y < rows * CHAFA_SYMBOL_HEIGHT_PIXELS; y++) {
        const uint8_t* half_row =
            halves + static_cast<size_t>(y * 2 / CHAFA_SYMBOL_HEIGHT_PIXELS) * columns;
        for (int x = 0; x < width; x++) {
            const Rgb& c = palette[half_row[x / CHAFA_SYMBOL_WIDTH_PIXELS] & 15];
            *p++ = c.r;
            *p++ = c.g;
            *p++ = c.b;
        }
    }
    return image;
}

ChafaCanvas* symbol_canvas(int columns, int rows, SymbolColours colours, SymbolShapes shapes) {
    // chafa's worker threads cost more than the few cells of a terminal take.
    chafa_set_n_threads(1);
    ChafaSymbolMap* symbols = chafa_symbol_map_new();
    const int tags = shapes == SHAPES_SPACES
                         ? CHAFA_SYMBOL_TAG_SPACE
                         : CHAFA_SYMBOL_TAG_VHALF | CHAFA_SYMBOL_TAG_SPACE | CHAFA_SYMBOL_TAG_SOLID;
    chafa_symbol_map_add_by_tags(symbols, static_cast<ChafaSymbolTags>(tags));
    ChafaCanvasConfig* config = chafa_canvas_config_new();
    chafa_canvas_config_set_geometry(config, columns, rows);
    chafa_canvas_config_set_canvas_mode(config, chafa_mode(colours));
    chafa_canvas_config_set_pixel_mode(config, CHAFA_PIXEL_MODE_SYMBOLS);
    chafa_canvas_config_set_symbol_map(config, symbols);
    chafa_canvas_config_set_color_space(config, CHAFA_COLOR_SPACE_RGB);
    chafa_canvas_config_set_dither_mode(config, CHAFA_DITHER_MODE_NONE);
    chafa_canvas_config_set_work_factor(config, 0.0f);
    // Preprocessing boosts contrast and saturation in the indexed modes: another colour.
    chafa_canvas_config_set_preprocessing_enabled(config, FALSE);
    // Repeat and skip sequences are not understood by every terminal.
    chafa_canvas_config_set_optimizations(config, CHAFA_OPTIMIZATION_REUSE_ATTRIBUTES);
    ChafaCanvas* canvas = chafa_canvas_new(config);
    chafa_canvas_config_unref(config);
    chafa_symbol_map_unref(symbols);
    return canvas;
}

// chafa separates rows by line ends; a cursor position before each row instead keeps the
// last row from scrolling the screen.
void append_rows_placed(const GString* printed, std::string* out) {
    int row = 1;
    size_t start = 0;
    for (size_t i = 0; i <= printed->len; i++) {
        if (i < printed->len && printed->str[i] != '\n') continue;
        *out += "\x1b[" + std::to_string(row++) + ";1H";
        out->append(printed->str + start, i - start);
        start = i + 1;
    }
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

// Symbols without colour codes show the terminal's own two colours: every colour but black is
// the foreground, so no line is lost to a threshold.
const Rgb TWO_LEVELS[16] = {{0, 0, 0},       {255, 255, 255}, {255, 255, 255}, {255, 255, 255},
                            {255, 255, 255}, {255, 255, 255}, {255, 255, 255}, {255, 255, 255},
                            {255, 255, 255}, {255, 255, 255}, {255, 255, 255}, {255, 255, 255},
                            {255, 255, 255}, {255, 255, 255}, {255, 255, 255}, {255, 255, 255}};

// A terminal of eight colours has no bright ones (SGR 90-97, 100-107): each is sent as its
// normal one, so yellow stays yellow where the nearest of eight would be grey or red.
std::string without_bright_colours(const std::string& text) {
    std::string out;
    size_t at = 0;
    for (size_t start; (start = text.find("\x1b[", at)) != std::string::npos;) {
        out.append(text, at, start - at);
        size_t end = text.find_first_not_of("0123456789;", start + 2);
        if (end == std::string::npos || text[end] != 'm') {
            out.append(text, start, 2);
            at = start + 2;
            continue;
        }
        std::istringstream params(text.substr(start + 2, end - start - 2));
        std::string rewritten;
        for (std::string param; std::getline(params, param, ';');) {
            int value = std::atoi(param.c_str());
            if ((value >= 90 && value <= 97) || (value >= 100 && value <= 107)) value -= 60;
            rewritten += (rewritten.empty() ? "" : ";") + std::to_string(value);
        }
        out += "\x1b[" + rewritten + "m";
        at = end + 1;
    }
    out.append(text, at, std::string::npos);
    return out;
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

void reduce_brightest(const uint8_t* src, int src_width, int src_height, const Rgb* palette,
                      uint8_t* dst, int dst_width, int dst_height) {
    int rank[16];
    brightness_ranks(palette, rank);
    std::vector<int> x_first(dst_width), x_last(dst_width);
    for (int x = 0; x < dst_width; x++)
        source_span(x, dst_width, src_width, &x_first[x], &x_last[x]);
    for (int y = 0; y < dst_height; y++) {
        int y_first, y_last;
        source_span(y, dst_height, src_height, &y_first, &y_last);
        for (int x = 0; x < dst_width; x++) {
            int best = src[static_cast<size_t>(y_first) * src_width + x_first[x]] & 15;
            for (int sy = y_first; sy < y_last; sy++) {
                const uint8_t* row = src + static_cast<size_t>(sy) * src_width;
                for (int sx = x_first[x]; sx < x_last[x]; sx++)
                    if (rank[row[sx] & 15] > rank[best]) best = row[sx] & 15;
            }
            dst[static_cast<size_t>(y) * dst_width + x] = static_cast<uint8_t>(best);
        }
    }
}

std::string encode_kitty(const uint8_t* pixels, int width, int height, const Rgb* palette, int x,
                         int y) {
    const size_t chunk = 4096;
    std::vector<uint8_t> rgb = to_rgb(pixels, static_cast<size_t>(width) * height, palette);
    // Uncompressed, the picture is 1.2 MB of base64, which takes a pty a tenth of a second.
    uLongf packed_size = compressBound(rgb.size());
    std::vector<uint8_t> packed(packed_size);
    compress2(packed.data(), &packed_size, rgb.data(), rgb.size(), 1);
    std::string data;
    data.reserve((packed_size + 2) / 3 * 4);
    append_base64(packed.data(), packed_size, &data);
    std::string out = "\x1b_Ga=T,f=24,o=z,s=" + std::to_string(width) +
                      ",v=" + std::to_string(height) + ",C=1,q=2,";
    if (x > 0) out += "X=" + std::to_string(x) + ",";
    if (y > 0) out += "Y=" + std::to_string(y) + ",";
    for (size_t at = 0; at < data.size() || at == 0; at += chunk) {
        if (at > 0) out += "\x1b_G";
        out += at + chunk < data.size() ? "m=1;" : "m=0;";
        out.append(data, at, chunk);
        out += "\x1b\\";
    }
    return out;
}

std::string encode_sixel(const uint8_t* pixels, int width, int height, const Rgb* palette) {
    std::string out = "\x1bP9;1q\"1;1;" + std::to_string(width) + ";" + std::to_string(height);
    for (int c = 0; c < 16; c++) {
        out += "#" + std::to_string(c) + ";2;" + std::to_string(whole_percent(palette[c].r)) + ";" +
               std::to_string(whole_percent(palette[c].g)) + ";" +
               std::to_string(whole_percent(palette[c].b));
    }
    for (int top = 0; top < height; top += 6) {
        if (top > 0) out += '-';
        append_sixel_band(pixels, width, height, top, &out);
    }
    out += "\x1b\\";
    return out;
}

std::string encode_symbols(const uint8_t* pixels, int width, int height, const Rgb* palette,
                           int columns, int rows, SymbolColours colours, SymbolShapes shapes) {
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
    std::vector<uint8_t> image =
        cell_image(halves.data(), columns, rows, colours == SYMBOLS_NONE ? TWO_LEVELS : palette);

    ChafaCanvas* canvas = symbol_canvas(columns, rows, colours, shapes);
    const int image_width = columns * CHAFA_SYMBOL_WIDTH_PIXELS;
    chafa_canvas_draw_all_pixels(canvas, CHAFA_PIXEL_RGB8, image.data(), image_width,
                                 rows * CHAFA_SYMBOL_HEIGHT_PIXELS, image_width * 3);
    ChafaTermInfo* term = chafa_term_db_get_fallback_info(chafa_term_db_get_default());
    GString* printed = chafa_canvas_print(canvas, term);
    std::string out;
    append_rows_placed(printed, &out);
    g_string_free(printed, TRUE);
    chafa_term_info_unref(term);
    chafa_canvas_unref(canvas);
    return colours == SYMBOLS_8 ? without_bright_colours(out) : out;
}
