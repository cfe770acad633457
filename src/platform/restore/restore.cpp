// The registry that puts devices back as the user had them, at exit, on the signals that end
// the process, and around a stop.
#include "platform/restore/restore.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>

namespace {

constexpr int MAX_RESTORERS = 8;
constexpr int HANDLED_SIGNALS[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};
constexpr int STOP_SIGNALS[] = {SIGTSTP, SIGTTIN, SIGTTOU};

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

// What devices do when the process is stopped and continued: plain data, as above.
struct StopRegistry {
    void (*leaves[MAX_RESTORERS])();
    void (*resumes[MAX_RESTORERS])();
    volatile sig_atomic_t count;
};

StopRegistry& stop_registry() {
    static StopRegistry registry;
    return registry;
}

void run_resumes() {
    StopRegistry& r = stop_registry();
    for (int i = 0; i < r.count; ++i) r.resumes[i]();
}

void on_continue(int) {
    int saved_errno = errno;
    run_resumes();
    errno = saved_errno;
}

// Gives the devices back, stops with the signal's default action, and takes them again when
// continued. SIGCONT is blocked here, so its handler resumes only after this one returns.
void leave_and_stop(int signal_number) {
    int saved_errno = errno;
    StopRegistry& r = stop_registry();
    for (int i = r.count - 1; i >= 0; --i) r.leaves[i]();
    struct sigaction default_action = {}, own;
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    sigaction(signal_number, &default_action, &own);
    sigset_t just_this, before, pending;
    sigemptyset(&just_this);
    sigaddset(&just_this, signal_number);
    sigprocmask(SIG_UNBLOCK, &just_this, &before);
    raise(signal_number);
    sigprocmask(SIG_SETMASK, &before, nullptr);
    sigaction(signal_number, &own, nullptr);
    // The kernel discards the stop of an orphaned process group: then no SIGCONT comes.
    sigpending(&pending);
    if (!sigismember(&pending, SIGCONT)) run_resumes();
    errno = saved_errno;
}

void install_stop_handlers() {
    struct sigaction action = {};
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int signal_number : STOP_SIGNALS) sigaddset(&action.sa_mask, signal_number);
    sigaddset(&action.sa_mask, SIGCONT);
    action.sa_handler = on_continue;
    sigaction(SIGCONT, &action, nullptr);
    action.sa_handler = leave_and_stop;
    for (int signal_number : STOP_SIGNALS) {
        struct sigaction previous;
        if (sigaction(signal_number, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN)
            continue;
        // A read from the terminal in the background is not restarted after fg: the key wait
        // polls again and sees the wake of the redraw.
        action.sa_flags = signal_number == SIGTTIN ? 0 : SA_RESTART;
        sigaction(signal_number, &action, nullptr);
    }
}

bool is_registered(void (*restore)()) {
    Registry& r = registry();
    for (int i = 0; i < r.count; ++i)
        if (r.restorers[i] == restore) return true;
    return false;
}

} // namespace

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

void console_on_stop(void (*leave)(), void (*resume)()) {
    StopRegistry& r = stop_registry();
    for (int i = 0; i < r.count; ++i)
        if (r.leaves[i] == leave) return;
    if (r.count == MAX_RESTORERS) std::abort();
    if (r.count == 0) install_stop_handlers();
    r.leaves[r.count] = leave;
    r.resumes[r.count] = resume;
    std::atomic_signal_fence(std::memory_order_release);
    r.count = r.count + 1;
}
