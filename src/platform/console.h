// The text console and the keyboard.
#pragma once

// Writes a constant text of the program, stored as Shift-JIS bytes, to standard output,
// converted for the console's locale (unchanged on a Shift-JIS console, UTF-8 elsewhere).
void console_print(const char* sjis_text);

// As console_print, on standard error.
void console_print_error(const char* sjis_text);

// Waits for one key and returns its first character code, without echo; Ctrl-C is a key.
// While graphics mode is on, a key in the window, or closing it, counts as well.
// Returns -1 at once when standard input is at its end.
int getch();

// Registers a function that puts a device back as the user had it. Restorers run, newest
// first, at exit and on SIGINT, SIGTERM, SIGHUP and SIGQUIT, at most once each; a restorer
// must be async-signal-safe.
void console_on_restore(void (*restore)());
