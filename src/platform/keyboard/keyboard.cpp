// The console keyboard: getch and poll_key, over standard input and the open surface.
#include "platform/keyboard/keyboard.h"

#include "platform/clock/clock.h"
#include "platform/graphics/graphics.h"
#include "platform/restore/restore.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace {

// A surface without a descriptor to wait on is asked for events this often.
constexpr int SURFACE_POLL_MS = 20;
// A background job checks this often whether the terminal has come to its process group.
constexpr int FOREGROUND_CHECK_MS = 100;
// A function or cursor key arrives as one escape sequence; this takes all of it at once.
constexpr size_t KEY_READ_BYTES = 64;

struct TerminalMode {
    termios saved, raw_modes;
    volatile sig_atomic_t raw;
};

TerminalMode& terminal_mode() {
    static TerminalMode mode;
    return mode;
}

// False for a background job on the terminal on standard input: changing its modes would stop
// the process by SIGTTOU, reading it by SIGTTIN. A terminal that is not the controlling one
// (no foreground group to ask for) stops nobody. Async-signal-safe.
bool terminal_is_ours() {
    pid_t foreground = tcgetpgrp(STDIN_FILENO);
    return foreground < 0 || foreground == getpgrp();
}

void restore_terminal() {
    TerminalMode& mode = terminal_mode();
    if (!mode.raw) return;
    // Moved to the background since: the modes now are the shell's, no longer ours to set.
    if (terminal_is_ours()) tcsetattr(STDIN_FILENO, TCSANOW, &mode.saved);
    mode.raw = 0;
}

// Only the job in the foreground may set the terminal's modes.
bool stdin_in_foreground() {
    return tcgetpgrp(STDIN_FILENO) == getpgrp();
}

void leave_raw_mode_for_stop() {
    TerminalMode& mode = terminal_mode();
    if (mode.raw && stdin_in_foreground()) tcsetattr(STDIN_FILENO, TCSANOW, &mode.saved);
}

void resume_raw_mode() {
    TerminalMode& mode = terminal_mode();
    if (mode.raw && stdin_in_foreground()) tcsetattr(STDIN_FILENO, TCSANOW, &mode.raw_modes);
}

// No echo, no line editing, no signals from the keyboard (Ctrl-C is a key like any other),
// Enter as carriage return, Ctrl-S and Ctrl-Q as keys; one byte is enough to return.
bool enter_raw_mode() {
    TerminalMode& mode = terminal_mode();
    if (tcgetattr(STDIN_FILENO, &mode.saved) != 0) return false;
    console_on_restore(restore_terminal);
    console_on_stop(leave_raw_mode_for_stop, resume_raw_mode);
    termios& raw = mode.raw_modes;
    raw = mode.saved;
    raw.c_lflag &= ~(ECHO | ICANON | ISIG | IEXTEN);
    raw.c_iflag &= ~(ICRNL | INLCR | IGNCR | IXON);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    mode.raw = 1;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) return true;
    mode.raw = 0;
    return false;
}

// Descriptor 0 closed at the start is taken by the next file opened, the wave file or the X
// connection: reading it as standard input would take their bytes for keys. Decided before
// main, while nothing has been opened yet.
const bool stdin_closed_at_start = fcntl(STDIN_FILENO, F_GETFD) < 0 && errno == EBADF;

bool& input_ended() {
    static bool ended = stdin_closed_at_start;
    return ended;
}

// From a terminal in raw mode, all that has arrived with the key, so that the rest of an
// escape sequence does not reach the next reader; otherwise exactly one byte.
// Keys that came in one read behind the first, for the next poll_key: a live display takes
// "+++" typed quickly as three steps. getch leaves them, as it leaves the rest of a sequence.
struct TypedAhead {
    unsigned char bytes[KEY_READ_BYTES];
    size_t next = 0, end = 0;
};

TypedAhead& typed_ahead() {
    static TypedAhead keys;
    return keys;
}

// The next key of the bytes of one read: an escape sequence (Esc and more behind it) is one
// key, 0 as a function key in the window; the rest of a multibyte character is no key.
int first_key(const unsigned char* bytes, size_t count, size_t* used) {
    if (bytes[0] == 0x1b && count > 1) {
        *used = count;
        return 0;
    }
    size_t next = 1;
    while (next < count && (bytes[next] & 0xC0) == 0x80) ++next;
    *used = next;
    return bytes[0];
}

KeyEvent next_typed_ahead() {
    TypedAhead& ahead = typed_ahead();
    if (ahead.next == ahead.end) return {};
    size_t used;
    int key = first_key(ahead.bytes + ahead.next, ahead.end - ahead.next, &used);
    ahead.next += used;
    return typed_key(key);
}

// With keep_typed_ahead, the keys behind the first are kept for next_typed_ahead and a
// sequence gives 0; otherwise the first byte is the key. No key when the read was interrupted.
KeyEvent read_key(bool keep_typed_ahead) {
    unsigned char bytes[KEY_READ_BYTES];
    for (;;) {
        ssize_t count = read(STDIN_FILENO, bytes, terminal_mode().raw ? sizeof bytes : 1);
        if (count > 0 && keep_typed_ahead) {
            size_t used;
            int key = first_key(bytes, count, &used);
            TypedAhead& ahead = typed_ahead();
            ahead.end = count - used;
            ahead.next = 0;
            std::memcpy(ahead.bytes, bytes + used, ahead.end);
            return typed_key(key);
        }
        if (count > 0) return typed_key(bytes[0]);
        // Back to the wait, which also sees what the signal asked for (a redraw after a stop).
        if (count < 0 && errno == EINTR) return {};
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return {};
        input_ended() = true;
        return {KeyKind::InputEnded, 0};
    }
}

// Whether standard input may be read now; takes raw mode on a terminal that is ours to read.
bool input_readable() {
    if (input_ended()) return false;
    if (!isatty(STDIN_FILENO)) return true;
    if (!terminal_is_ours()) return false;
    if (!terminal_mode().raw) enter_raw_mode();
    return true;
}

// Standard input, while it lasts, and the surface's events, for ever when timeout_ms is
// negative, else at most timeout_ms (then no key). At the end of input a wait for ever goes on
// while a window is open (its keys and its close end it) and ends otherwise; a wait with a
// timeout returns the end of input once, then goes on with the surface alone. A readable
// wake_fd ends a wait with a timeout, with no key.
KeyEvent wait_for_key(int timeout_ms, int wake_fd = -1) {
    const KeyEvent input_ended_event{KeyKind::InputEnded, 0};
    long deadline = timeout_ms >= 0 ? now_ms() + timeout_ms : -1;
    for (;;) {
        int window_fd = -1;
        if (graphics_active()) {
            // Drains the surface's queue too, so that poll() below sees only new events.
            KeyEvent key = graphics_take_key();
            if (key.kind != KeyKind::NoKey) return key;
            window_fd = graphics_event_fd();
        }
        if (deadline >= 0) {
            KeyEvent key = next_typed_ahead();
            if (key.kind != KeyKind::NoKey) return key;
        }
        if (input_ended() && !graphics_window_open() && deadline < 0) return input_ended_event;
        pollfd fds[3];
        nfds_t count = 0;
        if (window_fd >= 0) fds[count++] = {window_fd, POLLIN, 0};
        pollfd* wake = deadline >= 0 && wake_fd >= 0 ? &fds[count++] : nullptr;
        if (wake) *wake = {wake_fd, POLLIN, 0};
        pollfd* input = input_readable() ? &fds[count++] : nullptr;
        if (input) *input = {STDIN_FILENO, POLLIN, 0};
        int timeout = -1;
        if (graphics_active() && window_fd < 0)
            timeout = SURFACE_POLL_MS;
        else if (!input && !input_ended())
            timeout = FOREGROUND_CHECK_MS;
        if (deadline >= 0) {
            long left = deadline - now_ms();
            if (left <= 0) return {};
            timeout = timeout < 0 ? static_cast<int>(left) : std::min<int>(timeout, left);
        }
        int ready = poll(fds, count, timeout);
        if (ready < 0 && errno != EINTR) {
            input_ended() = true;
            return input_ended_event;
        }
        if (ready > 0 && wake && wake->revents != 0) return KeyEvent{KeyKind::NoKey, 0};
        // The job may have been moved to the background during the poll.
        if (ready > 0 && input && input->revents != 0 && input_readable()) {
            KeyEvent key = read_key(deadline >= 0);
            // The end of input ends a wait with a timeout once; a wait for ever may go on.
            if (key.kind != KeyKind::NoKey && (!input_ended() || deadline >= 0)) return key;
        }
    }
}

} // namespace

KeyEvent wait_key() {
    if (graphics_active()) graphics_present();
    KeyEvent key = wait_for_key(-1);
    restore_terminal();
    return key;
}

int getch() {
    KeyEvent key = wait_key();
    return key.kind == KeyKind::Character ? key.character : -1;
}

KeyEvent poll_key(int timeout_ms, int wake_fd) {
    // Raw from the first call to the end: the restorer gives the terminal back at exit.
    return wait_for_key(timeout_ms, wake_fd);
}
