// The console keyboard: one key from standard input or the open surface.
#pragma once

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
