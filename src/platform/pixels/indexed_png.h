// A picture of colour indices as a 4-bit indexed PNG in its 16-colour palette, written through
// libpng. libpng is opened at run time by the first picture written, so that the programs and
// views that write none start without it.
#pragma once

#include "platform/pixels/screen.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

enum PngEffort {
    PNG_SMALL, // libpng's own compression and filters: a third smaller, three times the time
    PNG_FAST,  // the least compression work: PNG files, and kitty pictures written every frame
};

// Takes the PNG's bytes as they come; false when it could not, with errno saying why (or 0).
using PngSink = std::function<bool(const uint8_t* bytes, size_t count)>;

// Writes pixels (width x height indices 0..15, row by row from the top) to sink. On failure
// returns false and sets error to the reason: the system's where the sink set errno, else
// libpng's, or why libpng could not be opened.
bool write_indexed_png(const uint8_t* pixels, int width, int height, const Rgb* palette,
                       PngEffort effort, const PngSink& sink, std::string& error);
