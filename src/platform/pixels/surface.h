// A surface shows the framebuffer somewhere: in a window or in the terminal (what the manual
// pages and the README call the window view and the terminal view).
#pragma once

#include "platform/pixels/key_event.h"
#include "platform/pixels/screen.h"
#include <cstddef>

#include <cstdint>
#include <vector>

struct Surface {
    // Opens the surface. On failure writes why into why[0 .. why_size-1] and returns false.
    bool (*open)(char* why, size_t why_size);
    // Shows the framebuffer (SCREEN_WIDTH * SCREEN_HEIGHT colour indices), drawn with the
    // texts of text, which a surface with too few pixels for the glyphs may write as characters.
    void (*present)(const uint8_t* pixels, const std::vector<TextRun>& text);
    // A descriptor readable when events are pending, or -1 to be polled.
    int (*event_fd)();
    // Handles pending events, repainting from pixels and text where needed; returns the key
    // typed, the window's close, or no key.
    KeyEvent (*take_key)(const uint8_t* pixels, const std::vector<TextRun>& text);
    // Closes the surface and gives back what it took.
    void (*close)();
    // Names what the picture shows ("" for nothing), from the next present on.
    void (*set_caption)(const char* caption);
};

const Surface* window_surface();
const Surface* terminal_surface();
