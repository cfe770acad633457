// The window surface: the framebuffer shown in an SDL window, scaled by a whole factor.
#include "platform/library/library.h"
#include "platform/pixels/screen.h"
#include "platform/pixels/surface.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <iconv.h>
#include <langinfo.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Room left around the window for its frame and title bar when choosing the factor.
constexpr int DECORATION_ROOM_X = 32;
constexpr int DECORATION_ROOM_Y = 64;

using SetErrorHandler = decltype(&XSetErrorHandler);
using Sync = decltype(&XSync);

// The window on X11 as the X library knows it, and the calls taken from that library.
struct X11Window {
    Display* display = nullptr;
    Window id = 0;
    void* library = nullptr;
    SetErrorHandler set_error_handler = nullptr;
    Sync sync = nullptr;
    XErrorHandler previous_handler = nullptr;
    bool gone = false; // destroyed by another client
};

struct WindowState {
    SDL_Window* window = nullptr;
    int event_fd = -1;
    X11Window x11;
    SDL_LogOutputFunction saved_log = nullptr;
    void* saved_log_data = nullptr;
    // The picture last painted, and into which surface of which size; kept from the second
    // new picture on, so that a program showing one picture needs no second framebuffer.
    int pictures = 0; // new pictures, not counting repaints
    std::vector<uint8_t> shown;
    const SDL_Surface* shown_surface = nullptr;
    int shown_width = 0, shown_height = 0;
};

WindowState& state() {
    static WindowState window_state;
    return window_state;
}

void discard_log(void*, int, SDL_LogPriority, const char*) {}

void silence_sdl_log() {
    WindowState& s = state();
    SDL_LogGetOutputFunction(&s.saved_log, &s.saved_log_data);
    SDL_LogSetOutputFunction(discard_log, nullptr);
}

void restore_sdl_log() {
    WindowState& s = state();
    SDL_LogSetOutputFunction(s.saved_log, s.saved_log_data);
}

// Where libwayland has no socket to look for, it says so on stderr instead of failing quietly.
bool wayland_reachable() {
    const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
    const char* display = std::getenv("WAYLAND_DISPLAY");
    return (runtime_dir && *runtime_dir) || (display && display[0] == '/') ||
           std::getenv("WAYLAND_SOCKET");
}

// With no session bus to be found, libdbus (which SDL loads at start-up) starts one through
// dbus-launch, and that daemon outlives the program: point it at no bus for SDL_Init instead.
bool session_bus_missing() {
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS")) return false;
    const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime_dir || !*runtime_dir) return true;
    std::string bus = std::string(runtime_dir) + "/bus";
    return access(bus.c_str(), F_OK) != 0;
}

int init_video() {
    bool no_bus = session_bus_missing();
    if (no_bus) setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/dev/null/no-bus", 1);
    int result = SDL_Init(SDL_INIT_VIDEO);
    if (no_bus) unsetenv("DBUS_SESSION_BUS_ADDRESS");
    return result;
}

void set_hints() {
    // Without this SDL falls back to an invisible offscreen driver when no display exists.
    SDL_SetHint(SDL_HINT_VIDEODRIVER, wayland_reachable() ? "x11,wayland" : "x11");
    // SIGINT and SIGTERM stay with the console, which restores the terminal on them.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // A picture that waits for a key is no game: keep the screensaver and the compositor.
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
}

bool shows_windows(const char* driver) {
    return driver && (std::strcmp(driver, "x11") == 0 || std::strcmp(driver, "wayland") == 0);
}

// The largest whole factor at which the window and its frame fit in the usable display area.
int initial_factor() {
    SDL_Rect usable;
    if (SDL_GetDisplayUsableBounds(0, &usable) != 0) return 1;
    int across = (usable.w - DECORATION_ROOM_X) / SCREEN_WIDTH;
    int down = (usable.h - DECORATION_ROOM_Y) / SCREEN_HEIGHT;
    return std::max(1, std::min(across, down));
}

// When another client destroys the window (xdotool windowclose, a window manager that goes
// away), SDL 2.26 takes the UnmapNotify before it for a hide and ungrabs touch input on the
// window (an XInput passive ungrab, then XSync). The server answers BadWindow, and Xlib's
// default handler, which SDL's own chains to, prints the error and exits with 1. Errors that
// name our window are the window's end here; all others go on as before. SDL ignores the
// DestroyNotify itself: it comes to take_window_key as a window-manager event.
int on_x_error(Display* display, XErrorEvent* error) {
    X11Window& x11 = state().x11;
    bool about_window = error->resourceid == x11.id &&
                        (error->error_code == BadWindow || error->error_code == BadDrawable);
    if (!about_window) return x11.previous_handler ? x11.previous_handler(display, error) : 0;
    x11.gone = true;
    return 0;
}

// The X library as SDL has loaded it, looked up instead of linked: this file needs SDL alone.
bool find_x11_calls(X11Window* x11) {
    x11->library = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
    if (!x11->library) return false;
    SymbolFinder find{x11->library};
    find("XSetErrorHandler", &x11->set_error_handler);
    find("XSync", &x11->sync);
    if (find.found_all) return true;
    dlclose(x11->library);
    x11->library = nullptr;
    return false;
}

// On X11: the connection to wait on, and the error handler and the events that see the
// window destroyed from outside. Elsewhere -1, and the window is only polled.
int watch_x11_window(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return -1;
    X11Window& x11 = state().x11;
    x11 = X11Window();
    x11.display = info.info.x11.display;
    x11.id = info.info.x11.window;
    if (find_x11_calls(&x11)) {
        x11.previous_handler = x11.set_error_handler(on_x_error);
        SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
    }
    return ConnectionNumber(x11.display);
}

// Errors of the requests made so far are handled while on_x_error is still in place: SDL_Quit
// puts back the handler it found before closing the display, which reports what is pending.
void unwatch_x11_window() {
    X11Window& x11 = state().x11;
    if (x11.library) {
        x11.sync(x11.display, False);
        x11.set_error_handler(x11.previous_handler);
        dlclose(x11.library);
    }
    x11 = X11Window();
}

bool destroyed_from_outside(const SDL_Event& event) {
    const X11Window& x11 = state().x11;
    const SDL_SysWMmsg* message = event.syswm.msg;
    return message && message->subsystem == SDL_SYSWM_X11 &&
           message->msg.x11.event.type == DestroyNotify &&
           message->msg.x11.event.xdestroywindow.window == x11.id;
}

// The sound input may run on SDL too: its subsystems stay up when the window goes.
void quit_video() {
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    if (SDL_WasInit(SDL_INIT_EVERYTHING) == 0) SDL_Quit();
}

bool fail(char* why, size_t why_size, const char* what, const char* detail) {
    std::snprintf(why, why_size, "%s (%s)", what, detail);
    quit_video();
    restore_sdl_log();
    return false;
}

bool open_window(char* why, size_t why_size) {
    silence_sdl_log();
    set_hints();
    if (init_video() != 0)
        return fail(why, why_size, "No display to open a window on", SDL_GetError());
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!shows_windows(driver))
        return fail(why, why_size, "No window system to show a window",
                    driver ? driver : "no video driver");
    // On X11 the plain window surface reaches the first frame in a fraction of OpenGL's time
    // and memory. Wayland has no plain one: SDL makes its surface through a renderer there.
    if (std::strcmp(driver, "x11") == 0) SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    int factor = initial_factor();
    SDL_Window* window = SDL_CreateWindow(
        "Spectrel", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, SCREEN_WIDTH * factor,
        SCREEN_HEIGHT * factor, SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (!window) return fail(why, why_size, "Cannot open a window", SDL_GetError());
    // A smaller window would crop the picture on a small screen instead of showing it whole.
    SDL_SetWindowMinimumSize(window, SCREEN_WIDTH, SCREEN_HEIGHT);
    if (!SDL_GetWindowSurface(window)) {
        SDL_DestroyWindow(window);
        return fail(why, why_size, "Cannot draw into the window", SDL_GetError());
    }
    state().window = window;
    state().event_fd = watch_x11_window(window);
    return true;
}

void map_palette(const SDL_PixelFormat* format, Uint32* colours) {
    for (int i = 0; i < 16; ++i)
        colours[i] =
            SDL_MapRGB(format, graphics_palette[i].r, graphics_palette[i].g, graphics_palette[i].b);
}

// One row of the picture scaled into the surface row out, columns first to end - 1 only.
// Source pixel by source pixel, in whole 32-bit pixels where the surface has them: a
// division and a copy of unknown size for every window pixel took most of the time of a
// frame, which a live display paints twenty times a second.
void scale_row(const uint8_t* source, int factor, int left, int first, int end,
               const Uint32* colours, int bytes_per_pixel, uint8_t* out) {
    int column = first;
    if (bytes_per_pixel == 4) {
        Uint32* pixel = reinterpret_cast<Uint32*>(out); // SDL aligns rows to 4 bytes
        for (int x = (first - left) / factor; column < end; ++x) {
            Uint32 colour = colours[source[x] & 15];
            for (int run_end = std::min(end, left + (x + 1) * factor); column < run_end; ++column)
                pixel[column] = colour;
        }
        return;
    }
    out += first * bytes_per_pixel;
    for (; column < end; ++column) {
        Uint32 colour = colours[source[(column - left) / factor] & 15];
        std::memcpy(out, &colour, bytes_per_pixel); // little-endian: the low bytes are the pixel
        out += bytes_per_pixel;
    }
}

// Where the picture stands in the surface: the largest whole factor that fits, centred.
struct Layout {
    int factor, left, top;
};

Layout layout_in(const SDL_Surface* surface) {
    int factor = std::max(1, std::min(surface->w / SCREEN_WIDTH, surface->h / SCREEN_HEIGHT));
    return {factor, (surface->w - SCREEN_WIDTH * factor) / 2,
            (surface->h - SCREEN_HEIGHT * factor) / 2};
}

// Picture row y, columns x0 to x1 - 1, into the surface rows it covers; returns the surface
// area written.
SDL_Rect paint_span(SDL_Surface* surface, const uint8_t* pixels, const Layout& at, int y, int x0,
                    int x1, const Uint32* colours) {
    int first_column = std::max(0, at.left + x0 * at.factor);
    int end_column = std::min(surface->w, at.left + x1 * at.factor);
    int first_row = std::max(0, at.top + y * at.factor);
    int end_row = std::min(surface->h, at.top + (y + 1) * at.factor);
    if (first_column >= end_column || first_row >= end_row) return {0, 0, 0, 0};
    int bytes_per_pixel = surface->format->BytesPerPixel;
    uint8_t* out = static_cast<uint8_t*>(surface->pixels) + first_row * surface->pitch;
    scale_row(pixels + y * SCREEN_WIDTH, at.factor, at.left, first_column, end_column, colours,
              bytes_per_pixel, out);
    for (int row = first_row + 1; row < end_row; ++row)
        std::memcpy(out + (row - first_row) * surface->pitch + first_column * bytes_per_pixel,
                    out + first_column * bytes_per_pixel,
                    (end_column - first_column) * bytes_per_pixel);
    return {first_column, first_row, end_column - first_column, end_row - first_row};
}

// The picture in the surface, black around it; with shown (the picture painted last, at the
// same layout) only the spans of the rows that differ from it. A live display changes a few
// bars a frame. Returns the bounding box of what was written.
SDL_Rect paint(SDL_Surface* surface, const uint8_t* pixels, const uint8_t* shown) {
    Layout at = layout_in(surface);
    Uint32 colours[16];
    map_palette(surface->format, colours);
    bool covered =
        SCREEN_WIDTH * at.factor >= surface->w && SCREEN_HEIGHT * at.factor >= surface->h;
    if (!shown && !covered) SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
    SDL_Rect written = {0, 0, shown ? 0 : surface->w, shown ? 0 : surface->h};
    if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return written;
    for (int y = 0; y < SCREEN_HEIGHT; ++y) {
        const uint8_t* row = pixels + y * SCREEN_WIDTH;
        int x0 = 0, x1 = SCREEN_WIDTH;
        if (shown) {
            const uint8_t* before = shown + y * SCREEN_WIDTH;
            while (x0 < x1 && row[x0] == before[x0]) ++x0;
            while (x1 > x0 && row[x1 - 1] == before[x1 - 1]) --x1;
            if (x0 == x1) continue;
        }
        SDL_Rect span = paint_span(surface, pixels, at, y, x0, x1, colours);
        if (shown) SDL_UnionRect(&written, &span, &written);
    }
    if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
    return written;
}

// Paints the picture and shows it: only what changed since the last call when the surface is
// the same, everything when repaint is set (an exposure) or the surface is new (a resize).
void show(const uint8_t* pixels, bool repaint) {
    WindowState& s = state();
    if (!s.window || s.x11.gone) return;
    // The surface is made anew after a resize, in the window's size in pixels (HiDPI too).
    SDL_Surface* surface = SDL_GetWindowSurface(s.window);
    if (!surface) return;
    if (!repaint) s.pictures++;
    bool same = !repaint && !s.shown.empty() && surface == s.shown_surface &&
                surface->w == s.shown_width && surface->h == s.shown_height;
    SDL_Rect written = paint(surface, pixels, same ? s.shown.data() : nullptr);
    if (s.pictures > 1) s.shown.assign(pixels, pixels + SCREEN_WIDTH * SCREEN_HEIGHT);
    s.shown_surface = surface;
    s.shown_width = surface->w;
    s.shown_height = surface->h;
    if (!same)
        SDL_UpdateWindowSurface(s.window);
    else if (written.w > 0 && written.h > 0)
        SDL_UpdateWindowSurfaceRects(s.window, &written, 1);
}

void present_window(const uint8_t* pixels, const std::vector<TextRun>&) {
    show(pixels, false);
}

int window_event_fd() {
    return state().event_fd;
}

bool is_modifier(SDL_Keycode key) {
    switch (key) {
    case SDLK_LCTRL:
    case SDLK_RCTRL:
    case SDLK_LSHIFT:
    case SDLK_RSHIFT:
    case SDLK_LALT:
    case SDLK_RALT:
    case SDLK_LGUI:
    case SDLK_RGUI:
    case SDLK_MODE:
    case SDLK_CAPSLOCK:
    case SDLK_NUMLOCKCLEAR:
    case SDLK_SCROLLLOCK:
    case SDLK_UNKNOWN: // dead keys and keys SDL cannot name: they compose, they do not end
        return true;
    default:
        return false;
    }
}

// The code a key gives when no text arrives for it: its ASCII symbol (Ctrl with a letter
// gives the control code, as on a terminal), or 0 for function, cursor and other keys.
int code_of_key(const SDL_Keysym& keysym) {
    SDL_Keycode key = keysym.sym;
    if ((keysym.mod & KMOD_CTRL) && key >= SDLK_a && key <= SDLK_z) return key - SDLK_a + 1;
    if (key > 0 && key < 128) return key;
    return 0;
}

// Handles one event; returns the key it gives, the close, or no key. Sets repaint on exposure.
KeyEvent handle_event(const SDL_Event& event, bool* repaint) {
    const KeyEvent closed{KeyKind::WindowClosed, 0}, none;
    switch (event.type) {
    case SDL_QUIT:
        return closed;
    case SDL_WINDOWEVENT:
        if (event.window.event == SDL_WINDOWEVENT_CLOSE) return closed;
        if (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
            event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
            *repaint = true;
        return none;
    case SDL_TEXTINPUT:
        return typed_key(static_cast<unsigned char>(event.text.text[0]));
    case SDL_KEYDOWN:
        return is_modifier(event.key.keysym.sym) ? none : typed_key(code_of_key(event.key.keysym));
    case SDL_SYSWMEVENT:
        return destroyed_from_outside(event) ? closed : none;
    default:
        return none;
    }
}

// The first key of the batch ends the wait; the text event right behind its press, when
// one comes, gives its code (shifted letters, other layouts).
KeyEvent take_window_key(const uint8_t* pixels, const std::vector<TextRun>&) {
    KeyEvent key;
    bool text_may_follow = false;
    for (;;) {
        bool repaint = false;
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
            KeyEvent code = handle_event(event, &repaint);
            if (code.kind == KeyKind::NoKey) continue;
            if (key.kind == KeyKind::NoKey) {
                key = code;
                text_may_follow = event.type == SDL_KEYDOWN;
                continue;
            }
            if (text_may_follow && event.type == SDL_TEXTINPUT) key = code;
            text_may_follow = false;
        }
        if (!repaint) break;
        // Repainting syncs with the X server, which may queue events that poll() cannot
        // see on the connection any more: drain again before the caller waits on it.
        show(pixels, true);
    }
    if (key.kind == KeyKind::NoKey && state().x11.gone) return {KeyKind::WindowClosed, 0};
    return key;
}

void close_window() {
    WindowState& s = state();
    if (s.window) SDL_DestroyWindow(s.window);
    s.window = nullptr;
    s.event_fd = -1;
    unwatch_x11_window();
    s.pictures = 0;
    s.shown.clear();
    s.shown_surface = nullptr;
    quit_video();
    restore_sdl_log();
}

// The caption converted from the locale's codeset to the UTF-8 that SDL takes for titles, a
// byte that does not convert as U+FFFD.
std::string caption_in_utf8(const char* caption) {
    struct Converter {
        iconv_t handle = iconv_open("UTF-8", nl_langinfo(CODESET));
        ~Converter() {
            if (handle != reinterpret_cast<iconv_t>(-1)) iconv_close(handle);
        }
    } to_utf8;
    std::string utf8;
    char* in = const_cast<char*>(caption);
    size_t in_left = std::strlen(caption);
    while (in_left > 0) {
        char buffer[256];
        char* out = buffer;
        size_t out_left = sizeof buffer;
        size_t converted = to_utf8.handle == reinterpret_cast<iconv_t>(-1)
                               ? static_cast<size_t>(-1)
                               : iconv(to_utf8.handle, &in, &in_left, &out, &out_left);
        utf8.append(buffer, static_cast<size_t>(out - buffer));
        if (converted == static_cast<size_t>(-1) && out == buffer) {
            utf8 += "\xef\xbf\xbd";
            ++in, --in_left;
        }
    }
    return utf8;
}

void set_window_caption(const char* caption) {
    WindowState& s = state();
    if (!s.window) return;
    const std::string title = *caption ? caption_in_utf8(caption) + " - Spectrel" : "Spectrel";
    SDL_SetWindowTitle(s.window, title.c_str());
}

} // namespace

const Surface* window_surface() {
    static const Surface surface = {open_window,     present_window, window_event_fd,
                                    take_window_key, close_window,   set_window_caption};
    return &surface;
}
