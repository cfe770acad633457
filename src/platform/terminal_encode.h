// The terminal view's encoders: pure functions from a picture of colour indices (row by row
// from the top, each index 0..15 into a 16-entry palette) to the bytes a terminal is sent.
// They keep no state and touch no device, so they are tested and measured without a terminal.
#pragma once

#include "platform/graphics.h"

#include <cstdint>
#include <string>

// Resizes src (src_width x src_height) to dst (dst_width x dst_height, each at least 1). Where
// the picture shrinks, every destination pixel takes the brightest colour of the source pixels
// merged into it, never an average, so a one-pixel line keeps its colour; where it grows, a
// source pixel is repeated.
void reduce_brightest(const uint8_t* src, int src_width, int src_height, const Rgb* palette,
                      uint8_t* dst, int dst_width, int dst_height);

// The picture as one kitty graphics command: 24-bit RGB at its own size, zlib-compressed,
// base64 in chunks of at most 4096 bytes, shown at the cursor without moving it and without a
// reply.
std::string encode_kitty(const uint8_t* pixels, int width, int height, const Rgb* palette);

// The picture as one sixel image at 1:1 pixel aspect, its colours the 16 palette entries as
// colour registers 0..15 (whole percentages, so a channel may come back one unit off).
std::string encode_sixel(const uint8_t* pixels, int width, int height, const Rgb* palette);

enum SymbolColours {
    SYMBOLS_TRUECOLOR, // the palette's exact colours
    SYMBOLS_256,       // the nearest of the 240 fixed colours of a 256-colour terminal
    SYMBOLS_16,        // the nearest of the 16 standard terminal colours
};

// The picture as half-block symbols filling columns x rows cells, each row placed by a cursor
// position sequence, so nothing scrolls. The picture is first reduced, brightest-wins, to
// columns x (2 * rows) pixels: one pixel for each half of a cell.
std::string encode_symbols(const uint8_t* pixels, int width, int height, const Rgb* palette,
                           int columns, int rows, SymbolColours colours);
