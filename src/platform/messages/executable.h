// Where the running program lives, for the files it finds relative to itself (catalogues,
// modules), in the build tree as well as where it is installed.
#pragma once

#include <string>

// The directory holding the running executable, from /proc/self/exe; empty when unknown.
std::string executable_directory();

// True when path names an existing directory (follows symbolic links).
bool is_directory(const std::string& path);
