// What puts the devices back as the user had them: at exit, on the signals that end the
// process, and around a stop.
#pragma once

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
