// The window surface for programs that mostly draw in memory: the real one (window.cpp, SDL)
// lives in the module spectrel-window.so and is loaded when a window is first asked for. SDL
// and the libraries under it (sound servers, D-Bus, Wayland, X11) cost some 10 ms of every
// process start, several times the work of writing one PNG.
#include "platform/executable.h"
#include "platform/surface.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

const Surface* loaded = nullptr;

// The build tree puts the module beside the program; an installed program finds it in its
// library directory, SPECTREL_MODULE_DIRECTORY relative to the program's own.
std::string module_path() {
    std::string directory = executable_directory();
    std::string beside = directory + "/spectrel-window.so";
    if (access(beside.c_str(), R_OK) == 0) return beside;
    return directory + "/" SPECTREL_MODULE_DIRECTORY "/spectrel-window.so";
}

bool load(char* why, size_t why_size) {
    if (loaded) return true;
    std::string path = module_path();
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        std::snprintf(why, why_size, "%s", dlerror());
        return false;
    }
    // The module's own window_surface: a handle's lookup searches the module, never the program.
    auto surface = reinterpret_cast<const Surface* (*)()>(dlsym(module, "_Z14window_surfacev"));
    if (!surface) {
        std::snprintf(why, why_size, "%s: no window surface", path.c_str());
        dlclose(module);
        return false;
    }
    loaded = surface(); // the module stays loaded to the end of the process
    return true;
}

bool open_window(char* why, size_t why_size) {
    return load(why, why_size) && loaded->open(why, why_size);
}
void present_window(const uint8_t* pixels) {
    loaded->present(pixels);
}
int window_event_fd() {
    return loaded->event_fd();
}
int take_window_key(const uint8_t* pixels) {
    return loaded->take_key(pixels);
}
void close_window() {
    loaded->close();
}

} // namespace

const Surface* window_surface() {
    static const Surface surface = {open_window, present_window, window_event_fd, take_window_key,
                                    close_window};
    return &surface;
}
