// The graphics screen as a PNG file: 640 x 480, 4-bit indexed in the graphics layer's palette.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// Writes pixels (SCREEN_WIDTH * SCREEN_HEIGHT colour indices, row by row) to out, which stays
// open. On failure returns false and sets error to the reason.
bool write_png(FILE* out, const uint8_t* pixels, std::string& error);

// As write_png, to a file at path (replaced if it exists, and only once the picture is whole:
// a failed write leaves what was there); "-" is standard output.
bool write_png_file(const std::string& path, const uint8_t* pixels, std::string& error);

// The same for a picture of width x height colour indices (the timeline's).
bool write_png(FILE* out, const uint8_t* pixels, int width, int height, std::string& error);
bool write_png_file(const std::string& path, const uint8_t* pixels, int width, int height,
                    std::string& error);
