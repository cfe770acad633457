// The text console and the keyboard.
#pragma once

// Writes a constant text of the program, stored as Shift-JIS bytes, to standard output,
// converted for the console's locale (unchanged on a Shift-JIS console, UTF-8 elsewhere).
void console_print(const char* sjis_text);

// As console_print, on standard error.
void console_print_error(const char* sjis_text);

// Waits for one key and returns its first character code, without echo; Ctrl-C is a key.
// While graphics mode is on, first shows the picture; then a key in the window counts as
// well, and closing the window (or its destruction by another client) ends the wait with
// GRAPHICS_WINDOW_CLOSED.
// Once standard input is at its end (or was closed when the program started), it is not read
// again: without a window getch returns -1 at once, in this call and every later one; with a
// window open the wait goes on for the window's key or its close.
// On a terminal the whole escape sequence of a function or cursor key is consumed. A
// background job leaves the terminal's modes and input alone and waits for the window, or
// for the terminal to come to its process group, which it checks every 100 ms.
int getch();

// As getch, but waits at most timeout_ms (0 or more) and returns CONSOLE_NO_KEY when no key
// came, and presents nothing. The terminal stays in getch's mode from the first call until the
// restorers run. Once standard input has ended (-1, returned once) only the surface counts.
// Unlike getch, keys typed ahead in one burst each count, one a call, and the escape sequence
// of a cursor or function key is one key, 0.
// A wake_fd of 0 or more ends the wait too, with CONSOLE_NO_KEY, once it is readable (the
// caller empties it).
constexpr int CONSOLE_NO_KEY = -4;
int poll_key(int timeout_ms, int wake_fd = -1);

// Registers a function that puts a device back as the user had it. Restorers run, newest
// first, at exit and on SIGINT, SIGTERM, SIGHUP and SIGQUIT, at most once each; a restorer
// must be async-signal-safe.
void console_on_restore(void (*restore)());

// Registers what a device does when the process is stopped (SIGTSTP, SIGTTIN, SIGTTOU) and
// continued (SIGCONT): leave, run newest first, gives it back as the user had it before the
// process stops with the signal's default action; resume, run oldest first, takes it again
// once the process continues. Both must be async-signal-safe and must leave the terminal alone
// while the process is not in its foreground.
void console_on_stop(void (*leave)(), void (*resume)());
