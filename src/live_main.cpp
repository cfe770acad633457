// spectrel-live: the spectrum of a sound input with its notes, redrawn as it comes.
#include "command_line/words.h"
#include "live/live.h"
#include "platform/messages/messages.h"

#include <cstdio>

int main(int argc, char* argv[]) {
    messages_init();
    LiveOptions options;
    std::string error;
    // A failed parse ends the run before help or version is looked at, even if either was given.
    if (!parse_live_options(argc, argv, options, error)) {
        std::fputs(bad_arguments_text("spectrel-live", error).c_str(), stderr);
        return EXIT_TROUBLE;
    }
    // Help wins when both flags are set. printf returns a negative number on an output error,
    // which turns into EXIT_TROUBLE.
    if (options.help)
        return std::printf("%s", live_usage().c_str()) < 0 ? EXIT_TROUBLE : EXIT_ALL_WELL;
    if (options.version)
        return std::printf("spectrel-live %s\n", SPECTREL_VERSION) < 0 ? EXIT_TROUBLE
                                                                       : EXIT_ALL_WELL;
    return run_live(options);
}
