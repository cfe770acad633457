// The terminal view: the screen drawn into the terminal the process runs in, on its alternate
// screen, as pixels where the terminal takes them (kitty graphics, sixel) and as coloured
// symbols elsewhere. Suspended, it gives the terminal back and takes it again on continuing.
#include "platform/clock/clock.h"
#include "platform/console/console.h"
#include "platform/pixels/screen.h"
#include "platform/pixels/surface.h"
#include "platform/restore/restore.h"
#include "platform/terminal/terminal_encode.h"
#include "platform/terminal/terminfo.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace {

enum Protocol : sig_atomic_t { PROTOCOL_SYMBOLS, PROTOCOL_SIXEL, PROTOCOL_KITTY };

// Read by the signal handlers and the restorer, so only descriptors, flags and saved modes.
volatile sig_atomic_t tty_fd = -1;
volatile sig_atomic_t in_graphics = 0;   // the alternate screen is on
volatile sig_atomic_t left_for_stop = 0; // the process stopped with the view open
volatile sig_atomic_t stops = 0;         // how often the view was left for a stop
volatile sig_atomic_t in_query = 0;      // the terminal is in raw mode for its reply
volatile sig_atomic_t in_picture = 0;    // a picture is being written
volatile sig_atomic_t protocol = PROTOCOL_SYMBOLS;
volatile sig_atomic_t redraw_wanted = 0; // resized, or continued after a stop
volatile sig_atomic_t wake_write_fd = -1;
struct termios saved_modes;
struct termios query_modes;

int wake_read_fd = -1;
int pending_key = -1; // a key typed while the terminal was asked about itself
// The terminal is asked about itself when the view opens and its reply read at the first
// picture, so that the drawing in between hides the wait for it.
bool reply_awaited = false;
long reply_deadline_ms = 0;
bool presented_before = false; // a picture is on the screen, of presented_size, since stops
bool presented_captioned = false;
std::string caption;                           // the line under the picture, "" for none
int sixel_max_width = 0, sixel_max_height = 0; // 0 where the terminal did not say
SymbolColours colours = SYMBOLS_256;
SymbolShapes shapes = SHAPES_HALF_BLOCKS;
struct sigaction saved_winch;

constexpr int QUERY_TIMEOUT_MS = 500;
constexpr int WRITE_STALL_MS = 5000;
constexpr int RESTORE_STALL_MS = 1000;
// A stop is noticed between two pieces of a picture this long.
constexpr size_t PICTURE_PIECE_BYTES = 4096;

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

// A picture cut by a stop is not finished: continuing draws it anew.
bool write_picture(const std::string& text) {
    const sig_atomic_t stops_before = stops;
    for (size_t at = 0; at < text.size() && in_graphics && stops == stops_before;
         at += PICTURE_PIECE_BYTES) {
        size_t count = std::min(PICTURE_PIECE_BYTES, text.size() - at);
        if (!write_tty(tty_fd, text.data() + at, count, WRITE_STALL_MS)) return false;
    }
    return true;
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
    redraw_wanted = 1;
    wake();
    errno = saved_errno;
}

// A stopped or background job must leave the terminal to the one in the foreground.
bool in_foreground() {
    return tcgetpgrp(tty_fd) == getpgrp();
}

void leave_for_stop() {
    int saved_errno = errno;
    if (tty_fd >= 0 && in_foreground()) {
        if (in_query) tcsetattr(tty_fd, TCSANOW, &saved_modes);
        if (in_graphics) {
            write_leave(RESTORE_STALL_MS);
            in_graphics = 0;
            left_for_stop = 1;
            stops = stops + 1;
        }
    }
    errno = saved_errno;
}

// Also after SIGSTOP, which could not be prepared for: the shell may have drawn over the view.
void resume_after_stop() {
    int saved_errno = errno;
    if (tty_fd >= 0 && in_foreground()) {
        if (in_query) tcsetattr(tty_fd, TCSANOW, &query_modes);
        if (in_graphics || left_for_stop) {
            left_for_stop = 0;
            in_graphics = 1;
            write_tty(tty_fd, ENTER, sizeof ENTER - 1, RESTORE_STALL_MS);
            redraw_wanted = 1;
            wake();
        }
    }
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

// tmux and screen pass neither kitty graphics nor sixel through to the terminal outside them
// (tmux only in its passthrough, which is off by default and places a picture where the pane
// is not), and they take a string they do not know for the pane's title.
bool inside_multiplexer() {
    return std::getenv("TMUX") || std::getenv("STY") || env_contains("TERM", "screen") ||
           env_contains("TERM", "tmux");
}

bool env_says_kitty() {
    const char* window = std::getenv("KITTY_WINDOW_ID");
    return (window && *window) || env_is("TERM", "xterm-kitty");
}

bool env_says_sixel() {
    static const char* const names[] = {"mlterm", "foot", "yaft", "contour", "sixel"};
    for (const char* name : names)
        if (env_contains("TERM", name)) return true;
    return false;
}

struct Reply {
    bool answered = false; // the device attributes came back
    bool sixel = false;
    bool kitty = false;
    int sixel_width = 0, sixel_height = 0;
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

// Graphics attributes "ESC [ ? 2 ; 0 ; width ; height S": the largest sixel picture.
void read_sixel_geometry(const std::string& params, Reply* reply) {
    int item = 0, status = -1, width = 0, height = 0;
    if (std::sscanf(params.c_str(), "?%d;%d;%d;%d", &item, &status, &width, &height) == 4 &&
        item == 2 && status == 0 && width > 0 && height > 0) {
        reply->sixel_width = width;
        reply->sixel_height = height;
    }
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
            bool private_reply = !params.empty() && params[0] == '?';
            if (input[end] == 'c' && private_reply)
                read_attributes(params, reply);
            else if (input[end] == 'S' && private_reply)
                read_sixel_geometry(params, reply);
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

// Asks for kitty graphics (a one-pixel query) and the largest sixel picture where asked to,
// and for the device attributes, in raw mode so that nothing is echoed and the whole reply is
// read by read_reply, not later as the key. Every terminal answers the attributes, after the
// other replies where there are any.
void ask_terminal(int fd, bool ask_graphics) {
    query_modes = saved_modes;
    query_modes.c_lflag &= ~(ICANON | ECHO);
    query_modes.c_cc[VMIN] = 0;
    query_modes.c_cc[VTIME] = 0;
    in_query = 1;
    tcsetattr(fd, TCSANOW, &query_modes);
    std::string query =
        ask_graphics ? "\x1b_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\\x1b[?2;1;0S" : "";
    query += "\x1b[c";
    reply_awaited = write_tty(fd, query.data(), query.size(), QUERY_TIMEOUT_MS);
    reply_deadline_ms = now_ms() + QUERY_TIMEOUT_MS;
}

Reply read_reply(int fd) {
    Reply reply;
    std::string input;
    for (long left = reply_deadline_ms - now_ms(); reply_awaited && left > 0 && !reply.answered;
         left = reply_deadline_ms - now_ms()) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        char buffer[256];
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        input.append(buffer, static_cast<size_t>(n));
        reply = Reply();
        parse_reply(input, &reply);
    }
    reply_awaited = false;
    tcsetattr(fd, TCSANOW, &saved_modes);
    in_query = 0;
    return reply;
}

// The protocol where the environment decides it; else the terminal is asked and the protocol
// waits for choose_protocol.
void start_choosing_protocol(int fd) {
    if (inside_multiplexer()) {
        // Asked nothing: no question a multiplexer could show, and symbols are all it takes.
        protocol = PROTOCOL_SYMBOLS;
    } else if (env_says_kitty()) {
        protocol = PROTOCOL_KITTY;
    } else if (colours == SYMBOLS_NONE) {
        // A terminal without colours shows a query as text, as does the Linux console a
        // string it does not know; neither has graphics.
        protocol = env_says_sixel() ? PROTOCOL_SIXEL : PROTOCOL_SYMBOLS;
    } else {
        ask_terminal(fd, !env_is("TERM", "linux"));
    }
}

// Reads the terminal's reply where it was asked, once.
void choose_protocol() {
    if (!in_query) return;
    Reply reply = read_reply(tty_fd);
    if (reply.key >= 0) {
        pending_key = reply.key;
        wake();
    }
    sixel_max_width = reply.sixel_width;
    sixel_max_height = reply.sixel_height;
    if (reply.kitty)
        protocol = PROTOCOL_KITTY;
    else if (reply.sixel || env_says_sixel())
        protocol = PROTOCOL_SIXEL;
    else
        protocol = PROTOCOL_SYMBOLS;
}

// The names' rules, for a terminal type the terminfo database does not know.
SymbolColours colours_by_name() {
    if (env_is("TERM", "linux") || env_contains("TERM", "16color") ||
        env_contains("TERM", "8color"))
        return SYMBOLS_16;
    return SYMBOLS_256;
}

SymbolColours symbol_colours(int fd) {
    if (env_is("COLORTERM", "truecolor") || env_is("COLORTERM", "24bit")) return SYMBOLS_TRUECOLOR;
    int count = terminfo_colours(std::getenv("TERM"), fd);
    if (count == TERMINFO_NO_ENTRY) return colours_by_name();
    if (count >= 256) return SYMBOLS_256;
    if (count >= 16) return SYMBOLS_16;
    if (count >= 8) return SYMBOLS_8;
    return SYMBOLS_NONE;
}

// Block symbols exist in Unicode alone; another codeset gets spaces on coloured backgrounds.
SymbolShapes symbol_shapes() {
    const char* codeset = nl_langinfo(CODESET);
    bool unicode = strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "UTF8") == 0;
    return unicode ? SHAPES_HALF_BLOCKS : SHAPES_SPACES;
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
    if (!registered) {
        console_on_restore(restore_terminal);
        console_on_stop(leave_for_stop, resume_after_stop);
    }
    registered = true;

    colours = symbol_colours(fd);
    shapes = symbol_shapes();
    tty_fd = fd;
    protocol = PROTOCOL_SYMBOLS;
    pending_key = -1;
    sixel_max_width = sixel_max_height = 0;
    redraw_wanted = 0;
    in_picture = 0;
    left_for_stop = 0;
    presented_before = false;
    caption.clear();
    // Started as a background job, the first mode change makes the kernel stop us with
    // SIGTTOU before anything is drawn, as full-screen programs stop; fg goes on from here.
    tcsetattr(fd, TCSANOW, &saved_modes);
    in_graphics = 1;
    write_tty(fd, ENTER, sizeof ENTER - 1, WRITE_STALL_MS);
    start_choosing_protocol(fd);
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

// The room the picture has: all of the terminal, less the caption's row where there is one.
Size picture_room(const Size& size, bool captioned) {
    Size room = size;
    if (captioned && room.rows > 1) {
        room.height_px -= room.height_px / room.rows;
        room.rows -= 1;
    }
    return room;
}

// The row right under a pixel picture, where the terminal's cells say where that is.
int row_under(const Placement& at, const Size& size) {
    if (size.height_px < size.rows || size.rows <= 0) return size.rows - 1;
    const int cell_height = size.height_px / size.rows;
    const int bottom = at.row + (at.y + at.height + cell_height - 1) / cell_height;
    return std::min(bottom, size.rows - 1);
}

std::string encode_pixels(const uint8_t* pixels, const Size& size, Placement* placed) {
    const bool sixel = protocol == PROTOCOL_SIXEL;
    PixelSpace space = {size.columns,
                        size.rows,
                        size.width_px,
                        size.height_px,
                        sixel ? sixel_max_width : 0,
                        sixel ? sixel_max_height : 0,
                        sixel,
                        !sixel};
    Placement at = place_picture(space);
    *placed = at;
    std::vector<uint8_t> scaled;
    if (at.width != SCREEN_WIDTH || at.height != SCREEN_HEIGHT) {
        scaled.resize(static_cast<size_t>(at.width) * at.height);
        reduce_brightest(pixels, SCREEN_WIDTH, SCREEN_HEIGHT, graphics_palette, scaled.data(),
                         at.width, at.height);
        pixels = scaled.data();
    }
    std::string out =
        "\x1b[" + std::to_string(at.row + 1) + ";" + std::to_string(at.column + 1) + "H";
    if (sixel) return out + encode_sixel(pixels, at.width, at.height, graphics_palette);
    return out + encode_kitty(pixels, at.width, at.height, graphics_palette, at.x, at.y);
}

// A picture that follows one of the same size overwrites it where it is, so that a program
// presenting frame after frame neither flickers nor scrolls: no clearing, the cursor home,
// and each frame one synchronized update where the terminal knows them (mode 2026, which
// kitty has: its old image goes and the new one comes in one screen update; terminals
// without it ignore the mode). The first picture, one after a resize and one after a stop
// clear the screen.
Size presented_size;
sig_atomic_t presented_stops;

bool same_size(const Size& a, const Size& b) {
    return a.columns == b.columns && a.rows == b.rows && a.width_px == b.width_px &&
           a.height_px == b.height_px;
}

void terminal_present(const uint8_t* pixels, const std::vector<TextRun>& text) {
    choose_protocol();
    if (!in_graphics) return;
    Size size = terminal_size();
    const bool captioned = !caption.empty() && size.rows > 1;
    bool in_place = presented_before && same_size(size, presented_size) &&
                    presented_stops == stops && presented_captioned == captioned;
    presented_before = true;
    presented_size = size;
    presented_stops = stops;
    presented_captioned = captioned;
    std::string out = in_place ? "\x1b[?2026h\x1b[H" : "";
    if (protocol == PROTOCOL_KITTY) out += KITTY_DELETE;
    if (!in_place) out += "\x1b[0m\x1b[2J\x1b[H";
    const Size room = picture_room(size, captioned);
    int caption_row = room.rows;
    if (protocol == PROTOCOL_SYMBOLS) {
        out += encode_symbols(pixels, SCREEN_WIDTH, SCREEN_HEIGHT, graphics_palette, room.columns,
                              room.rows, colours, shapes, text);
    } else {
        Placement at;
        out += encode_pixels(pixels, room, &at);
        caption_row = row_under(at, size);
    }
    if (captioned)
        out += "\x1b[" + std::to_string(caption_row + 1) + ";1H\x1b[0m\x1b[2K" +
               console_fit_text(caption, size.columns);
    out += in_place ? "\x1b[0m\x1b[?2026l" : "\x1b[0m";
    // Left set when the write gives up, so that closing ends the cut string first.
    in_picture = 1;
    if (write_picture(out)) in_picture = 0;
}

int terminal_event_fd() {
    return wake_read_fd;
}

KeyEvent terminal_take_key(const uint8_t* pixels, const std::vector<TextRun>& text) {
    choose_protocol();
    char drained[64];
    while (wake_read_fd >= 0 && read(wake_read_fd, drained, sizeof drained) > 0) {
    }
    if (redraw_wanted) {
        redraw_wanted = 0;
        terminal_present(pixels, text);
    }
    int key = pending_key;
    pending_key = -1;
    return key >= 0 ? typed_key(key) : KeyEvent{};
}

void terminal_set_caption(const char* text) {
    caption = text;
}

void terminal_close() {
    if (tty_fd < 0) return;
    choose_protocol(); // the reply is read here, not by the shell after us
    if (in_graphics) write_leave(WRITE_STALL_MS);
    in_graphics = 0;
    left_for_stop = 0;
    drop_wake_pipe();
    int fd = tty_fd;
    tty_fd = -1;
    close(fd);
}

} // namespace

const Surface* terminal_surface() {
    static const Surface surface = {terminal_open,     terminal_present, terminal_event_fd,
                                    terminal_take_key, terminal_close,   terminal_set_caption};
    return &surface;
}
