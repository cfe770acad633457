#include "live/live.h"

#include "notes/labels.h"
#include "output/png.h"
#include "platform/console.h"
#include "platform/graphics.h"
#include "platform/sound_input.h"
#include "spectrum.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr size_t FRAME_SAMPLES = 512; // a new frame once this many new samples have come
constexpr float LEVEL_STEP = 0.05f, LEVEL_LOW = 0.05f, LEVEL_HIGH = 0.95f;
// Capture that has delivered nothing for this long has stopped. A sound server may take a
// couple of seconds to deliver the first samples of a fresh stream.
constexpr double STALL_SECONDS = 1.0, FIRST_SAMPLES_SECONDS = 4.0;
constexpr double SAVED_SHOWN_SECONDS = 5.0;
constexpr int LONGEST_WAIT_MS = 20;
constexpr int STATUS_X = 8, STATUS_Y = 2, STATUS_COLOR = 7;
constexpr size_t STATUS_CHARS = (SCREEN_WIDTH - 2 * STATUS_X) / 8;
constexpr int KEY_CTRL_C = 3, KEY_ESC = 27;

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

bool parse_number(const char* text, double& value) {
    char* end = nullptr;
    errno = 0;
    value = std::strtod(text, &end);
    return end != text && *end == '\0' && errno == 0 && std::isfinite(value);
}

bool parse_rate(const std::string& text, double& rate_hz) {
    static const struct {
        const char* word;
        double hz;
    } rates[] = {{"11025", 11025}, {"22050", 22050}, {"44100", 44100},
                 {"1o", 11025},    {"2o", 22050},    {"4o", 44100}};
    for (const auto& rate : rates)
        if (text == rate.word) return rate_hz = rate.hz, true;
    return false;
}

// The option's value: the rest of "--name=VALUE", or the next argument.
bool take_value(int argc, char* const argv[], int& i, const std::string& arg, size_t name_length,
                std::string& value, std::string& error) {
    if (arg.size() > name_length && arg[name_length] == '=') {
        value = arg.substr(name_length + 1);
        return true;
    }
    if (i + 1 >= argc) {
        error = arg + ": needs a value";
        return false;
    }
    value = argv[++i];
    return true;
}

bool is_option(const std::string& arg, const char* short_name, const char* long_name) {
    if (short_name && arg == short_name) return true;
    size_t n = std::strlen(long_name);
    return arg.compare(0, n, long_name) == 0 && (arg.size() == n || arg[n] == '=');
}

bool apply_valued(const std::string& arg, const std::string& value, LiveOptions& options,
                  std::string& error) {
    double number = 0;
    if (is_option(arg, "-d", "--device")) {
        options.device = value;
    } else if (is_option(arg, "-r", "--rate")) {
        if (!parse_rate(value, options.rate_hz))
            return error = "bad rate '" + value + "' (11025, 22050, 44100, 1o, 2o or 4o)", false;
    } else if (is_option(arg, "-l", "--level")) {
        if (!parse_number(value.c_str(), number) || number < 0 || number >= 1)
            return error = "bad level '" + value + "' (a number from 0 up to 1)", false;
        options.level = static_cast<float>(number);
    } else {
        if (!parse_number(value.c_str(), number) || number < 400 || number > 480)
            return error = "bad A4 '" + value + "' (400 to 480 Hz)", false;
        options.a4_hz = number;
    }
    return true;
}

} // namespace

bool parse_live_options(int argc, char* const argv[], LiveOptions& options, std::string& error) {
    static const struct {
        const char* short_name;
        const char* long_name;
    } valued[] = {{"-d", "--device"}, {"-r", "--rate"}, {"-l", "--level"}, {nullptr, "--a4"}};
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        bool handled = false;
        for (const auto& option : valued) {
            if (!is_option(arg, option.short_name, option.long_name)) continue;
            size_t name_length =
                arg.compare(0, 2, "--") == 0 ? std::strlen(option.long_name) : arg.size();
            std::string value;
            if (!take_value(argc, argv, i, arg, name_length, value, error) ||
                !apply_valued(option.long_name, value, options, error))
                return false;
            handled = true;
        }
        if (handled) continue;
        if (arg == "--list-devices")
            options.list_devices = true;
        else if (arg == "--flats")
            options.flats = true;
        else if (arg == "--notes")
            options.notes = true;
        else if (arg == "-h" || arg == "--help")
            options.help = true;
        else if (arg == "--version")
            options.version = true;
        else
            return error = "unknown argument '" + arg + "'", false;
    }
    return true;
}

std::string live_usage() {
    return "Usage: spectrel-live [OPTIONS]\n"
           "The spectrum of a sound input, redrawn as it comes, with the names of its notes.\n"
           "\n"
           "  -d, --device NAME  the sound input, as --list-devices prints it (default: the\n"
           "                     system's default input)\n"
           "      --list-devices the sound inputs, one a line\n"
           "  -r, --rate RATE    the analysis rate: 11025 (default), 22050, 44100, 1o, 2o, 4o\n"
           "  -l, --level L      the marks' threshold, a fraction of the largest amplitude\n"
           "                     (0.1)\n"
           "      --a4 HZ        the concert pitch for note names, 400 to 480 (440)\n"
           "      --flats        black keys with flats (Db4) instead of sharps (C#4)\n"
           "      --notes        a line on standard output whenever the notes change\n"
           "  -h, --help         this text\n"
           "      --version      the version\n"
           "\n"
           "Keys: q, Esc or Ctrl-C end; space holds and resumes; + and - move the level by\n"
           "0.05; s saves the picture as spectrel-live-YYYYmmdd-HHMMSS.png.\n";
}

std::string status_line(const LiveStatus& status, size_t max_chars) {
    char numbers[96];
    std::snprintf(numbers, sizeof numbers, "  %.0f Hz  level %.2f  %.1f fps", status.rate_hz,
                  static_cast<double>(status.level), status.fps);
    std::string tail = numbers;
    if (status.held) tail += "  held";
    if (status.no_input) tail += "  no input";
    if (!status.saved.empty()) tail += "  saved " + status.saved;
    std::string device = status.device;
    size_t room = max_chars > tail.size() ? max_chars - tail.size() : 0;
    if (device.size() > room) device = room > 3 ? device.substr(0, room - 3) + "..." : "";
    return (device + tail).substr(0, max_chars);
}

std::vector<int> fundamental_notes(const Notes& notes) {
    std::vector<int> midi;
    for (const Peak& peak : notes.peaks)
        if (peak.harmonic == 0) midi.push_back(peak.midi);
    return midi;
}

std::string notes_line(double seconds, const Notes& notes, bool flats) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", seconds);
    std::string line = text;
    for (const Peak& peak : notes.peaks) {
        if (peak.harmonic != 0) continue;
        std::snprintf(text, sizeof text, "%+.1f", peak.cents);
        line += " " + note_name(peak.midi, flats) + text;
    }
    return line;
}

float step_level(float level, int step) {
    // In double and rounded to a millionth, so that steps from 0.1 land on 0.15, not near it.
    double moved = std::round((level + step * static_cast<double>(LEVEL_STEP)) * 1e6) / 1e6;
    return std::clamp(static_cast<float>(moved), LEVEL_LOW, LEVEL_HIGH);
}

std::string snapshot_name(long t) {
    time_t when = static_cast<time_t>(t);
    tm local;
    localtime_r(&when, &local);
    char name[64];
    std::strftime(name, sizeof name, "spectrel-live-%Y%m%d-%H%M%S.png", &local);
    return name;
}

namespace {

// The frame on screen: what it was drawn from, so that it can be drawn again with another
// level or status while held or while the input is silent.
struct Frame {
    Spectrum spectrum;
    Notes notes;
    uint64_t samples_end = 0; // the input's sample count at the block's end
};

struct Live {
    Live(const LiveOptions& live_options, SoundInput& sound_input)
        : options(live_options), input(sound_input) {}

    const LiveOptions& options;
    SoundInput& input;
    LiveStatus status;
    Frame frame;
    std::vector<float> block = std::vector<float>(SAMPLE_COUNT);
    std::vector<int> last_fundamentals;
    std::vector<std::string> held_lines; // --notes lines kept for the end
    bool hold_lines = false;
    Clock::time_point started = Clock::now();
    Clock::time_point last_samples_at = Clock::now();
    Clock::time_point saved_at;
    Clock::time_point fps_since = Clock::now();
    int frames_since = 0;
    uint64_t seen_total = 0;
};

void draw(Live& live) {
    draw_spectrum(live.frame.spectrum, live.status.level);
    draw_note_labels(live.frame.spectrum, live.frame.notes, live.options.flats);
    setcolor(STATUS_COLOR);
    outtextxy(STATUS_X, STATUS_Y, status_line(live.status, STATUS_CHARS).c_str());
    graphics_present();
}

void report_notes(Live& live) {
    std::vector<int> fundamentals = fundamental_notes(live.frame.notes);
    if (fundamentals == live.last_fundamentals) return;
    live.last_fundamentals = fundamentals;
    // The input's own clock: the block's last sample, counted from the first one captured.
    double seconds = static_cast<double>(live.frame.samples_end) / live.options.rate_hz;
    std::string line = notes_line(seconds, live.frame.notes, live.options.flats);
    if (live.hold_lines) {
        live.held_lines.push_back(line);
        return;
    }
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

void name_notes(Live& live) {
    NotesOptions notes_options;
    notes_options.level = live.status.level;
    notes_options.a4_hz = live.options.a4_hz;
    live.frame.notes = find_notes(live.frame.spectrum, notes_options);
    if (live.options.notes) report_notes(live);
}

void analyse_newest(Live& live) {
    live.frame.samples_end = live.input.ring.copy_newest(live.block);
    for (float& sample : live.block) sample *= 128; // on spectrel's scale
    live.frame.spectrum = compute_spectrum(live.block, live.options.rate_hz);
    name_notes(live);
    ++live.frames_since;
}

// The status that follows from the clock and the input; true when it changed.
bool update_status(Live& live) {
    LiveStatus before = live.status;
    uint64_t total = live.input.ring.total();
    if (total != live.seen_total) {
        live.seen_total = total;
        live.last_samples_at = Clock::now();
    }
    double quiet = seconds_since(live.last_samples_at);
    live.status.no_input = sound_input_lost(live.input) ||
                           quiet > (total == 0 ? FIRST_SAMPLES_SECONDS : STALL_SECONDS);
    if (!live.status.saved.empty() && seconds_since(live.saved_at) > SAVED_SHOWN_SECONDS)
        live.status.saved.clear();
    double interval = seconds_since(live.fps_since);
    if (interval >= 1.0) {
        live.status.fps = live.frames_since / interval;
        live.frames_since = 0;
        live.fps_since = Clock::now();
    }
    return before.no_input != live.status.no_input || before.saved != live.status.saved ||
           before.fps != live.status.fps;
}

void save_picture(Live& live) {
    std::string name = snapshot_name(static_cast<long>(std::time(nullptr)));
    std::string error;
    if (write_png_file(name, graphics_framebuffer(), error)) {
        live.status.saved = name;
        live.saved_at = Clock::now();
    } else {
        live.status.saved = "failed: " + error;
        live.saved_at = Clock::now();
    }
}

enum class KeyOutcome { Continue, Redraw, End };

void move_level(Live& live, int step) {
    live.status.level = step_level(live.status.level, step);
    name_notes(live); // the marks' rule chooses the peaks too
}

KeyOutcome handle_key(Live& live, int key) {
    switch (key) {
    case 'q':
    case 'Q':
    case KEY_ESC:
    case KEY_CTRL_C:
    case GRAPHICS_WINDOW_CLOSED:
        return KeyOutcome::End;
    case ' ':
        live.status.held = !live.status.held;
        return KeyOutcome::Redraw;
    case '+':
    case '=': // + without shift on most layouts
        move_level(live, 1);
        return KeyOutcome::Redraw;
    case '-':
        move_level(live, -1);
        return KeyOutcome::Redraw;
    case 's':
    case 'S':
        save_picture(live);
        return KeyOutcome::Redraw;
    default:
        return KeyOutcome::Continue;
    }
}

// Waits no longer than the next frame's samples should take to come.
int wait_ms(const Live& live, uint64_t frame_total) {
    uint64_t total = live.input.ring.total();
    uint64_t missing =
        total - frame_total >= FRAME_SAMPLES ? 0 : FRAME_SAMPLES - (total - frame_total);
    int ms = static_cast<int>(missing * 1000 / static_cast<uint64_t>(live.options.rate_hz));
    return std::clamp(ms, 1, LONGEST_WAIT_MS);
}

void run_loop(Live& live) {
    analyse_newest(live);
    draw(live);
    uint64_t frame_total = live.frame.samples_end;
    for (;;) {
        int key = poll_key(wait_ms(live, frame_total));
        bool redraw = false;
        if (key != CONSOLE_NO_KEY && key != -1) {
            KeyOutcome outcome = handle_key(live, key);
            if (outcome == KeyOutcome::End) return;
            redraw = outcome == KeyOutcome::Redraw;
        }
        redraw = update_status(live) || redraw;
        // Frames never queue: however many samples came, the newest 8192 make the next one.
        if (!live.status.held && live.input.ring.total() - frame_total >= FRAME_SAMPLES) {
            analyse_newest(live);
            frame_total = live.frame.samples_end;
            redraw = true;
        }
        if (redraw) draw(live);
    }
}

bool stdout_is_picture_terminal() {
    return graphics_in_terminal() && isatty(STDOUT_FILENO) && tcgetsid(STDOUT_FILENO) == getsid(0);
}

int list_devices() {
    std::vector<std::string> names;
    std::string error;
    if (!list_sound_inputs(names, error)) {
        std::fprintf(stderr, "spectrel-live: %s\n", error.c_str());
        return 2;
    }
    for (const std::string& name : names) std::printf("%s\n", name.c_str());
    return 0;
}

} // namespace

int run_live(const LiveOptions& options) {
    if (options.list_devices) return list_devices();
    std::string error;
    std::unique_ptr<SoundInput> input = open_sound_input(options.device, options.rate_hz, error);
    if (!input) {
        std::fprintf(stderr, "spectrel-live: no sound input: %s\n", error.c_str());
        return 2;
    }
    int16_t driver = DETECT, mode = 0;
    initgraph(&driver, &mode, "");
    int16_t result = graphresult();
    if (result != grOk) {
        std::fprintf(stderr, "spectrel-live: %s\n", grapherrormsg(result));
        return 2;
    }
    Live live(options, *input);
    live.status.device = input->device_name;
    live.status.rate_hz = options.rate_hz;
    live.status.level = options.level;
    live.hold_lines = options.notes && stdout_is_picture_terminal();
    run_loop(live);
    input.reset();
    closegraph();
    for (const std::string& line : live.held_lines) std::printf("%s\n", line.c_str());
    return 0;
}
