// The text console: the program's constant texts, converted for the console's locale.
#pragma once

// Writes a constant text of the program, stored as Shift-JIS bytes, to standard output,
// converted for the console's locale (unchanged on a Shift-JIS console, UTF-8 elsewhere).
void console_print(const char* sjis_text);

// As console_print, on standard error.
void console_print_error(const char* sjis_text);
