// The window module's entry point. The program loads this module, and SDL with the display
// libraries under it, only for a run that opens a window; the surface is reached through the
// one symbol the module exports.
#include "platform/pixels/surface.h"

#include <cstdlib>
#include <string>

namespace {

constexpr char COMPOSE_FILE[] = "XCOMPOSEFILE";

// The program reads single keys, never composed text, yet Xlib's input method parses the
// locale's whole Compose table while SDL starts (thousands of lines under UTF-8). An empty
// table in its place leaves the key's text in the locale's encoding as it was.
bool open_without_compose(char* why, size_t why_size) {
    const char* set = std::getenv(COMPOSE_FILE);
    const bool was_set = set != nullptr;
    const std::string saved = was_set ? set : "";
    setenv(COMPOSE_FILE, "/dev/null", 1);
    bool opened = window_surface()->open(why, why_size);
    if (was_set)
        setenv(COMPOSE_FILE, saved.c_str(), 1);
    else
        unsetenv(COMPOSE_FILE);
    return opened;
}

} // namespace

extern "C" __attribute__((visibility("default"))) const Surface* spectrel_window_surface() {
    static const Surface surface = [] {
        Surface window = *window_surface();
        window.open = open_without_compose;
        return window;
    }();
    return &surface;
}
