// The window surface as the program sees it: the window itself is a module loaded at run
// time, so that only a run that opens a window maps SDL and the display libraries beneath it.
// It is loaded when a window is tried and a display is named; a run without one, or in the
// terminal, never touches it.
#include "platform/library/library.h"
#include "platform/messages/executable.h"
#include "platform/pixels/surface.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr char MODULE_NAME[] = "spectrel-window.so";
constexpr char ENTRY_POINT[] = "spectrel_window_surface";
// Where the module lies relative to the program's directory: beside it in the build tree, in
// the package's library directory beside bin where it is installed.
const char* const MODULE_PLACES[] = {"", "../" SPECTREL_MODULE_DIR "/"};

const Surface* loaded = nullptr;

bool variable_set(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

// The socket libwayland connects to: WAYLAND_DISPLAY (wayland-0 when unset), a path of its own
// or a name in XDG_RUNTIME_DIR.
bool wayland_socket_exists() {
    if (std::getenv("WAYLAND_SOCKET")) return true;
    const char* name = std::getenv("WAYLAND_DISPLAY");
    if (!name || !*name) name = "wayland-0";
    if (name[0] == '/') return access(name, F_OK) == 0;
    const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime_dir || !*runtime_dir) return false;
    char path[PATH_MAX];
    int length = std::snprintf(path, sizeof path, "%s/%s", runtime_dir, name);
    return length > 0 && static_cast<size_t>(length) < sizeof path && access(path, F_OK) == 0;
}

bool display_named() {
    return variable_set("DISPLAY") || wayland_socket_exists();
}

// The first module found loads; where none can be, why names the last place tried, or the one
// that was found and failed.
const Surface* load_module(char* why, size_t why_size) {
    const std::string directory = executable_directory();
    if (directory.empty()) {
        std::snprintf(why, why_size, "Cannot find the window module (/proc/self/exe unreadable)");
        return nullptr;
    }
    for (const char* place : MODULE_PLACES) {
        const std::string path = directory + "/" + place + MODULE_NAME;
        void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module) {
            bool present = access(path.c_str(), F_OK) == 0;
            std::snprintf(why, why_size, "Cannot load the window module (%s)", dlerror());
            if (present) return nullptr;
            continue;
        }
        const Surface* (*entry)() = nullptr;
        find_symbol(module, ENTRY_POINT, &entry);
        if (entry) return entry();
        std::snprintf(why, why_size, "Cannot load the window module (%s: no %s)", path.c_str(),
                      ENTRY_POINT);
        dlclose(module);
        return nullptr;
    }
    return nullptr;
}

bool open_window(char* why, size_t why_size) {
    if (!display_named()) {
        std::snprintf(why, why_size,
                      "No display to open a window on (no DISPLAY, no Wayland socket)");
        return false;
    }
    if (!loaded) loaded = load_module(why, why_size);
    return loaded && loaded->open(why, why_size);
}

void present_window(const uint8_t* pixels, const std::vector<TextRun>& text) {
    if (loaded) loaded->present(pixels, text);
}

int window_event_fd() {
    return loaded ? loaded->event_fd() : -1;
}

KeyEvent take_window_key(const uint8_t* pixels, const std::vector<TextRun>& text) {
    return loaded ? loaded->take_key(pixels, text) : KeyEvent{};
}

// The module stays loaded: SDL leaves handlers and threads of its libraries behind.
void close_window() {
    if (loaded) loaded->close();
}

void set_window_caption(const char* caption) {
    if (loaded) loaded->set_caption(caption);
}

} // namespace

const Surface* window_surface() {
    static const Surface surface = {open_window,     present_window, window_event_fd,
                                    take_window_key, close_window,   set_window_caption};
    return &surface;
}
