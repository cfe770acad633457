/*
 * Draws lines and text into one in-memory framebuffer and hands it to whichever surface is open: a
 * window, the terminal or memory alone. initgraph picks the surface and resets the drawing state;
 * until it succeeds, and again after closegraph, open_surface is null and the drawing and surface
 * calls do nothing. Each text drawn also leaves a run beside its pixels, and both go to the
 * surface on present and on key handling. Failures are kept in last_result until graphresult reads
 * them.
 */
#include "platform/graphics/graphics.h"

#include "platform/pixels/font.h"
#include "platform/pixels/surface.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

constexpr uint8_t HIGHEST_COLOR = 15;
constexpr int16_t LARGEST_CHARSIZE = 10;

// Indexed row first and contiguous, so a surface can read it as a flat array: at 640 pixels a row,
// (10, 2) is element 1290.
uint8_t framebuffer[SCREEN_HEIGHT][SCREEN_WIDTH];
std::vector<TextRun> text_runs;
uint8_t current_color = HIGHEST_COLOR;
int16_t text_scale = 1;
int16_t last_result = grOk;
const Surface* open_surface = nullptr;
char detect_failure[512];

bool memory_open(char*, size_t) {
    return true;
}
void memory_present(const uint8_t*, const std::vector<TextRun>&) {}
int memory_event_fd() {
    return -1;
}
KeyEvent memory_take_key(const uint8_t*, const std::vector<TextRun>&) {
    return {};
}
void memory_close() {}
void memory_set_caption(const char*) {}

// The entries are matched by position, so they must keep the order of Surface's members.
const Surface memory_surface = {memory_open,     memory_present, memory_event_fd,
                                memory_take_key, memory_close,   memory_set_caption};

// Takes long because glyph and line positions can run past the int16_t range before they are
// clipped.
bool on_screen(long x, long y) {
    return x >= 0 && x < SCREEN_WIDTH && y >= 0 && y < SCREEN_HEIGHT;
}

void put_pixel(long x, long y) {
    if (on_screen(x, y)) framebuffer[y][x] = current_color;
}

// Pixels and runs are dropped together; otherwise a surface would still be handed texts whose
// pixels are gone.
void clear_framebuffer() {
    std::memset(framebuffer, 0, sizeof framebuffer);
    text_runs.clear();
}

// Tries to open a surface; a null surface is one this build does not have.
bool try_open(const Surface* surface, char* why, size_t why_size) {
    if (!surface) {
        std::snprintf(why, why_size, "not available in this build");
        return false;
    }
    if (surface->open(why, why_size)) return true;
    // Works only if the caller passes why as an empty string, as detect_surface does; a reason the
    // surface wrote itself is kept.
    if (why[0] == '\0') std::snprintf(why, why_size, "cannot be opened");
    return false;
}

const Surface* detect_surface() {
    detect_failure[0] = '\0';
    char window_why[200] = "", terminal_why[200] = "";
    const Surface* window = window_surface();
    if (try_open(window, window_why, sizeof window_why)) return window;
    const Surface* terminal = terminal_surface();
    if (try_open(terminal, terminal_why, sizeof terminal_why)) return terminal;
    // Both reasons fit whole: at most 199 characters each plus 32 of fixed text, under the 512 of
    // the buffer.
    std::snprintf(detect_failure, sizeof detect_failure, "No display: window: %s; terminal: %s",
                  window_why, terminal_why);
    return nullptr;
}

// Walks the major axis from the end with the lower major coordinate, the minor axis moving to
// the nearest whole pixel, halves away from that end, so a line and its reverse draw the same
// pixels. Only the steps whose major coordinate lies on the screen are walked, the first minor
// position computed as if the walk had begun at the end point: a clipped line keeps the pixels
// and the slope of the whole one.
void draw_line(long x1, long y1, long x2, long y2) {
    // For a steep line the coordinates are swapped, so that x is the major axis below and m never
    // exceeds n; the loop swaps them back when it draws.
    bool steep = std::labs(y2 - y1) > std::labs(x2 - x1);
    if (steep) {
        std::swap(x1, y1);
        std::swap(x2, y2);
    }
    if (x2 < x1) {
        std::swap(x1, x2);
        std::swap(y1, y2);
    }
    long long n = x2 - x1, m = std::labs(y2 - y1);
    long minor_sign = y2 < y1 ? -1 : 1;
    long major_high = (steep ? SCREEN_HEIGHT : SCREEN_WIDTH) - 1;
    // From x = -100 to 100 with y from 0 to 50, first is 100 and the numerator 2*100*50 + 200 =
    // 10200; over 400 that gives offset 25, the height the whole line has at x = 0. A line wholly
    // beyond either end of the major axis gets first > last and draws nothing.
    long first = std::max(0L, -x1), last = std::min(static_cast<long>(n), major_high - x1);

    // The minor offset at step i is floor((2*i*m + n) / (2*n)); the remainder carries the walk.
    long long denominator = 2 * n, numerator = 2 * first * m + n;
    // A single point has n = 0; the test avoids dividing by zero, and the loop then runs once at
    // offset 0.
    long long offset = n ? numerator / denominator : 0;
    long long remainder = n ? numerator % denominator : 0;
    for (long i = first; i <= last; ++i) {
        long major = x1 + i, minor = y1 + minor_sign * static_cast<long>(offset);
        if (steep)
            put_pixel(minor, major);
        else
            put_pixel(major, minor);
        remainder += 2 * m;
        // One subtraction is enough, since 2*m is at most the denominator. From (0,0) to (4,2) the
        // remainder starts at 4 of 8 and the minor positions are 0, 1, 1, 2, 2.
        if (remainder >= denominator) {
            remainder -= denominator;
            ++offset;
        }
    }
}

// Bit 0x80 is the leftmost column, and each set bit becomes a scale x scale block: at x = 100 and
// scale 2, column 3 covers 106 and 107. Clear bits leave the pixels beneath untouched.
void draw_glyph(long x, long y, unsigned char c, int scale) {
    const uint8_t* rows = font_glyph(c);
    for (int row = 0; row < FONT_SIZE; ++row)
        for (int column = 0; column < FONT_SIZE; ++column)
            if (rows[row] & (0x80 >> column))
                for (int dy = 0; dy < scale; ++dy)
                    for (int dx = 0; dx < scale; ++dx)
                        put_pixel(x + column * scale + dx, y + row * scale + dy);
}

} // namespace

void initgraph(int16_t* graphdriver, int16_t* graphmode, const char*) {
    // Closing first also leaves open_surface null, which the failure test below relies on when the
    // driver is unknown or nothing opens.
    if (open_surface) closegraph();
    *graphmode = 0;
    if (*graphdriver == MEMORY_DRIVER)
        open_surface = &memory_surface;
    else if (*graphdriver == DETECT)
        open_surface = detect_surface();
    if (!open_surface) {
        last_result = *graphdriver == DETECT ? grNotDetected : grInvalidDriver;
        return;
    }
    clear_framebuffer();
    current_color = HIGHEST_COLOR;
    text_scale = 1;
    last_result = grOk;
}

int16_t graphresult() {
    int16_t result = last_result;
    last_result = grOk;
    return result;
}

const char* grapherrormsg(int16_t errorcode) {
    static char unknown[32];
    switch (errorcode) {
    case grOk:
        return "No error";
    case grNotDetected:
        return detect_failure[0] ? detect_failure : "No display";
    case grInvalidDriver:
        return "Invalid graphics driver";
    case grInvalidFontNum:
        return "Invalid font number";
    default:
        // The cast to 16 bits makes -1 read as 65535. The buffer is shared, so the next code
        // without a text overwrites it.
        std::snprintf(unknown, sizeof unknown, "Graphics error (%u)",
                      static_cast<unsigned>(static_cast<uint16_t>(errorcode)));
        return unknown;
    }
}

int16_t getmaxx() {
    return SCREEN_WIDTH - 1;
}
int16_t getmaxy() {
    return SCREEN_HEIGHT - 1;
}

// Colours wrap modulo 16, as the low four bits of the index select the palette entry.
void setcolor(int16_t color) {
    current_color = static_cast<uint8_t>(color & HIGHEST_COLOR);
}

void line(int16_t x1, int16_t y1, int16_t x2, int16_t y2) {
    if (open_surface) draw_line(x1, y1, x2, y2);
}

// An empty string leaves no run. A run is recorded even where its glyphs are clipped, with the
// colour and size in force now, so later setcolor or settextstyle calls don't change it.
void outtextxy(int16_t x, int16_t y, const char* textstring) {
    if (!open_surface || !*textstring) return;
    const int size = FONT_SIZE * text_scale;
    long left = x;
    for (const char* c = textstring; *c; ++c, left += size)
        draw_glyph(left, y, static_cast<unsigned char>(*c), text_scale);
    text_runs.push_back({x, y, size, size, current_color, textstring});
}

// A refused font or direction returns before the scale is touched. A later valid call does not
// clear the error; graphresult or initgraph does.
void settextstyle(int16_t font, int16_t direction, int16_t charsize) {
    if (font != DEFAULT_FONT || direction != HORIZ_DIR) {
        last_result = grInvalidFontNum;
        return;
    }
    text_scale = std::clamp<int16_t>(charsize, 1, LARGEST_CHARSIZE);
}

int16_t textwidth(const char* textstring) {
    const size_t width = std::strlen(textstring) * FONT_SIZE * text_scale;
    // Capped rather than wrapped to a negative width: 5000 characters at scale 1 are 40000 pixels
    // and give 32767.
    return static_cast<int16_t>(std::min<size_t>(width, INT16_MAX));
}

int16_t textheight(const char*) {
    return static_cast<int16_t>(FONT_SIZE * text_scale);
}

void cleardevice() {
    if (open_surface) clear_framebuffer();
}

// The early return makes a second call harmless. Colour and text scale stay as they are until the
// next successful initgraph resets them.
void closegraph() {
    if (!open_surface) return;
    open_surface->close();
    open_surface = nullptr;
    clear_framebuffer();
}

int16_t getpixel(int16_t x, int16_t y) {
    if (!open_surface || !on_screen(x, y)) return -1;
    return framebuffer[y][x];
}

const uint8_t* graphics_framebuffer() {
    return &framebuffer[0][0];
}

const std::vector<TextRun>& graphics_text_runs() {
    return text_runs;
}

bool graphics_active() {
    return open_surface != nullptr;
}

bool graphics_window_open() {
    // The null test matters: in a build without a window, window_surface is null too and would
    // equal a closed open_surface. The comparison also needs window_surface to return the same
    // address on each call.
    return open_surface && open_surface == window_surface();
}

bool graphics_in_terminal() {
    return open_surface && open_surface == terminal_surface();
}

void graphics_present() {
    if (open_surface) open_surface->present(graphics_framebuffer(), text_runs);
}

void graphics_set_caption(const char* caption) {
    if (open_surface) open_surface->set_caption(caption);
}

int graphics_event_fd() {
    return open_surface ? open_surface->event_fd() : -1;
}

KeyEvent graphics_take_key() {
    // The pixels and texts go along because handling pending events can mean repainting the
    // picture.
    return open_surface ? open_surface->take_key(graphics_framebuffer(), text_runs) : KeyEvent{};
}
