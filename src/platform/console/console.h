// The text console: the program's constant texts, converted for the console's locale, and
// texts fitted to a terminal's columns.
#pragma once

#include <string>

// Writes a constant text of the program, stored as Shift-JIS bytes, to standard output,
// converted for the console's locale (unchanged on a Shift-JIS console, UTF-8 elsewhere).
void console_print(const char* sjis_text);

// As console_print, on standard error.
void console_print_error(const char* sjis_text);

// The text, in the locale's encoding, cut to at most columns columns of a terminal: each
// character that is not printable (with ascii_only, each one beyond printable ASCII) and each
// byte that is no character there becomes one '?'.
std::string console_fit_text(const std::string& text, int columns, bool ascii_only = false);
