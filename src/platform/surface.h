// A surface shows the framebuffer somewhere: in a window or in the terminal.
#pragma once

#include <cstddef>
#include <cstdint>

struct Surface {
    // Opens the surface. On failure writes why into why[0 .. why_size-1] and returns false.
    bool (*open)(char* why, size_t why_size);
    // Shows the framebuffer (SCREEN_WIDTH * SCREEN_HEIGHT colour indices).
    void (*present)(const uint8_t* pixels);
    // A descriptor readable when events are pending, or -1 to be polled.
    int (*event_fd)();
    // Handles pending events, repainting from pixels where needed; returns a key code,
    // GRAPHICS_WINDOW_CLOSED or GRAPHICS_NO_KEY.
    int (*take_key)(const uint8_t* pixels);
    // Closes the surface and gives back what it took.
    void (*close)();
    // Names what the picture shows ("" for nothing), from the next present on.
    void (*set_caption)(const char* caption);
};

const Surface* window_surface();
const Surface* terminal_surface();
