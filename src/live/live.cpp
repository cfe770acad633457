#include "live/live.h"

#include "audio/decode.h"
#include "audio/sndfile_source.h"
#include "command_line/words.h"
#include "core/spectrum.h"
#include "live/tuner.h"
#include "notes/timeline.h"
#include "output/labels.h"
#include "output/png.h"
#include "platform/graphics/graphics.h"
#include "platform/keyboard/keyboard.h"
#include "platform/messages/messages.h"
#include "platform/sound_input/sound_input.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr size_t FRAME_SAMPLES = 512; // a new frame once this many new samples have come
// The notes are tracked over every sample, this many at a time: a --notes line's time is the
// end of the step that changed them, whenever the loop came to it. The onsets' short frames
// are 128 samples apart at 11025 Hz, so that no step holds a change the tracker could have
// told sooner: on rendered piano changes (bench/bench_live.py) 512 named the new chord a
// median 137 ms after its onset (FluidR3) and 115 ms (TimGM6mb), 128 102 and 99 ms; --notes
// on a plucked chord took 2.7% of a core, now 3.4%.
constexpr size_t TRACK_STEP = 128;
// Samples further behind than this (a stall, a lost device) are skipped, not tracked.
constexpr uint64_t LONGEST_CATCH_UP = 1u << 15;
constexpr float LEVEL_STEP = 0.05f, LEVEL_LOW = 0.05f, LEVEL_HIGH = 0.95f;
// Capture that has delivered nothing for this long is waited for.
constexpr double STALL_SECONDS = 1.0;
constexpr double MESSAGE_SHOWN_SECONDS = 5.0;
constexpr double REOPEN_SECONDS = 1.0;
// The capture wakes the loop for samples; this bounds the wait for the clock's own changes
// (frames per second, a message's end, a stall, the next reopen).
constexpr int LONGEST_WAIT_MS = 100;
constexpr int KEY_CTRL_C = 3, KEY_ESC = 27;

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

} // namespace

std::string status_line(const LiveStatus& status, size_t max_chars) {
    const std::string separator = "  ";
    char numbers[96], fps[32];
    std::snprintf(numbers, sizeof numbers, "%.0f Hz  level %.2f", status.rate_hz,
                  static_cast<double>(status.level));
    if (status.waiting)
        std::snprintf(fps, sizeof fps, "  waiting for input");
    else if (status.fps >= 0)
        std::snprintf(fps, sizeof fps, "  %.1f fps", status.fps);
    else
        fps[0] = '\0';
    std::string flags;
    if (status.held) flags += separator + "held";
    if (status.lost) flags += separator + "lost, reopening";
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

std::vector<ReportedNote> tracked_notes(const std::vector<NoteEvent>& tracked, const Notes& frame) {
    std::vector<ReportedNote> reported;
    for (const NoteEvent& event : tracked) {
        ReportedNote note{event.midi, event.cents};
        for (const SoundingNote& sounding : frame.sounding)
            if (sounding.midi == event.midi) note.cents = sounding.cents;
        reported.push_back(note);
    }
    return reported;
}

bool notes_moved(const std::vector<ReportedNote>& last, const std::vector<ReportedNote>& now,
                 double cents_step) {
    if (last.size() != now.size()) return true;
    // In the tenths of a cent the lines print, so that a line's cents differ from the last
    // line's by more than the step as they read.
    auto tenths = [](double cents) { return std::lround(cents * 10); };
    for (size_t i = 0; i < now.size(); ++i) {
        long moved = std::labs(tenths(now[i].cents) - tenths(last[i].cents));
        if (now[i].midi != last[i].midi || static_cast<double>(moved) > cents_step * 10)
            return true;
    }
    return false;
}

std::string notes_line(double seconds, const std::vector<ReportedNote>& notes, bool flats) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", seconds);
    std::string line = text;
    for (const ReportedNote& note : notes) {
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
    std::vector<ReportedNote> last_fundamentals;
    std::unique_ptr<TimelineAnalyser> tracker; // with --notes
    uint64_t tracked_total = 0;                // the samples the tracker has taken
    std::vector<float> step = std::vector<float>(TRACK_STEP);
    std::vector<std::string> held_lines; // --notes lines kept for the end
    bool hold_lines = false;
    int output_error = 0; // errno of a --notes line that could not be written: the end
    Clock::time_point last_samples_at = Clock::now();
    Clock::time_point message_at;
    Clock::time_point fps_since = Clock::now();
    Clock::time_point reopened_at = Clock::now();
    int frames_since = 0;
    uint64_t seen_total = 0;
};

void draw(Live& live) {
    draw_spectrum(live.frame.spectrum, live.status.level);
    draw_note_labels(live.frame.spectrum, live.frame.notes, live.options.flats);
    draw_tuner(live.frame.notes, live.options.flats);
    draw_status_line(status_line(live.status, STATUS_LINE_CHARS));
    graphics_present();
}

NotesOptions notes_options(const Live& live) {
    NotesOptions options;
    options.level = live.status.level;
    options.a4_hz = live.options.a4_hz;
    return options;
}

// On spectrel's scale as a float recording's samples are put on it: clamped, then scaled, then
// a NaN or an infinity, which would make every bin NaN, made silence.
void to_spectrel_scale(std::vector<float>& samples) {
    clamp_finite(samples.data(), samples.size());
    for (float& sample : samples) sample *= 128;
    keep_in_range(samples.data(), samples.size());
}

// samples_end: the input's sample count where the notes are, for the line's time.
void report_notes(Live& live, uint64_t samples_end) {
    std::vector<ReportedNote> now = tracked_notes(live.tracker->sounding(), live.frame.notes);
    if (!notes_moved(live.last_fundamentals, now, live.options.cents_step)) return;
    live.last_fundamentals = now;
    // The input's own clock, counted from the first sample captured.
    double seconds = static_cast<double>(samples_end) / live.options.rate_hz;
    std::string line = notes_line(seconds, now, live.options.flats);
    if (live.hold_lines) {
        live.held_lines.push_back(line);
        return;
    }
    if (std::printf("%s\n", line.c_str()) < 0 || std::fflush(stdout) != 0)
        live.output_error = errno ? errno : EIO;
}

void name_notes(Live& live) {
    live.frame.notes = find_notes(live.frame.spectrum, notes_options(live));
}

// Feeds the tracker the samples up to until, a step at a time, reporting after each step
// what it changed. The steps' samples come from the ring, not the frame's block, so that the
// notes follow every sample however late the loop comes.
void track_notes(Live& live, uint64_t until) {
    if (until - live.tracked_total > LONGEST_CATCH_UP)
        live.tracked_total = until - LONGEST_CATCH_UP;
    while (until - live.tracked_total >= TRACK_STEP) {
        uint64_t end = live.tracked_total + TRACK_STEP;
        if (live.input.ring.copy_ending_at(end, live.step))
            to_spectrel_scale(live.step);
        else
            std::fill(live.step.begin(), live.step.end(), 0.0f); // written over meanwhile
        live.tracker->push(live.step.data(), live.step.size());
        live.tracked_total = end;
        report_notes(live, end);
    }
}

void analyse(Live& live, uint64_t samples_end) {
    live.frame.samples_end = samples_end;
    to_spectrel_scale(live.block);
    live.frame.spectrum = compute_spectrum(live.block, live.options.rate_hz);
    name_notes(live);
    if (live.tracker) track_notes(live, samples_end);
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
    bool stalled = total == 0 || seconds_since(live.last_samples_at) > STALL_SECONDS;
    live.status.lost = sound_input_lost(live.input);
    live.status.waiting = live.status.lost || stalled || live.frame.spectrum.maxamp == 0;
    if (before.waiting && !live.status.waiting) {
        // The frames while waiting are not the pace of the input that has come: measured anew.
        live.status.fps = -1;
        live.frames_since = 0;
        live.fps_since = Clock::now();
    }
    if (!live.status.message.empty() && seconds_since(live.message_at) > MESSAGE_SHOWN_SECONDS)
        live.status.message.clear();
    double interval = seconds_since(live.fps_since);
    if (interval >= 1.0) {
        live.status.fps = live.frames_since / interval;
        live.frames_since = 0;
        live.fps_since = Clock::now();
    }
    return before.waiting != live.status.waiting || before.lost != live.status.lost ||
           before.message != live.status.message || before.fps != live.status.fps;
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
    if (live.tracker) {
        live.tracker->set_notes_options(notes_options(live));
        report_notes(live, live.tracked_total);
    }
}

KeyOutcome handle_key(Live& live, KeyEvent key) {
    if (key.kind == KeyKind::WindowClosed) return KeyOutcome::End;
    if (key.kind != KeyKind::Character) return KeyOutcome::Continue;
    switch (key.character) {
    case 'q':
    case 'Q':
    case KEY_ESC:
    case KEY_CTRL_C:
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

// While the device is lost, it is opened again every REOPEN_SECONDS; true once it is back.
bool reopen_when_due(Live& live) {
    if (!sound_input_lost(live.input) || seconds_since(live.reopened_at) < REOPEN_SECONDS)
        return false;
    live.reopened_at = Clock::now();
    std::string error;
    return reopen_sound_input(live.input, error);
}

void run_loop(Live& live) {
    analyse(live, live.input.ring.copy_newest(live.block));
    draw(live);
    uint64_t frame_total = live.frame.samples_end;
    for (;;) {
        KeyOutcome outcome = handle_key(live, poll_key(LONGEST_WAIT_MS, live.input.wake_fd));
        take_wake(live.input);
        if (outcome == KeyOutcome::End) return;
        bool redraw = outcome == KeyOutcome::Redraw;
        if (live.output_error) return;
        redraw = reopen_when_due(live) || redraw;
        // Frames never queue: however many samples came, the newest 8192 make the next one.
        if (!live.status.held && live.input.ring.total() - frame_total >= FRAME_SAMPLES &&
            analyse_newest(live)) {
            frame_total = live.frame.samples_end;
            redraw = true;
        }
        redraw = update_status(live) || redraw;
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
    if (error == 0) return EXIT_ALL_WELL;
    if (error == EPIPE) {
        notes_reader_gone = true;
        return EXIT_ALL_WELL;
    }
    std::fprintf(stderr, "spectrel-live: %s\n",
                 format_text(translate("standard output: %s"), std::strerror(error)).c_str());
    return EXIT_TROUBLE;
}

bool stdout_is_picture_terminal() {
    return graphics_in_terminal() && isatty(STDOUT_FILENO) && tcgetsid(STDOUT_FILENO) == getsid(0);
}

int list_devices() {
    std::vector<std::string> names;
    std::string driver, error;
    if (!list_sound_inputs(names, driver, error)) {
        std::fprintf(stderr, "spectrel-live: %s\n", error.c_str());
        return EXIT_TROUBLE;
    }
    // An empty list alone would leave the user guessing whether the sound server was reached.
    if (names.empty())
        std::fprintf(stderr, "spectrel-live: %s\n",
                     format_text(translate("%s lists no sound inputs; without -d the default input "
                                           "is tried"),
                                 driver.c_str())
                         .c_str());
    for (const std::string& name : names) std::printf("%s\n", name.c_str());
    return EXIT_ALL_WELL;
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
        return EXIT_TROUBLE;
    }
    int16_t driver = DETECT, mode = 0;
    initgraph(&driver, &mode, "");
    int16_t result = graphresult();
    if (result != grOk) {
        std::fprintf(stderr, "spectrel-live: %s\n", grapherrormsg(result));
        return EXIT_TROUBLE;
    }
    Live live(options, *input);
    live.status.device = input->device_name;
    live.status.rate_hz = options.rate_hz;
    live.status.level = options.level;
    live.hold_lines = options.notes && stdout_is_picture_terminal();
    if (options.notes) {
        TimelineOptions tracking;
        tracking.notes = notes_options(live);
        tracking.rate_hz = options.rate_hz;
        tracking.keep_history = false;
        live.tracker = std::make_unique<TimelineAnalyser>(tracking);
    }
    run_loop(live);
    input.reset();
    closegraph();
    for (const std::string& line : live.held_lines) std::printf("%s\n", line.c_str());
    return output_outcome(live.output_error);
}
