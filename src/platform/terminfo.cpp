// Kept apart from the terminal view: <term.h> defines capability names such as columns and
// lines as macros.
#include "platform/terminfo.h"

#include <term.h>

namespace {

// setupterm makes the entry current; this gives it back.
struct LoadedEntry {
    TERMINAL* entry;
    ~LoadedEntry() {
        if (entry) del_curterm(entry);
    }
};

} // namespace

int terminfo_colours(const char* term, int fd) {
    int status = 0;
    if (setupterm(term, fd, &status) != 0 || status != 1) return TERMINFO_NO_ENTRY;
    LoadedEntry loaded{cur_term};
    int colours = tigetnum("colors");
    return colours > 0 ? colours : 0;
}
