// spectrel-notes: which notes sound at a moment of any recording, and its spectrum as a picture.
#include "notes_cli/batch.h"
#include "notes_cli/options.h"
#include "platform/messages/messages.h"

#include <cstdio>

int main(int argc, char* argv[]) {
    messages_init();
    NotesCommand command;
    std::string error;
    if (!parse_command_line(argc, argv, command, error)) {
        std::fputs(bad_arguments_text("spectrel-notes", error).c_str(), stderr);
        return EXIT_TROUBLE;
    }
    if (command.action == NotesCommand::Action::Help) {
        std::fputs(usage_text().c_str(), stdout);
        return EXIT_ALL_WELL;
    }
    if (command.action == NotesCommand::Action::Version) {
        std::printf("spectrel-notes %s\n", SPECTREL_VERSION);
        return EXIT_ALL_WELL;
    }
    return run_batch(command);
}
