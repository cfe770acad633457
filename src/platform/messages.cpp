#include "platform/messages.h"

#include <libintl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <string>

namespace {

std::string catalogue_directory;

// The directory holding the running executable, from /proc/self/exe; empty when unknown.
std::string executable_directory() {
    std::string path(4096, '\0');
    ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
    if (length <= 0 || static_cast<size_t>(length) >= path.size()) return {};
    path.resize(static_cast<size_t>(length));
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool is_directory(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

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
