// An OUT that ends in '/' names a directory for the files a program writes (--png, and the
// other outputs that take an OUT): it is made when missing, as `mkdir -p` makes it.
#pragma once

#include <string>

// True when out ends in '/': a directory, whether or not it exists yet.
bool names_directory(const std::string& out);

// When out names a directory, makes it and its missing parents (as `mkdir -p`, the umask
// applied); nothing otherwise. False when it cannot be made, with error set to the reason.
bool make_out_directory(const std::string& out, std::string& error);
