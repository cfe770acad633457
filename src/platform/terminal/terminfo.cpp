// Kept apart from the terminal view: <term.h> defines capability names such as columns and
// lines as macros.
#include "platform/terminal/terminfo.h"

#include "platform/library/library.h"

#include <term.h>

namespace {

// The library is opened by the terminal view alone, so that a window or a run without a
// picture starts without it; it stays loaded for the process's life.
struct Terminfo {
    decltype(&setupterm) setup = nullptr;
    decltype(&tigetnum) number = nullptr;
    decltype(&del_curterm) release = nullptr;
    TERMINAL** current = nullptr;
};

const Terminfo* loaded_terminfo() {
    static const Terminfo terminfo = [] {
        Terminfo found;
        void* library = dlopen("libtinfo.so.6", RTLD_NOW | RTLD_LOCAL);
        if (!library) return found;
        SymbolFinder find{library};
        find("setupterm", &found.setup);
        find("tigetnum", &found.number);
        find("del_curterm", &found.release);
        find("cur_term", &found.current);
        return find.found_all ? found : Terminfo();
    }();
    return terminfo.setup ? &terminfo : nullptr;
}

// setupterm makes the entry current; this gives it back.
struct LoadedEntry {
    const Terminfo& library;
    TERMINAL* entry;
    ~LoadedEntry() {
        if (entry) library.release(entry);
    }
};

} // namespace

int terminfo_colours(const char* term, int fd) {
    const Terminfo* terminfo = loaded_terminfo();
    int status = 0;
    if (!terminfo || terminfo->setup(term, fd, &status) != 0 || status != 1)
        return TERMINFO_NO_ENTRY;
    LoadedEntry loaded{*terminfo, *terminfo->current};
    int colours = terminfo->number("colors");
    return colours > 0 ? colours : 0;
}
