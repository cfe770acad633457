#include "live/live.h"

#include "notes/labels.h"
#include "notes/options.h"
#include "output/png.h"
#include "platform/console.h"
#include "platform/graphics.h"
#include "platform/messages.h"
#include "platform/sound_input.h"
#include "spectrum.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <getopt.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr size_t FRAME_SAMPLES = 512; // a new frame once this many new samples have come
constexpr float LEVEL_STEP = 0.05f, LEVEL_LOW = 0.05f, LEVEL_HIGH = 0.95f;
// Capture that has delivered nothing for this long has stopped. A sound server may take a
// couple of seconds to deliver the first samples of a fresh stream.
constexpr double STALL_SECONDS = 1.0, FIRST_SAMPLES_SECONDS = 4.0;
constexpr double MESSAGE_SHOWN_SECONDS = 5.0;
constexpr int LONGEST_WAIT_MS = 20;
constexpr int STATUS_X = 8, STATUS_Y = 2, STATUS_COLOR = 7;
constexpr size_t STATUS_CHARS = (SCREEN_WIDTH - 2 * STATUS_X) / 8;
constexpr int KEY_CTRL_C = 3, KEY_ESC = 27;

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// Messages with one word filled in; the format comes from the catalogue.
enum LongOnly { OPT_LIST_DEVICES = 256, OPT_A4, OPT_FLATS, OPT_NOTES, OPT_VERSION };

const option LONG_OPTIONS[] = {
    {"device", required_argument, nullptr, 'd'},
    {"list-devices", no_argument, nullptr, OPT_LIST_DEVICES},
    {"rate", required_argument, nullptr, 'r'},
    {"level", required_argument, nullptr, 'l'},
    {"a4", required_argument, nullptr, OPT_A4},
    {"flats", no_argument, nullptr, OPT_FLATS},
    {"notes", no_argument, nullptr, OPT_NOTES},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, OPT_VERSION},
    {nullptr, 0, nullptr, 0},
};

// The words are read by spectrel-notes' own readers, so both programs take the same ones;
// a sound input has no rate of its own to analyse at, so "native" is not one of them here.
bool apply_option(int option, const std::string& word, LiveOptions& options, std::string& error) {
    AnalysisRate rate;
    switch (option) {
    case 'd':
        options.device = word;
        return true;
    case 'r':
        if (parse_rate(word, rate) && !rate.native) return options.rate_hz = rate.hz, true;
        error = format_text(translate("--rate: '%s' is none of 11025, 22050, 44100, 1o, 2o, 4o"),
                            word.c_str());
        return false;
    case 'l':
        if (parse_level(word, options.level)) return true;
        error =
            format_text(translate("--level: '%s' is not a number from 0 up to but not including 1"),
                        word.c_str());
        return false;
    case OPT_A4:
        if (parse_a4(word, options.a4_hz)) return true;
        error = format_text(translate("--a4: '%s' is not a frequency from 400 to 480 Hz"),
                            word.c_str());
        return false;
    case OPT_LIST_DEVICES:
        return options.list_devices = true;
    case OPT_FLATS:
        return options.flats = true;
    case OPT_NOTES:
        return options.notes = true;
    case 'h':
        return options.help = true;
    default:
        return options.version = true;
    }
}

} // namespace

bool parse_live_options(int argc, char* const argv[], LiveOptions& options, std::string& error) {
    opterr = 0;
    optind = 0; // glibc: a full restart of the scan, for a second parse in one process
    for (;;) {
        int option = getopt_long(argc, argv, ":d:r:l:h", LONG_OPTIONS, nullptr);
        if (option == -1) break;
        if (option_error(option, argv, error)) return false;
        if (!apply_option(option, optarg ? optarg : "", options, error)) return false;
    }
    if (optind < argc) {
        error = format_text(translate("unexpected argument '%s'"), argv[optind]);
        return false;
    }
    return true;
}

std::string live_usage() {
    return translate(
        "Usage: spectrel-live [OPTIONS]\n"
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
        "0.05; s saves the picture as spectrel-live-YYYYmmdd-HHMMSS.png.\n");
}

std::string status_line(const LiveStatus& status, size_t max_chars) {
    const std::string separator = "  ";
    char numbers[96], fps[32];
    std::snprintf(numbers, sizeof numbers, "%.0f Hz  level %.2f", status.rate_hz,
                  static_cast<double>(status.level));
    std::snprintf(fps, sizeof fps, "  %.1f fps", status.fps);
    std::string flags;
    if (status.held) flags += separator + "held";
    if (status.no_input) flags += separator + "no input";
    if (!status.message.empty()) flags += separator + status.message;
    // The device gives way first, shortened, or left out when not even a few letters fit; then
    // the frames per second, so that a message just given stays whole.
    std::string tail = numbers + (fps + flags);
    if (tail.size() > max_chars) tail = numbers + flags;
    size_t used = tail.size() + separator.size();
    size_t room = max_chars > used ? max_chars - used : 0;
    std::string device = status.device;
    if (device.size() > room) device = room > 3 ? device.substr(0, room - 3) + "..." : "";
    std::string line = device.empty() ? tail : device + separator + tail;
    return line.substr(0, max_chars);
}

std::string save_message(const std::string& name, const std::string& error) {
    // Without the name: the reason must fit beside the other fields.
    return error.empty() ? "saved " + name : "cannot save: " + error;
}

std::vector<int> fundamental_notes(const Notes& notes) {
    std::vector<int> midi;
    for (const SoundingNote& note : notes.sounding) midi.push_back(note.midi);
    return midi;
}

std::string notes_line(double seconds, const Notes& notes, bool flats) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", seconds);
    std::string line = text;
    for (const SoundingNote& note : notes.sounding) {
        std::snprintf(text, sizeof text, "%+.1f", note.cents);
        line += " " + note_name(note.midi, flats) + text;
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
    int output_error = 0; // errno of a --notes line that could not be written: the end
    Clock::time_point last_samples_at = Clock::now();
    Clock::time_point message_at;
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
    if (std::printf("%s\n", line.c_str()) < 0 || std::fflush(stdout) != 0)
        live.output_error = errno ? errno : EIO;
}

void name_notes(Live& live) {
    NotesOptions notes_options;
    notes_options.level = live.status.level;
    notes_options.a4_hz = live.options.a4_hz;
    live.frame.notes = find_notes(live.frame.spectrum, notes_options);
    if (live.options.notes) report_notes(live);
}

void analyse(Live& live, uint64_t samples_end) {
    live.frame.samples_end = samples_end;
    for (float& sample : live.block) sample *= 128; // on spectrel's scale
    live.frame.spectrum = compute_spectrum(live.block, live.options.rate_hz);
    name_notes(live);
    ++live.frames_since;
}

// False, and the frame on screen kept, once the device is lost: SDL then goes on calling the
// capture with silence at the device's pace. It marks the device lost before the first of those
// samples, so a block that took any of them sees the loss when asked after the copy.
bool analyse_newest(Live& live) {
    uint64_t samples_end = live.input.ring.copy_newest(live.block);
    if (sound_input_lost(live.input)) return false;
    analyse(live, samples_end);
    return true;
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
    if (!live.status.message.empty() && seconds_since(live.message_at) > MESSAGE_SHOWN_SECONDS)
        live.status.message.clear();
    double interval = seconds_since(live.fps_since);
    if (interval >= 1.0) {
        live.status.fps = live.frames_since / interval;
        live.frames_since = 0;
        live.fps_since = Clock::now();
    }
    return before.no_input != live.status.no_input || before.message != live.status.message ||
           before.fps != live.status.fps;
}

// The status line's words stay English: the picture's font has ASCII alone.
void save_picture(Live& live) {
    std::string name = snapshot_name(static_cast<long>(std::time(nullptr)));
    std::string error;
    bool saved = write_png_file(name, graphics_framebuffer(), error);
    live.status.message = save_message(name, saved ? "" : error);
    live.message_at = Clock::now();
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
    analyse(live, live.input.ring.copy_newest(live.block));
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
        if (live.output_error) return;
        redraw = update_status(live) || redraw;
        // Frames never queue: however many samples came, the newest 8192 make the next one.
        if (!live.status.held && live.input.ring.total() - frame_total >= FRAME_SAMPLES &&
            analyse_newest(live)) {
            frame_total = live.frame.samples_end;
            redraw = true;
        }
        if (live.output_error) return;
        if (redraw) draw(live);
    }
}

// A reader of the notes that has gone (`| head`) ends the program by SIGPIPE, as it ends any
// filter, but only after the console's restorers, which SIGPIPE would skip: they are
// registered at exit later than this, when the picture opens, and so run before it.
bool notes_reader_gone = false;

void end_by_sigpipe_once_restored() {
    if (!notes_reader_gone) return;
    std::signal(SIGPIPE, SIG_DFL);
    std::raise(SIGPIPE);
}

void end_by_sigpipe_after_restoring() {
    std::signal(SIGPIPE, SIG_IGN);
    std::atexit(end_by_sigpipe_once_restored);
}

// 0, or after a --notes line that could not be written, what became of it.
int output_outcome(int error) {
    if (error == 0) return 0;
    if (error == EPIPE) {
        notes_reader_gone = true;
        return 0;
    }
    std::fprintf(stderr, "spectrel-live: %s\n",
                 format_text(translate("standard output: %s"), std::strerror(error)).c_str());
    return 2;
}

bool stdout_is_picture_terminal() {
    return graphics_in_terminal() && isatty(STDOUT_FILENO) && tcgetsid(STDOUT_FILENO) == getsid(0);
}

int list_devices() {
    std::vector<std::string> names;
    std::string driver, error;
    if (!list_sound_inputs(names, driver, error)) {
        std::fprintf(stderr, "spectrel-live: %s\n", error.c_str());
        return 2;
    }
    // An empty list alone would leave the user guessing whether the sound server was reached.
    if (names.empty())
        std::fprintf(stderr, "spectrel-live: %s\n",
                     format_text(translate("%s lists no sound inputs; without -d the default input "
                                           "is tried"),
                                 driver.c_str())
                         .c_str());
    for (const std::string& name : names) std::printf("%s\n", name.c_str());
    return 0;
}

} // namespace

int run_live(const LiveOptions& options) {
    if (options.list_devices) return list_devices();
    if (options.notes) end_by_sigpipe_after_restoring();
    std::string error;
    std::unique_ptr<SoundInput> input = open_sound_input(options.device, options.rate_hz, error);
    if (!input) {
        std::fprintf(stderr, "spectrel-live: %s\n",
                     format_text(translate("no sound input: %s"), error.c_str()).c_str());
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
    return output_outcome(live.output_error);
}
