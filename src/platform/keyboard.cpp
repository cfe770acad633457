// The console keyboard: getch, and the registry that puts devices back as the user had them.
#include "platform/console.h"
#include "platform/graphics.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr int MAX_RESTORERS = 8;
constexpr int HANDLED_SIGNALS[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};
// A surface without a descriptor to wait on is asked for events this often.
constexpr int SURFACE_POLL_MS = 20;
// A function or cursor key arrives as one escape sequence; this takes all of it at once.
constexpr size_t KEY_READ_BYTES = 64;
constexpr int KEY_NOT_YET = -3;

// Read by the signal handler: plain data, written before count makes an entry visible.
struct Registry {
    void (*restorers[MAX_RESTORERS])();
    volatile sig_atomic_t done[MAX_RESTORERS];
    volatile sig_atomic_t count;
};

Registry& registry() {
    static Registry restore_registry;
    return restore_registry;
}

void run_restorers() {
    Registry& r = registry();
    for (int i = r.count - 1; i >= 0; --i) {
        if (r.done[i]) continue;
        r.done[i] = 1;
        r.restorers[i]();
    }
}

void restore_and_reraise(int signal_number) {
    run_restorers();
    // The handler was reset to the default on entry and the signal is not blocked
    // (SA_RESETHAND, SA_NODEFER): this ends the process with the signal's own status.
    raise(signal_number);
}

void install_signal_handlers() {
    struct sigaction action = {};
    action.sa_handler = restore_and_reraise;
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for (int signal_number : HANDLED_SIGNALS) sigaddset(&action.sa_mask, signal_number);
    for (int signal_number : HANDLED_SIGNALS) {
        struct sigaction previous;
        // A signal ignored by whoever started us (nohup, a background job) stays ignored.
        if (sigaction(signal_number, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN)
            continue;
        sigaction(signal_number, &action, nullptr);
    }
}

bool is_registered(void (*restore)()) {
    Registry& r = registry();
    for (int i = 0; i < r.count; ++i)
        if (r.restorers[i] == restore) return true;
    return false;
}

struct TerminalMode {
    termios saved;
    volatile sig_atomic_t raw;
};

TerminalMode& terminal_mode() {
    static TerminalMode mode;
    return mode;
}

void restore_terminal() {
    TerminalMode& mode = terminal_mode();
    if (!mode.raw) return;
    tcsetattr(STDIN_FILENO, TCSANOW, &mode.saved);
    mode.raw = 0;
}

// No echo, no line editing, no signals from the keyboard (Ctrl-C is a key like any other),
// Enter as carriage return, Ctrl-S and Ctrl-Q as keys; one byte is enough to return.
bool enter_raw_mode() {
    TerminalMode& mode = terminal_mode();
    if (tcgetattr(STDIN_FILENO, &mode.saved) != 0) return false;
    console_on_restore(restore_terminal);
    termios raw = mode.saved;
    raw.c_lflag &= ~(ECHO | ICANON | ISIG | IEXTEN);
    raw.c_iflag &= ~(ICRNL | INLCR | IGNCR | IXON);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    mode.raw = 1;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) return true;
    mode.raw = 0;
    return false;
}

bool& input_ended() {
    static bool ended = false;
    return ended;
}

// From a terminal, all that has arrived with the key, so that the rest of an escape sequence
// does not reach the next reader; from a pipe or a file, exactly one byte.
int read_key(bool terminal) {
    unsigned char bytes[KEY_READ_BYTES];
    for (;;) {
        ssize_t count = read(STDIN_FILENO, bytes, terminal ? sizeof bytes : 1);
        if (count > 0) return bytes[0];
        if (count < 0 && errno == EINTR) continue;
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return KEY_NOT_YET;
        input_ended() = true;
        return -1;
    }
}

long now_ms() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
}

// Waits for a key on standard input (while it has not ended) and on the surface, for ever
// when timeout_ms is negative, else at most timeout_ms (then CONSOLE_NO_KEY).
int wait_for_key(bool terminal, int timeout_ms) {
    long deadline = timeout_ms >= 0 ? now_ms() + timeout_ms : -1;
    for (;;) {
        int window_fd = -1;
        if (graphics_active()) {
            // Drains the surface's queue too, so that poll() below sees only new events.
            int key = graphics_take_key();
            if (key != GRAPHICS_NO_KEY) return key;
            window_fd = graphics_event_fd();
        }
        // poll() skips an entry whose descriptor is negative.
        pollfd fds[2] = {{input_ended() ? -1 : STDIN_FILENO, POLLIN, 0}, {window_fd, POLLIN, 0}};
        int timeout = graphics_active() && window_fd < 0 ? SURFACE_POLL_MS : -1;
        if (deadline >= 0) {
            long left = deadline - now_ms();
            if (left <= 0) return CONSOLE_NO_KEY;
            timeout = timeout < 0 ? static_cast<int>(left) : std::min<int>(timeout, left);
        }
        int ready = poll(fds, 2, timeout);
        if (ready < 0 && errno != EINTR) {
            input_ended() = true;
            return -1;
        }
        if (ready > 0 && fds[0].revents != 0) {
            int key = read_key(terminal);
            if (key != KEY_NOT_YET) return key;
        }
    }
}

} // namespace

int getch() {
    if (graphics_active()) graphics_present();
    if (input_ended()) return -1;
    bool terminal = isatty(STDIN_FILENO) && enter_raw_mode();
    int key = wait_for_key(terminal, -1);
    if (terminal) restore_terminal();
    return key;
}

int poll_key(int timeout_ms) {
    // Raw from the first call to the end: the restorer gives the terminal back at exit.
    bool terminal = isatty(STDIN_FILENO) && (terminal_mode().raw || enter_raw_mode());
    return wait_for_key(terminal, timeout_ms);
}

void console_on_restore(void (*restore)()) {
    Registry& r = registry();
    if (is_registered(restore)) return;
    if (r.count == MAX_RESTORERS) std::abort(); // a device we could not give back: a bug
    if (r.count == 0) {
        std::atexit(run_restorers);
        install_signal_handlers();
    }
    r.restorers[r.count] = restore;
    r.done[r.count] = 0;
    std::atomic_signal_fence(std::memory_order_release);
    r.count = r.count + 1;
}
