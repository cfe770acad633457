// The console keyboard: one key from standard input or the open surface.
#pragma once

#include "platform/pixels/key_event.h"

// Waits for one key, without echo; Ctrl-C is a key. While graphics mode is on, first shows the
// picture; then a key in the window counts as well, and closing the window (or its destruction
// by another client) ends the wait with KeyKind::WindowClosed.
// Once standard input is at its end (or was closed when the program started), it is not read
// again: without a window the wait ends at once with KeyKind::InputEnded, in this call and every
// later one; with a window open the wait goes on for the window's key or its close.
// On a terminal the whole escape sequence of a function or cursor key is consumed. A
// background job leaves the terminal's modes and input alone and waits for the window, or
// for the terminal to come to its process group, which it checks every 100 ms.
KeyEvent wait_key();

// The key of wait_key as the program's getch gives it: its first character code, or -1 when
// the wait ended without a key (the window closed, or standard input at its end).
int getch();

// As wait_key, but waits at most timeout_ms (0 or more), and presents nothing: no key when none
// came in that time. The terminal stays in wait_key's mode from the first call until the
// restorers run. Once standard input has ended (KeyKind::InputEnded, returned once) only the
// surface counts. Unlike wait_key, keys typed ahead in one burst each count, one a call, and
// the escape sequence of a cursor or function key is one key, 0.
// A wake_fd of 0 or more ends the wait too, with no key, once it is readable (the caller
// empties it).
KeyEvent poll_key(int timeout_ms, int wake_fd = -1);
