// The screen every surface shows: its size and the colours of its 16 indices.
#pragma once

#include <cstdint>

constexpr int SCREEN_WIDTH = 640;
constexpr int SCREEN_HEIGHT = 480;

struct Rgb {
    uint8_t r, g, b;
};
// The standard 16-colour palette, indexed by colour number.
extern const Rgb graphics_palette[16];
