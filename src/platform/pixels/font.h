// The 8 x 8 bitmap font of the graphics library.
#pragma once

#include <cstdint>

constexpr int FONT_SIZE = 8;

// The glyph of character c: eight rows, top first; bit 7 of a row is its leftmost pixel.
// Characters outside printable ASCII (32..126) have a blank glyph.
const uint8_t* font_glyph(unsigned char c);
