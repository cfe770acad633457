// The graphics library the program draws through: one screen of 640 x 480 pixels in the
// standard 16-colour palette, shown in a window, in the terminal, or kept in memory only.
//
// After a successful initgraph: the screen is blank in colour 0, the drawing colour is 15,
// the viewport is the whole screen with clipping at its edges, lines are solid, one pixel
// wide and replace the pixels beneath them (both end points drawn), and text is the 8 x 8
// font at magnification 1, horizontal, justified left and top. Drawing outside graphics mode
// does nothing. The layer keeps its state in statics: one screen per process, not thread-safe.
#pragma once

#include "platform/pixels/screen.h"
#include "platform/pixels/surface.h"

#include <cstdint>
#include <string>
#include <vector>

enum graphics_drivers : int16_t {
    DETECT = 0,          // a window where a display works, else the terminal
    MEMORY_DRIVER = 100, // the framebuffer alone, shown nowhere (tests, fuzzing)
};

enum graphics_errors : int16_t {
    grOk = 0,
    grNotDetected = -2, // no display to draw on; grapherrormsg says why
    grInvalidDriver = -4,
    grInvalidFontNum = -14,
};

// Switches to graphics mode (closing an open surface first). *graphdriver selects the
// surface: DETECT tries the window, then the terminal; MEMORY_DRIVER opens the framebuffer
// alone; any other value fails with grInvalidDriver. *graphmode receives the mode (always 0).
// pathtodriver is accepted and not used. The outcome is left for graphresult.
void initgraph(int16_t* graphdriver, int16_t* graphmode, const char* pathtodriver);

// The result of the last operation, grOk or a negative code; reading it resets it to grOk.
int16_t graphresult();

// A text for a result code. For grNotDetected after a DETECT it names the reasons both
// surfaces gave: "No display: window: <reason>; terminal: <reason>". A code without a text
// gives "Graphics error (<code as unsigned 16-bit>)". The text stays valid until the next
// initgraph or grapherrormsg.
const char* grapherrormsg(int16_t errorcode);

int16_t getmaxx();
int16_t getmaxy();
// Colours outside 0..15 are reduced modulo 16 (their low four bits: 16 is 0, -1 is 15).
void setcolor(int16_t color);
void line(int16_t x1, int16_t y1, int16_t x2, int16_t y2);
// (x, y) is the top left corner of the first character; each character covers 8 x 8 pixels
// times the text's magnification and only its glyph's set bits are drawn.
void outtextxy(int16_t x, int16_t y, const char* textstring);

enum font_names : int16_t { DEFAULT_FONT = 0 };
enum text_directions : int16_t { HORIZ_DIR = 0 };
// The default font horizontally, each glyph bit charsize x charsize pixels (1 to 10; 0 and
// below are 1, above 10 is 10). Another font or direction changes nothing and leaves
// grInvalidFontNum for graphresult.
void settextstyle(int16_t font, int16_t direction, int16_t charsize);
// The size in pixels of textstring at the present magnification.
int16_t textwidth(const char* textstring);
int16_t textheight(const char* textstring);
void cleardevice();
// Closes the surface and leaves graphics mode; the framebuffer is blank again.
void closegraph();

// The colour index at (x, y), or -1 outside the screen or outside graphics mode.
int16_t getpixel(int16_t x, int16_t y);

// --- Below: the platform's own, for the console's key wait and for the surfaces. ---

// The screen, SCREEN_WIDTH * SCREEN_HEIGHT colour indices, row by row from the top.
const uint8_t* graphics_framebuffer();

// The texts drawn since the last cleardevice, in the order drawn.
const std::vector<TextRun>& graphics_text_runs();

// True between a successful initgraph and closegraph.
bool graphics_active();

// True while the open surface is a window, which has keys and a close of its own.
bool graphics_window_open();
// True while the screen is shown in the terminal the process runs in.
bool graphics_in_terminal();

// Shows the framebuffer on the open surface as it is now (the drawing is done). The key wait
// calls it; nothing is presented per drawing operation. The surface calls below do nothing
// outside graphics mode, and the memory surface has no descriptor and no keys.
void graphics_present();

// Names what the picture shows, in the locale's encoding, from the next present on: the window
// gives it in its title after the program's name, the terminal view in the line under the
// picture. Without one (after initgraph, or with "") the title is the program's name alone and
// the picture fills the terminal. Does nothing outside graphics mode.
void graphics_set_caption(const char* caption);

// A descriptor that becomes readable when the surface has events to handle, or -1 when the
// surface must be polled (then graphics_take_key is called at short intervals).
int graphics_event_fd();

// Handles the surface's pending events (repaint, resize, keys); returns the key typed, the
// window's close, or no key.
KeyEvent graphics_take_key();
