// The terminal view's encoders: pure functions from a picture of colour indices (row by row
// from the top, each index 0..15 into a 16-entry palette) to the bytes a terminal is sent, and
// the placement of a picture in the terminal's cells. They keep no state and touch no device,
// so they are tested and measured without a terminal.
#pragma once

#include "platform/pixels/screen.h"

#include <cstdint>
#include <string>
#include <vector>

// Resizes src (src_width x src_height) to dst (dst_width x dst_height, each at least 1). Where
// the picture shrinks, every destination pixel takes the brightest colour of the source pixels
// merged into it, never an average, so a one-pixel line keeps its colour; where it grows, a
// source pixel is repeated.
void reduce_brightest(const uint8_t* src, int src_width, int src_height, const Rgb* palette,
                      uint8_t* dst, int dst_width, int dst_height);

// The space a pixel picture may take in a terminal.
struct PixelSpace {
    int columns, rows;         // the terminal's cells
    int width_px, height_px;   // its pixel size as the terminal reports it, 0 when unknown
    int max_width, max_height; // the largest picture the terminal takes, 0 for no limit
    bool last_row_scrolls;     // the cursor goes below the picture: its last row stays free
    bool starts_inside_cells;  // a picture may start at a pixel inside a cell
};

struct Placement {
    int column, row;   // the cell of the picture's top left corner, from 0
    int x, y;          // its first pixel inside that cell
    int width, height; // the picture's size in pixels
};

// Where the 640 x 480 picture goes: scaled by the largest whole factor that fits the whole
// cells (the leftover pixels of a size that is no whole number of cells do not count), or,
// where not even one does, reduced to the largest of its shape that fits; then centred in the
// cells, to the pixel where the picture may start inside a cell, else to the cell above and
// left of the centre. Unknown pixel sizes give 640 x 480 at the top left.
Placement place_picture(const PixelSpace& space);

// The picture as one kitty graphics command: a 4-bit indexed PNG of it in the palette, base64
// in chunks of at most 4096 bytes, shown at the cursor (x, y pixels into its cell) without
// moving it and without a reply. Where libpng cannot be opened, it is encode_kitty_rgb's.
std::string encode_kitty(const uint8_t* pixels, int width, int height, const Rgb* palette,
                         int x = 0, int y = 0);

// The same command with the picture as 24-bit RGB, uncompressed: 1.2 MB of base64 for the whole
// 640 x 480 picture, which takes a pty a tenth of a second, against a few kilobytes as PNG.
std::string encode_kitty_rgb(const uint8_t* pixels, int width, int height, const Rgb* palette,
                             int x = 0, int y = 0);

// The picture as one sixel image at 1:1 pixel aspect, its colours the 16 palette entries as
// colour registers 0..15 (whole percentages, so a channel may come back one unit off).
std::string encode_sixel(const uint8_t* pixels, int width, int height, const Rgb* palette);

enum SymbolColours {
    SYMBOLS_TRUECOLOR, // the palette's exact colours
    SYMBOLS_256,       // the nearest of the 240 fixed colours of a 256-colour terminal
    SYMBOLS_16,        // the nearest of the 16 standard terminal colours
    SYMBOLS_8,         // the 8 basic terminal colours, a bright colour as its normal one
    SYMBOLS_NONE,      // no colour codes: what is not black shown in inverse video
};

enum SymbolShapes {
    SHAPES_HALF_BLOCKS, // a cell's two halves each in a colour of their own
    SHAPES_SPACES,      // spaces alone, for a codeset without block symbols: one colour a cell
};

// The picture as symbols filling columns x rows cells, each row placed by a cursor position
// sequence, so nothing scrolls. The picture is first reduced, brightest-wins, to one pixel for
// each half of a cell (columns x (2 * rows)) or, with spaces, for each cell (columns x rows),
// so a one-pixel line or mark still colours the cell or half it falls in.
//
// The text the picture was drawn with (in its pixels) is written over that as the terminal's
// own characters, which two pixels a cell could never show: each run on the row of its middle,
// one character a cell, centred on its middle (moved in from an edge where a run whole on the
// picture would leave the cells), in its colour on the most common other colour
// of the cell's pixels. Only runs the picture still shows count (more than half of their
// glyphs' pixels in their colour); a later run writes over an earlier one.
std::string encode_symbols(const uint8_t* pixels, int width, int height, const Rgb* palette,
                           int columns, int rows, SymbolColours colours,
                           SymbolShapes shapes = SHAPES_HALF_BLOCKS,
                           const std::vector<TextRun>& text = {});
