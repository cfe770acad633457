// Pictures for the graphics and display tests: a copy of the framebuffer, a comparison that
// prints the region that differs, a drawing run in a forked child (so plot's drawing state
// starts afresh for every picture), and a child environment in which no display opens.
#pragma once

#include "platform/graphics/graphics.h"
#include "platform/pixels/font.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using Picture = std::vector<uint8_t>; // SCREEN_WIDTH * SCREEN_HEIGHT colour indices

inline Picture blank_picture() {
    return Picture(SCREEN_WIDTH * SCREEN_HEIGHT, 0);
}

inline Picture current_picture() {
    const uint8_t* pixels = graphics_framebuffer();
    return Picture(pixels, pixels + SCREEN_WIDTH * SCREEN_HEIGHT);
}

inline void paint(Picture& picture, long x, long y, uint8_t color) {
    if (x >= 0 && x < SCREEN_WIDTH && y >= 0 && y < SCREEN_HEIGHT)
        picture[y * SCREEN_WIDTH + x] = color;
}

// Paints what a text should leave: each character's set glyph bits in its 8 x 8 cell, each bit
// a square of scale x scale pixels.
inline void paint_text(Picture& picture, long x, long y, const char* text, uint8_t color,
                       int scale = 1) {
    for (; *text; ++text, x += FONT_SIZE * scale) {
        const uint8_t* rows = font_glyph(static_cast<unsigned char>(*text));
        for (int row = 0; row < FONT_SIZE * scale; ++row)
            for (int column = 0; column < FONT_SIZE * scale; ++column)
                if (rows[row / scale] & (0x80 >> column / scale))
                    paint(picture, x + column, y + row, color);
    }
}

// One character per pixel: '.' for colour 0, the hex digit of the colour otherwise.
inline char pixel_char(uint8_t color) {
    return color == 0 ? '.' : color < 16 ? "0123456789ABCDEF"[color] : '?';
}

// Passes when the pictures are equal; otherwise reports the box of the differing pixels and
// dumps up to 64 x 24 pixels of it, expected beside actual.
inline ::testing::AssertionResult same_picture(const Picture& expected, const Picture& actual) {
    if (expected.size() != actual.size())
        return ::testing::AssertionFailure()
               << "picture of " << actual.size() << " pixels, not " << expected.size();
    int left = SCREEN_WIDTH, right = -1, top = SCREEN_HEIGHT, bottom = -1, count = 0;
    for (int y = 0; y < SCREEN_HEIGHT; ++y)
        for (int x = 0; x < SCREEN_WIDTH; ++x)
            if (expected[y * SCREEN_WIDTH + x] != actual[y * SCREEN_WIDTH + x]) {
                ++count;
                left = std::min(left, x), right = std::max(right, x);
                top = std::min(top, y), bottom = std::max(bottom, y);
            }
    if (count == 0) return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure();
    failure << count << " pixels differ within columns " << left << ".." << right << ", rows "
            << top << ".." << bottom << "\n";
    int from_x = std::max(0, left - 2), to_x = std::min({right + 2, from_x + 63, SCREEN_WIDTH - 1});
    int from_y = std::max(0, top - 2),
        to_y = std::min({bottom + 2, from_y + 23, SCREEN_HEIGHT - 1});
    failure << "rows " << from_y << ".." << to_y << ", columns " << from_x << ".." << to_x
            << ": expected | actual\n";
    for (int y = from_y; y <= to_y; ++y) {
        std::string expected_row, actual_row;
        for (int x = from_x; x <= to_x; ++x) {
            expected_row += pixel_char(expected[y * SCREEN_WIDTH + x]);
            actual_row += pixel_char(actual[y * SCREEN_WIDTH + x]);
        }
        failure << (y < 100 ? " " : "") << (y < 10 ? " " : "") << y << " " << expected_row << " | "
                << actual_row << "\n";
    }
    return failure;
}

inline bool write_all(int fd, const void* data, size_t size) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t written = write(fd, bytes, size);
        if (written <= 0) return false;
        bytes += written, size -= static_cast<size_t>(written);
    }
    return true;
}

inline bool read_all(int fd, void* data, size_t size) {
    char* bytes = static_cast<char*>(data);
    while (size > 0) {
        ssize_t got = read(fd, bytes, size);
        if (got <= 0) return false;
        bytes += got, size -= static_cast<size_t>(got);
    }
    return true;
}

// Runs draw in a forked child on the memory framebuffer and returns the picture it left; an
// empty picture, with a test failure, when the child does not deliver one.
template <typename Draw> Picture picture_in_child(Draw draw) {
    int channel[2];
    if (pipe(channel) != 0) {
        ADD_FAILURE() << "pipe failed";
        return {};
    }
    pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        int16_t driver = MEMORY_DRIVER, mode = 0;
        initgraph(&driver, &mode, "");
        if (graphresult() != grOk) _exit(2);
        draw();
        _exit(write_all(channel[1], graphics_framebuffer(), SCREEN_WIDTH * SCREEN_HEIGHT) ? 0 : 3);
    }
    close(channel[1]);
    Picture picture = blank_picture();
    bool delivered = child > 0 && read_all(channel[0], picture.data(), picture.size());
    close(channel[0]);
    int status = 0;
    if (child > 0) waitpid(child, &status, 0);
    if (!delivered || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        ADD_FAILURE() << "the drawing child ended with status " << status
                      << (delivered ? "" : ", without its picture");
        return {};
    }
    return picture;
}

// For a child process: no window system to connect to, no controlling terminal, standard
// output no terminal, so that neither the window nor the terminal view can open.
inline void leave_every_display() {
    setsid();
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    setenv("SDL_VIDEODRIVER", "x11", 1);
    setenv("TERM", "dumb", 1);
    int null_device = open("/dev/null", O_RDWR);
    for (int fd = 0; fd <= 2; ++fd)
        if (isatty(fd)) dup2(null_device, fd);
}
