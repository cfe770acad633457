/*
 * Binds the gettext catalogue to a directory worked out from the executable's place, then looks up
 * and formats messages. messages_init has to run first, since it sets the locale that lookups
 * depend on and fills the directory that messages_directory returns. bad_arguments_text joins
 * lookup and formatting.
 */
#include "platform/messages/messages.h"

#include "platform/messages/executable.h"

#include <libintl.h>

#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string catalogue_directory;

// The build tree puts the compiled catalogues in locale/ beside the programs; an installed
// program finds them in ../share/locale, wherever the prefix is.
std::string find_catalogue_directory() {
    std::string directory = executable_directory();
    if (directory.empty()) return "/usr/share/locale";
    if (is_directory(directory + "/locale")) return directory + "/locale";
    return directory + "/../share/locale";
}

} // namespace

void messages_init() {
    std::setlocale(LC_ALL, "");
    // Has to follow the LC_ALL call, which sets the numeric category too.
    std::setlocale(LC_NUMERIC, "C");
    catalogue_directory = find_catalogue_directory();
    bindtextdomain(MESSAGES_DOMAIN, catalogue_directory.c_str());
}

const char* translate(const char* msgid) {
    return dgettext(MESSAGES_DOMAIN, msgid);
}

const char* messages_directory() {
    return catalogue_directory.c_str();
}

std::string format_text(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    char* text = nullptr;
    int length = vasprintf(&text, format, arguments);
    va_end(arguments);
    // After a failure the contents of text are undefined, so it is neither read nor freed, and the
    // format comes back unexpanded.
    if (length < 0) return format;
    std::string result(text, static_cast<size_t>(length));
    std::free(text);
    return result;
}

std::string bad_arguments_text(const char* program, const std::string& reason) {
    return format_text("%s: %s\n", program, reason.c_str()) +
           format_text(translate("Try '%s --help' for more information."), program) + "\n";
}
