// The screen every surface shows: its size and the colours of its 16 indices.
#pragma once

#include <cstdint>
#include <string>

constexpr int SCREEN_WIDTH = 640;
constexpr int SCREEN_HEIGHT = 480;

struct Rgb {
    uint8_t r, g, b;
};
// The standard 16-colour palette, indexed by colour number.
extern const Rgb graphics_palette[16];

// A text as outtextxy drew it: the top left corner of its first character, the size of one
// character in pixels, the colour and the string. Kept beside the framebuffer, in the order
// drawn, until cleardevice, so that a surface with too few pixels for the glyphs can write
// the text as characters instead.
struct TextRun {
    int x, y;
    int char_width, char_height;
    uint8_t colour;
    std::string text;
};
