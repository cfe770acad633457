// getch on pipes and on a pseudo-terminal, and the restorer registry. Every case runs in a
// child process: getch and the registry keep their state for the life of the process, and a
// case that hangs is ended by an alarm instead of hanging the test.
#include "platform/keyboard/keyboard.h"
#include "platform/restore/restore.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr unsigned CHILD_ALARM_S = 10;

// Runs body in a child whose standard input is stdin_fd (when not -1); returns the child's
// pid. The child ends with exit code 0 after body, or by a signal.
template <typename Body> pid_t start_child(int stdin_fd, Body body) {
    pid_t pid = fork();
    if (pid == 0) {
        alarm(CHILD_ALARM_S);
        if (stdin_fd >= 0) dup2(stdin_fd, STDIN_FILENO);
        body();
        _exit(0);
    }
    return pid;
}

int wait_status(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

std::string describe(int status) {
    if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return std::string("signal ") + strsignal(WTERMSIG(status));
    return "status " + std::to_string(status);
}

void write_int(int fd, int value) {
    ASSERT_EQ(write(fd, &value, sizeof value), ssize_t(sizeof value));
}

int read_int(int fd) {
    int value = -100;
    EXPECT_EQ(read(fd, &value, sizeof value), ssize_t(sizeof value));
    return value;
}

// A key event as one int through the report pipe: the character, or a negative code per kind.
int event_code(KeyEvent key) {
    return key.kind == KeyKind::Character ? key.character : -1 - static_cast<int>(key.kind);
}
const int NO_KEY = event_code({KeyKind::NoKey, 0});
const int INPUT_ENDED = event_code({KeyKind::InputEnded, 0});

std::string read_all(int fd) {
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    return text;
}

struct Pipe {
    int read_end = -1, write_end = -1;
    Pipe() {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        read_end = fds[0];
        write_end = fds[1];
    }
    void close_write() {
        if (write_end >= 0) close(write_end);
        write_end = -1;
    }
    ~Pipe() {
        close_write();
        close(read_end);
    }
};

struct PipeCase {
    const char* name;
    std::string input;
    bool writer_closed;
    int key;
    std::string left_in_pipe;
};

TEST(Getch, TakesOneByteFromAPipe) {
    const PipeCase cases[] = {
        {"one byte of two, writer still open", "xy", false, 'x', "y"},
        {"a high byte is a key, not the end", "\xff", true, 0xff, ""},
        {"an escape sequence from a pipe: its first byte alone", "\x1b[A", true, 27, "[A"},
        {"an empty pipe at its end", "", true, -1, ""},
    };
    for (const PipeCase& c : cases) {
        SCOPED_TRACE(c.name);
        Pipe input, report;
        ASSERT_EQ(write(input.write_end, c.input.data(), c.input.size()), ssize_t(c.input.size()));
        if (c.writer_closed) input.close_write();
        pid_t pid = start_child(input.read_end, [&] { write_int(report.write_end, getch()); });
        int status = wait_status(pid);
        ASSERT_EQ(describe(status), "exit 0");
        report.close_write();
        EXPECT_EQ(read_int(report.read_end), c.key);
        input.close_write();
        EXPECT_EQ(read_all(input.read_end), c.left_in_pipe);
    }
}

// Once standard input has ended, getch does not wait on it again, even when descriptor 0 is
// later an open pipe with nothing in it (waiting on it would hang until the alarm).
TEST(Getch, EndOfInputIsFinal) {
    Pipe ended, report;
    ended.close_write();
    pid_t pid = start_child(ended.read_end, [&] {
        write_int(report.write_end, getch());
        Pipe empty;
        dup2(empty.read_end, STDIN_FILENO);
        write_int(report.write_end, getch());
    });
    ASSERT_EQ(describe(wait_status(pid)), "exit 0");
    EXPECT_EQ(read_int(report.read_end), -1);
    EXPECT_EQ(read_int(report.read_end), -1);
}

// poll_key: a key that is there, NO_KEY once the time is up with nothing typed, the
// end of input once and then only the timeout (a live loop must not spin on an ended pipe).
TEST(PollKey, KeyTimeoutAndEndOfInput) {
    Pipe input, report;
    ASSERT_EQ(write(input.write_end, "q", 1), 1);
    pid_t pid = start_child(input.read_end, [&] {
        write_int(report.write_end, event_code(poll_key(1000)));
        timespec before, after;
        clock_gettime(CLOCK_MONOTONIC, &before);
        write_int(report.write_end, event_code(poll_key(50)));
        clock_gettime(CLOCK_MONOTONIC, &after);
        long waited_ms =
            (after.tv_sec - before.tv_sec) * 1000 + (after.tv_nsec - before.tv_nsec) / 1000000;
        write_int(report.write_end, waited_ms >= 50 ? 1 : 0);
        Pipe ended;
        ended.close_write();
        dup2(ended.read_end, STDIN_FILENO);
        write_int(report.write_end, event_code(poll_key(1000)));
        clock_gettime(CLOCK_MONOTONIC, &before);
        write_int(report.write_end, event_code(poll_key(50)));
        clock_gettime(CLOCK_MONOTONIC, &after);
        waited_ms =
            (after.tv_sec - before.tv_sec) * 1000 + (after.tv_nsec - before.tv_nsec) / 1000000;
        write_int(report.write_end, waited_ms >= 50 ? 1 : 0);
    });
    ASSERT_EQ(describe(wait_status(pid)), "exit 0");
    EXPECT_EQ(read_int(report.read_end), 'q');
    EXPECT_EQ(read_int(report.read_end), NO_KEY) << "nothing typed";
    EXPECT_EQ(read_int(report.read_end), 1) << "waited the whole timeout";
    EXPECT_EQ(read_int(report.read_end), INPUT_ENDED) << "the end of input";
    EXPECT_EQ(read_int(report.read_end), NO_KEY) << "after the end: the timeout";
    EXPECT_EQ(read_int(report.read_end), 1) << "waited, not spun";
}

// A pseudo-terminal that is the controlling terminal of the child, so that a Ctrl-C left to
// the line discipline would raise SIGINT there.
struct Pty {
    int master = -1, slave = -1;
    termios before{};
    Pty() {
        EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        EXPECT_EQ(tcgetattr(slave, &before), 0);
    }
    ~Pty() {
        close(master);
        close(slave);
    }
    // The child's side: a new session whose controlling terminal is the pty.
    void make_controlling() const {
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
    }
    termios now() const {
        termios t{};
        tcgetattr(slave, &t);
        return t;
    }
    // Waits (up to 10 s) until the child has put the terminal in raw mode for its read.
    bool wait_for_raw() const {
        for (int i = 0; i < 10000; ++i) {
            if (!(now().c_lflag & ECHO)) return true;
            usleep(1000);
        }
        return false;
    }
    int pending_input() const {
        int count = -1;
        ioctl(slave, FIONREAD, &count);
        return count;
    }
    bool echoed() const {
        pollfd p = {master, POLLIN, 0};
        return poll(&p, 1, 0) > 0;
    }
};

void expect_same_termios(const termios& a, const termios& b) {
    EXPECT_EQ(a.c_iflag, b.c_iflag);
    EXPECT_EQ(a.c_oflag, b.c_oflag);
    EXPECT_EQ(a.c_cflag, b.c_cflag);
    EXPECT_EQ(a.c_lflag, b.c_lflag);
    EXPECT_EQ(0, std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc));
}

struct TerminalCase {
    const char* name;
    std::string typed;
    int key;
};

TEST(Getch, ReadsATerminalRawAndRestoresIt) {
    const TerminalCase cases[] = {
        {"a letter", "k", 'k'},
        {"Ctrl-C is a key, not a signal", "\x03", 3},
        {"Ctrl-Z and Ctrl-S are keys", "\x1a", 0x1a},
        {"Enter arrives as carriage return", "\r", 13},
        {"a cursor key: the whole sequence is consumed", "\x1b[A", 27},
        {"a function key: the whole sequence is consumed", "\x1b[15~", 27},
        {"a character of two bytes is consumed whole", "\xc3\xa9", 0xc3},
    };
    for (const TerminalCase& c : cases) {
        SCOPED_TRACE(c.name);
        Pty pty;
        Pipe report;
        pid_t pid = start_child(pty.slave, [&] {
            pty.make_controlling();
            write_int(report.write_end, getch());
        });
        ASSERT_TRUE(pty.wait_for_raw());
        termios raw = pty.now();
        EXPECT_FALSE(raw.c_lflag & (ECHO | ICANON | ISIG));
        EXPECT_FALSE(raw.c_iflag & (ICRNL | IXON));
        EXPECT_EQ(raw.c_cc[VMIN], 1);
        ASSERT_EQ(write(pty.master, c.typed.data(), c.typed.size()), ssize_t(c.typed.size()));
        EXPECT_EQ(describe(wait_status(pid)), "exit 0");
        report.close_write();
        EXPECT_EQ(read_int(report.read_end), c.key);
        EXPECT_EQ(pty.pending_input(), 0) << "left for the next reader";
        EXPECT_FALSE(pty.echoed());
        expect_same_termios(pty.now(), pty.before);
    }
}

// poll_key in a terminal: each key of a burst typed ahead counts, a cursor key's sequence is
// one key (0, so that it is not Esc), the rest of a multibyte character is no key.
TEST(PollKey, EachKeyTypedAheadCountsAndASequenceIsOneKey) {
    const struct {
        const char* name;
        std::string typed;
        std::vector<int> keys;
    } cases[] = {
        {"three keys in one burst", "++s", {'+', '+', 's'}},
        {"a cursor key", "\x1b[A", {0}},
        {"Esc alone", "\x1b", {27}},
        {"a key, then a cursor key's sequence", "-\x1b[B", {'-', 0}},
        {"a character of two bytes, then a key", "\xc3\xa9q", {0xc3, 'q'}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pty pty;
        Pipe report;
        pid_t pid = start_child(pty.slave, [&] {
            pty.make_controlling();
            poll_key(0); // takes raw mode
            write_int(report.write_end, 0);
            for (size_t i = 0; i < c.keys.size(); ++i)
                write_int(report.write_end, event_code(poll_key(2000)));
            write_int(report.write_end, event_code(poll_key(100)));
        });
        ASSERT_EQ(read_int(report.read_end), 0);
        ASSERT_TRUE(pty.wait_for_raw());
        ASSERT_EQ(write(pty.master, c.typed.data(), c.typed.size()), ssize_t(c.typed.size()));
        for (int key : c.keys) EXPECT_EQ(read_int(report.read_end), key);
        EXPECT_EQ(read_int(report.read_end), NO_KEY) << "nothing more";
        EXPECT_EQ(describe(wait_status(pid)), "exit 0");
    }
}

TEST(Getch, SignalDuringTheWaitRestoresTheTerminalAndEndsWithTheSignal) {
    for (int signal_number : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
        SCOPED_TRACE(strsignal(signal_number));
        Pty pty;
        pid_t pid = start_child(pty.slave, [&] {
            pty.make_controlling();
            rlimit no_core = {0, 0};
            setrlimit(RLIMIT_CORE, &no_core);
            getch();
        });
        ASSERT_TRUE(pty.wait_for_raw());
        kill(pid, signal_number);
        int status = wait_status(pid);
        EXPECT_EQ(describe(status), std::string("signal ") + strsignal(signal_number));
        expect_same_termios(pty.now(), pty.before);
    }
}

// A job of the child's session started in the background, as a shell with job control does:
// it must neither stop (SIGTTOU, SIGTTIN) nor change the terminal's modes nor read what is
// typed. Handed the foreground, it takes raw mode and that key.
TEST(Getch, ABackgroundJobWaitsForTheForegroundToReadTheTerminal) {
    Pty pty;
    Pipe ready, go, report;
    pid_t session = start_child(pty.slave, [&] {
        pty.make_controlling();
        pid_t job = fork();
        if (job == 0) {
            alarm(CHILD_ALARM_S);
            setpgid(0, 0);
            write_int(ready.write_end, 0);
            write_int(report.write_end, getch());
            _exit(0);
        }
        setpgid(job, job);
        read_int(go.read_end);
        int status = 0;
        write_int(report.write_end, waitpid(job, &status, WNOHANG | WUNTRACED));
        tcsetpgrp(STDIN_FILENO, job);
        waitpid(job, &status, WUNTRACED);
        write_int(report.write_end, status);
    });
    read_int(ready.read_end);
    ASSERT_EQ(write(pty.master, "k\r", 2), 2);
    usleep(300 * 1000); // the old wait stopped at once: time for a fault to show
    expect_same_termios(pty.now(), pty.before);
    EXPECT_EQ(pty.pending_input(), 2) << "the line typed is still the terminal's";
    write_int(go.write_end, 1);
    EXPECT_EQ(describe(wait_status(session)), "exit 0");
    report.close_write();
    EXPECT_EQ(read_int(report.read_end), 0) << "the job had stopped";
    EXPECT_EQ(read_int(report.read_end), 'k');
    EXPECT_EQ(describe(read_int(report.read_end)), "exit 0");
    EXPECT_EQ(pty.pending_input(), 0);
    expect_same_termios(pty.now(), pty.before);
}

int report_fd = -1;

template <char Letter> void restore_letter() {
    char c = Letter;
    (void)!write(report_fd, &c, 1);
}

// Writes R, then a signal arrives while the restorers are running at exit.
void restore_then_signal() {
    restore_letter<'R'>();
    raise(SIGTERM);
}

void register_letter(char letter) {
    switch (letter) {
    case 'A':
        console_on_restore(restore_letter<'A'>);
        break;
    case 'B':
        console_on_restore(restore_letter<'B'>);
        break;
    case 'C':
        console_on_restore(restore_letter<'C'>);
        break;
    case 'R':
        console_on_restore(restore_then_signal);
        break;
    }
}

struct RegistryCase {
    const char* name;
    const char* registered;
    int ignored_before; // a signal ignored before the first registration, or 0
    int raised;         // a signal raised after registering, or 0 to exit normally
    const char* ran;
    const char* status;
};

TEST(ConsoleOnRestore, RunsRestorersNewestFirstOnceAtExitOrSignal) {
    const RegistryCase cases[] = {
        {"at exit", "ABC", 0, 0, "CBA", "exit 0"},
        {"on SIGTERM, then the signal's own end", "ABC", 0, SIGTERM, "CBA", "signal Terminated"},
        {"on SIGINT", "ABC", 0, SIGINT, "CBA", "signal Interrupt"},
        {"a function registered twice runs once", "ABA", 0, 0, "BA", "exit 0"},
        {"a signal while they run at exit: each still once", "ARC", 0, 0, "CRA",
         "signal Terminated"},
        {"a signal ignored by the parent stays ignored", "ABC", SIGHUP, SIGHUP, "CBA", "exit 0"},
    };
    for (const RegistryCase& c : cases) {
        SCOPED_TRACE(c.name);
        Pipe report;
        pid_t pid = start_child(-1, [&] {
            report_fd = report.write_end;
            if (c.ignored_before) signal(c.ignored_before, SIG_IGN);
            for (const char* letter = c.registered; *letter; ++letter) register_letter(*letter);
            if (c.raised) raise(c.raised);
            std::exit(0);
        });
        EXPECT_EQ(describe(wait_status(pid)), c.status);
        report.close_write();
        EXPECT_EQ(read_all(report.read_end), c.ran);
    }
}

} // namespace
