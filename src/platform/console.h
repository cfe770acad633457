// The text console and the keyboard.
#pragma once

// Writes a constant text of the program, stored as Shift-JIS bytes, to standard output,
// converted for the console's locale (unchanged on a Shift-JIS console, UTF-8 elsewhere).
void console_print(const char* sjis_text);

// As console_print, on standard error.
void console_print_error(const char* sjis_text);

// Waits for one key and returns its first character code, without echo; Ctrl-C is a key.
// While graphics mode is on, first shows the picture; then a key in the window counts as
// well, and closing the window ends the wait with GRAPHICS_WINDOW_CLOSED.
// Returns -1 at once when standard input is at its end, in this call and every later one.
// On a terminal the whole escape sequence of a function or cursor key is consumed.
int getch();

// As getch, but waits at most timeout_ms (0 or more) and returns CONSOLE_NO_KEY when no key
// came, and presents nothing. The terminal stays in getch's mode from the first call until the
// restorers run. Once standard input has ended (-1, returned once) only the surface counts.
constexpr int CONSOLE_NO_KEY = -4;
int poll_key(int timeout_ms);

// Registers a function that puts a device back as the user had it. Restorers run, newest
// first, at exit and on SIGINT, SIGTERM, SIGHUP and SIGQUIT, at most once each; a restorer
// must be async-signal-safe.
void console_on_restore(void (*restore)());
