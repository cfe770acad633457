/*
 * Tells by a trailing slash whether an output is a directory, and creates it.
 */
#include "output/out_directory.h"

#include <filesystem>
#include <system_error>

bool names_directory(const std::string& out) {
    return !out.empty() && out.back() == '/';
}

bool make_out_directory(const std::string& out, std::string& error) {
    if (!names_directory(out)) return true;
    std::error_code failure;
    std::filesystem::create_directories(out, failure);
    // An existing directory leaves failure unset, so it counts as success.
    if (!failure) return true;
    error = failure.message();
    return false;
}
