// spectrel-live: the spectrum of a sound input with its notes, redrawn as it comes.
#include "live/live.h"
#include "platform/messages/messages.h"

#include <cstdio>

int main(int argc, char* argv[]) {
    messages_init();
    LiveOptions options;
    std::string error;
    if (!parse_live_options(argc, argv, options, error)) {
        std::fputs(bad_arguments_text("spectrel-live", error).c_str(), stderr);
        return 2;
    }
    if (options.help) return std::printf("%s", live_usage().c_str()) < 0 ? 2 : 0;
    if (options.version) return std::printf("spectrel-live %s\n", SPECTREL_VERSION) < 0 ? 2 : 0;
    return run_live(options);
}
