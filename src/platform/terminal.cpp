// The terminal view: the screen drawn into the terminal the process runs in, on its alternate
// screen, as pixels where the terminal takes them (kitty graphics, sixel) and as coloured
// half-block symbols elsewhere.
#include "platform/console.h"
#include "platform/graphics.h"
#include "platform/surface.h"
#include "platform/terminal_encode.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace {

enum Protocol : sig_atomic_t { PROTOCOL_SYMBOLS, PROTOCOL_SIXEL, PROTOCOL_KITTY };

// Read by the signal handlers and the restorer, so only descriptors, flags and saved modes.
volatile sig_atomic_t tty_fd = -1;
volatile sig_atomic_t in_graphics = 0; // the alternate screen is on
volatile sig_atomic_t in_query = 0;    // the terminal is in raw mode for its reply
volatile sig_atomic_t in_picture = 0;  // a picture is being written
volatile sig_atomic_t protocol = PROTOCOL_SYMBOLS;
volatile sig_atomic_t resized = 0;
volatile sig_atomic_t wake_write_fd = -1;
struct termios saved_modes;

int wake_read_fd = -1;
int pending_key = -1;          // a key typed while the terminal was asked about itself
bool presented_before = false; // a picture is on the screen, of presented_size
struct sigaction saved_winch;

constexpr int QUERY_TIMEOUT_MS = 500;
constexpr int WRITE_STALL_MS = 5000;
constexpr int RESTORE_STALL_MS = 1000;

const char ENTER[] = "\x1b[?1049h\x1b[?25l";
// A signal may cut a sixel or kitty string short, and the terminal would swallow what
// follows as part of it: CAN and ST end it.
const char CANCEL[] = "\x18\x1b\\";
const char KITTY_DELETE[] = "\x1b_Ga=d,q=2\x1b\\";
const char LEAVE[] = "\x1b[0m\x1b[2J\x1b[?1049l\x1b[?25h";

// Writes everything unless the terminal is gone (EIO) or takes nothing for stall_ms.
// Async-signal-safe.
bool write_tty(int fd, const char* bytes, size_t count, int stall_ms) {
    while (count > 0) {
        ssize_t n = write(fd, bytes, count);
        if (n > 0) {
            bytes += n;
            count -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            struct pollfd p = {fd, POLLOUT, 0};
            if (poll(&p, 1, stall_ms) > 0 && (p.revents & POLLOUT)) continue;
        }
        return false;
    }
    return true;
}

bool write_text(const std::string& text) {
    return write_tty(tty_fd, text.data(), text.size(), WRITE_STALL_MS);
}

void write_leave(int stall_ms) {
    if (in_picture) write_tty(tty_fd, CANCEL, sizeof CANCEL - 1, stall_ms);
    if (protocol == PROTOCOL_KITTY)
        write_tty(tty_fd, KITTY_DELETE, sizeof KITTY_DELETE - 1, stall_ms);
    write_tty(tty_fd, LEAVE, sizeof LEAVE - 1, stall_ms);
}

void restore_terminal() {
    int saved_errno = errno;
    if (tty_fd >= 0) {
        if (in_query) tcsetattr(tty_fd, TCSANOW, &saved_modes);
        in_query = 0;
        if (in_graphics) write_leave(RESTORE_STALL_MS);
        in_graphics = 0;
    }
    errno = saved_errno;
}

void wake() {
    char byte = 1;
    if (wake_write_fd >= 0) (void)!write(wake_write_fd, &byte, 1);
}

void on_resize(int) {
    int saved_errno = errno;
    resized = 1;
    wake();
    errno = saved_errno;
}

bool env_is(const char* name, const char* value) {
    const char* v = std::getenv(name);
    return v && std::strcmp(v, value) == 0;
}

bool env_contains(const char* name, const char* part) {
    const char* v = std::getenv(name);
    return v && std::strstr(v, part);
}

// tmux passes neither kitty graphics nor the variables' meaning through to the outer terminal.
bool inside_multiplexer() {
    return std::getenv("TMUX") || std::getenv("STY") || env_contains("TERM", "screen") ||
           env_contains("TERM", "tmux");
}

bool env_says_kitty() {
    const char* window = std::getenv("KITTY_WINDOW_ID");
    return !inside_multiplexer() && ((window && *window) || env_is("TERM", "xterm-kitty"));
}

bool env_says_sixel() {
    static const char* const names[] = {"mlterm", "foot", "yaft", "contour", "sixel"};
    for (const char* name : names)
        if (env_contains("TERM", name)) return true;
    return false;
}

long now_ms() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
}

struct Reply {
    bool answered = false; // the device attributes came back
    bool sixel = false;
    bool kitty = false;
    int key = -1;
};

// Device attributes "ESC [ ? a ; b ; ... c": attribute 4 is sixel graphics.
void read_attributes(const std::string& params, Reply* reply) {
    size_t at = 1;
    while (at < params.size()) {
        size_t end = params.find(';', at);
        if (end == std::string::npos) end = params.size();
        if (params.compare(at, end - at, "4") == 0) reply->sixel = true;
        at = end + 1;
    }
    reply->answered = true;
}

// Splits the terminal's answer into its replies; a byte outside them is a key pressed early.
void parse_reply(const std::string& input, Reply* reply) {
    size_t i = 0;
    while (i < input.size() && !reply->answered) {
        if (input[i] == '\x1b' && i + 1 >= input.size()) break;
        if (input[i] != '\x1b') {
            if (reply->key < 0) reply->key = static_cast<unsigned char>(input[i]);
            i++;
        } else if (input[i + 1] == '[') {
            size_t end = i + 2;
            while (end < input.size() && (input[end] < 0x40 || input[end] > 0x7e)) end++;
            if (end >= input.size()) break;
            std::string params = input.substr(i + 2, end - i - 2);
            if (input[end] == 'c' && !params.empty() && params[0] == '?')
                read_attributes(params, reply);
            else if (reply->key < 0)
                reply->key = 0x1b;
            i = end + 1;
        } else if (input[i + 1] == '_') {
            size_t end = input.find("\x1b\\", i + 2);
            if (end == std::string::npos) break;
            std::string body = input.substr(i + 2, end - i - 2);
            if (!body.empty() && body[0] == 'G' && body.find(";OK") != std::string::npos)
                reply->kitty = true;
            i = end + 2;
        } else {
            if (reply->key < 0) reply->key = 0x1b;
            i++;
        }
    }
}

// Asks for kitty graphics (a one-pixel query) and for the device attributes, in raw mode so
// that nothing is echoed and the whole reply is read here, not later as the key. Every
// terminal answers the attributes, after the kitty reply where there is one.
Reply ask_terminal(int fd, bool ask_kitty) {
    struct termios raw = saved_modes;
    raw.c_lflag &= ~(ICANON | ECHO);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    in_query = 1;
    tcsetattr(fd, TCSANOW, &raw);
    std::string query = ask_kitty ? "\x1b_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\" : "";
    query += "\x1b[c";
    Reply reply;
    if (write_tty(fd, query.data(), query.size(), QUERY_TIMEOUT_MS)) {
        std::string input;
        long deadline = now_ms() + QUERY_TIMEOUT_MS;
        for (long left = QUERY_TIMEOUT_MS; left > 0 && !reply.answered;
             left = deadline - now_ms()) {
            struct pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
            char buffer[256];
            ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0) break;
            input.append(buffer, static_cast<size_t>(n));
            reply = Reply();
            parse_reply(input, &reply);
        }
    }
    tcsetattr(fd, TCSANOW, &saved_modes);
    in_query = 0;
    return reply;
}

Protocol choose_protocol(int fd) {
    if (env_says_kitty()) return PROTOCOL_KITTY;
    // The Linux console prints an unknown string as text; it has no kitty graphics anyway.
    Reply reply = ask_terminal(fd, !env_is("TERM", "linux"));
    if (reply.key >= 0) {
        pending_key = reply.key;
        wake();
    }
    if (reply.kitty) return PROTOCOL_KITTY;
    if (reply.sixel || env_says_sixel()) return PROTOCOL_SIXEL;
    return PROTOCOL_SYMBOLS;
}

SymbolColours symbol_colours() {
    if (env_is("COLORTERM", "truecolor") || env_is("COLORTERM", "24bit")) return SYMBOLS_TRUECOLOR;
    if (env_is("TERM", "linux") || env_contains("TERM", "16color") ||
        env_contains("TERM", "8color"))
        return SYMBOLS_16;
    return SYMBOLS_256;
}

bool make_wake_pipe() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    wake_read_fd = ends[0];
    wake_write_fd = ends[1];
    struct sigaction action = {};
    action.sa_handler = on_resize;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &action, &saved_winch);
    return true;
}

void drop_wake_pipe() {
    sigaction(SIGWINCH, &saved_winch, nullptr);
    int write_end = wake_write_fd;
    wake_write_fd = -1;
    close(write_end);
    close(wake_read_fd);
    wake_read_fd = -1;
}

void set_reason(char* why, size_t why_size, const char* text) {
    std::snprintf(why, why_size, "%s", text);
}

bool terminal_open(char* why, size_t why_size) {
    const char* term = std::getenv("TERM");
    if (!term || !*term) return set_reason(why, why_size, "TERM is not set"), false;
    if (std::strcmp(term, "dumb") == 0)
        return set_reason(why, why_size, "TERM=dumb cannot show graphics"), false;
    int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0 || tcgetattr(fd, &saved_modes) != 0) {
        std::snprintf(why, why_size, "no terminal: /dev/tty: %s", std::strerror(errno));
        if (fd >= 0) close(fd);
        return false;
    }
    if (!make_wake_pipe()) {
        std::snprintf(why, why_size, "pipe: %s", std::strerror(errno));
        close(fd);
        return false;
    }
    static bool registered = false;
    if (!registered) console_on_restore(restore_terminal);
    registered = true;

    tty_fd = fd;
    protocol = PROTOCOL_SYMBOLS;
    pending_key = -1;
    resized = 0;
    in_picture = 0;
    presented_before = false;
    in_graphics = 1;
    write_tty(fd, ENTER, sizeof ENTER - 1, WRITE_STALL_MS);
    protocol = choose_protocol(fd);
    return true;
}

struct Size {
    int columns, rows, width_px, height_px;
};

Size terminal_size() {
    struct winsize ws = {};
    ioctl(tty_fd, TIOCGWINSZ, &ws);
    Size size = {ws.ws_col, ws.ws_row, ws.ws_xpixel, ws.ws_ypixel};
    if (size.columns <= 0 || size.rows <= 0) size = {80, 24, 0, 0};
    return size;
}

// The picture's own size where it fits the space, else the largest of its shape that does.
void fit(int space_width, int space_height, int* width, int* height) {
    *width = SCREEN_WIDTH;
    *height = SCREEN_HEIGHT;
    if (space_width <= 0 || space_height <= 0) return;
    if (space_width >= SCREEN_WIDTH && space_height >= SCREEN_HEIGHT) return;
    if (static_cast<long>(space_width) * SCREEN_HEIGHT <=
        static_cast<long>(space_height) * SCREEN_WIDTH) {
        *width = space_width;
        *height = std::max(1L, static_cast<long>(space_width) * SCREEN_HEIGHT / SCREEN_WIDTH);
    } else {
        *height = space_height;
        *width = std::max(1L, static_cast<long>(space_height) * SCREEN_WIDTH / SCREEN_HEIGHT);
    }
}

std::string encode_pixels(const uint8_t* pixels, const Size& size) {
    int space_height = size.height_px;
    // The cursor goes below a sixel image; on the last row that would scroll it.
    if (protocol == PROTOCOL_SIXEL && space_height > 0) space_height -= space_height / size.rows;
    int width, height;
    fit(size.width_px, space_height, &width, &height);
    std::vector<uint8_t> reduced;
    if (width != SCREEN_WIDTH || height != SCREEN_HEIGHT) {
        reduced.resize(static_cast<size_t>(width) * height);
        reduce_brightest(pixels, SCREEN_WIDTH, SCREEN_HEIGHT, graphics_palette, reduced.data(),
                         width, height);
        pixels = reduced.data();
    }
    if (protocol == PROTOCOL_KITTY) return encode_kitty(pixels, width, height, graphics_palette);
    return encode_sixel(pixels, width, height, graphics_palette);
}

// A picture that follows one of the same size overwrites it where it is, so that a program
// presenting frame after frame neither flickers nor scrolls: no clearing, the cursor home,
// and each frame one synchronized update where the terminal knows them (mode 2026, which
// kitty has: its old image goes and the new one comes in one screen update; terminals
// without it ignore the mode). The first picture and one after a resize clear the screen.
Size presented_size;

bool same_size(const Size& a, const Size& b) {
    return a.columns == b.columns && a.rows == b.rows && a.width_px == b.width_px &&
           a.height_px == b.height_px;
}

void terminal_present(const uint8_t* pixels) {
    if (!in_graphics) return;
    Size size = terminal_size();
    bool in_place = presented_before && same_size(size, presented_size);
    presented_before = true;
    presented_size = size;
    std::string out = in_place ? "\x1b[?2026h\x1b[H" : "";
    if (protocol == PROTOCOL_KITTY) out += KITTY_DELETE;
    if (!in_place) out += "\x1b[0m\x1b[2J\x1b[H";
    if (protocol == PROTOCOL_SYMBOLS)
        out += encode_symbols(pixels, SCREEN_WIDTH, SCREEN_HEIGHT, graphics_palette, size.columns,
                              size.rows, symbol_colours());
    else
        out += encode_pixels(pixels, size);
    out += in_place ? "\x1b[0m\x1b[?2026l" : "\x1b[0m";
    // Left set when the write gives up, so that closing ends the cut string first.
    in_picture = 1;
    if (write_text(out)) in_picture = 0;
}

int terminal_event_fd() {
    return wake_read_fd;
}

int terminal_take_key(const uint8_t* pixels) {
    char drained[64];
    while (wake_read_fd >= 0 && read(wake_read_fd, drained, sizeof drained) > 0) {
    }
    if (resized) {
        resized = 0;
        terminal_present(pixels);
    }
    int key = pending_key;
    pending_key = -1;
    return key >= 0 ? key : GRAPHICS_NO_KEY;
}

void terminal_close() {
    if (tty_fd < 0) return;
    if (in_graphics) write_leave(WRITE_STALL_MS);
    in_graphics = 0;
    drop_wake_pipe();
    int fd = tty_fd;
    tty_fd = -1;
    close(fd);
}

} // namespace

const Surface* terminal_surface() {
    static const Surface surface = {terminal_open, terminal_present, terminal_event_fd,
                                    terminal_take_key, terminal_close};
    return &surface;
}
