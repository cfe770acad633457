/*
 * Answers the graphics calls without a screen: drawing and presenting do nothing, yet graphresult
 * reports grOk. As graphics_active stays false and no key or descriptor is ever offered, a key
 * wait built on these calls has only standard input.
 */
#include "platform/graphics.h"

#include "platform/font.h"
#include "platform/surface.h"

const Rgb graphics_palette[16] = {};
void initgraph(int16_t*, int16_t*, const char*) {}
int16_t graphresult() { return grOk; }
const char* grapherrormsg(int16_t) { return ""; }
int16_t getmaxx() { return SCREEN_WIDTH - 1; }
int16_t getmaxy() { return SCREEN_HEIGHT - 1; }
void setcolor(int16_t) {}
void line(int16_t, int16_t, int16_t, int16_t) {}
void outtextxy(int16_t, int16_t, const char*) {}
void cleardevice() {}
void closegraph() {}
int16_t getpixel(int16_t, int16_t) { return -1; }
const uint8_t* graphics_framebuffer() { return nullptr; }
bool graphics_active() { return false; }
void graphics_present() {}
int graphics_event_fd() { return -1; }
int graphics_take_key() { return GRAPHICS_NO_KEY; }
