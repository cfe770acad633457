#include "notes/batch.h"

#include "notes/labels.h"
#include "output/png.h"
#include "output/report.h"
#include "platform/console.h"
#include "platform/graphics.h"
#include "platform/messages.h"
#include "spectrum.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <new>
#include <sstream>

namespace {

constexpr double EXPECT_CENTS = 50;

// The cents from the expected note to hz; for a pitch class, to its nearest octave.
double cents_from(const ExpectedNote& note, double hz, double a4_hz) {
    if (!note.is_pitch_class) return 1200 * std::log2(hz / note_hz(note.value, a4_hz));
    double cents = 1200 * std::log2(hz / note_hz(60 + note.value, a4_hz));
    return cents - 1200 * std::round(cents / 1200);
}

// The screen the pictures are drawn on: shown (window, else terminal) for --show, in memory
// alone when only PNGs are written, so that no display is needed.
bool open_graphics(bool show, std::string& error) {
    int16_t driver = show ? DETECT : MEMORY_DRIVER, mode = 0;
    initgraph(&driver, &mode, "");
    int16_t result = graphresult();
    if (result == grOk) return true;
    error = grapherrormsg(result);
    return false;
}

struct Batch {
    explicit Batch(const NotesCommand& command) : command(command) {}

    const NotesCommand& command;
    bool showing = false;
    bool any_failed = false;
    bool any_expect_missing = false;
    nlohmann::json json = nlohmann::json::array();
    // While pictures are shown on the terminal, what would go to it waits for the end: the
    // terminal view draws over the screen and leaves it as it was.
    bool holding_text = false, holding_errors = false;
    std::ostringstream held_text;
    std::string held_errors;

    std::ostream& text() { return holding_text ? held_text : std::cout; }

    void error_line(const std::string& line) {
        if (holding_errors) {
            held_errors += line;
            return;
        }
        std::cout.flush(); // the blocks of the files before stand before the message
        std::fputs(line.c_str(), stderr);
    }

    void file_error(const std::string& file, const std::string& reason) {
        error_line(format_text("spectrel-notes: %s: %s\n", file.c_str(), reason.c_str()));
    }

    // Said once: a picture that standard output did not take leaves its error flag set.
    bool output_failed = false;
    void output_error(const std::string& reason) {
        if (output_failed) return;
        output_failed = true;
        error_line(format_text(translate("spectrel-notes: standard output: %s\n"), reason.c_str()));
    }

    bool text_output() const { return command.png != "-"; }

    void write(const FileReport& report) {
        if (command.format == OutputFormat::Json) {
            json.push_back(report_json(report, command.flats));
            return;
        }
        if (!text_output()) return;
        if (command.format == OutputFormat::Csv) {
            write_csv_rows(text(), report, command.flats);
        } else {
            write_table(text(), report, command.flats, command.brief);
        }
        text().flush();
    }

    void check_expected(const FileReport& report) {
        if (command.expect.empty()) return;
        std::vector<ExpectedNote> missing =
            missing_notes(report.notes, command.expect, command.notes.a4_hz);
        if (missing.empty()) return;
        any_expect_missing = true;
        std::string names;
        for (const ExpectedNote& note : missing) names += (names.empty() ? "" : ", ") + note.text;
        error_line(format_text(translate("spectrel-notes: %s: not sounding: %s\n"),
                               report.file.c_str(), names.c_str()));
    }

    void draw(const Spectrum& spectrum, const FileReport& report) {
        draw_spectrum(spectrum, command.notes.level);
        if (command.labels) draw_note_labels(spectrum, report.notes, command.flats);
        if (!command.png.empty()) {
            std::string path = png_path(command.png, report.file, command.files.size() > 1);
            std::string error;
            if (!write_png_file(path, graphics_framebuffer(), error)) {
                if (path == "-") {
                    output_error(error);
                } else {
                    file_error(path, error);
                }
                any_failed = true;
            }
        }
        if (showing && getch() == GRAPHICS_WINDOW_CLOSED) {
            // Closing the window ends the showing; the files left are still analysed.
            showing = false;
            closegraph();
            std::string error;
            if (!command.png.empty() && !open_graphics(false, error)) file_error("--png", error);
        }
    }

    void analyse(const std::string& file) {
        FileReport report;
        report.file = file;
        report.level = command.notes.level;
        report.a4_hz = command.notes.a4_hz;
        if (!read_block(file, command.request, report.block, report.error)) {
            // The reader's own reasons are in the catalogue; the system's come translated
            // already, and libsndfile's, which it has not, come back as they are. ("" would
            // give the catalogue's header.)
            if (!report.error.empty()) report.error = translate(report.error.c_str());
            fail(report);
            return;
        }
        try {
            Spectrum spectrum = compute_spectrum(report.block.samples, report.block.rate_hz);
            report.maxamp = spectrum.maxamp;
            report.notes = find_notes(spectrum, command.notes);
            write(report);
            check_expected(report);
            if (!command.png.empty() || showing) draw(spectrum, report);
        } catch (const std::bad_alloc&) {
            report.error = std::strerror(ENOMEM);
            fail(report);
        }
    }

    void fail(const FileReport& report) {
        any_failed = true;
        file_error(report.file, report.error);
        if (command.format == OutputFormat::Json)
            json.push_back(report_json(report, command.flats));
    }

    // What was held, and the JSON document; a name that is not UTF-8 has its bad bytes
    // replaced by U+FFFD there. The pictures are closed by now.
    void finish() {
        holding_text = holding_errors = false;
        std::cout << held_text.str();
        error_line(held_errors);
        if (command.format == OutputFormat::Json && text_output()) {
            std::cout << json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
        }
        std::cout.flush();
        if (!std::cout || std::ferror(stdout)) {
            output_error(std::strerror(errno ? errno : EIO));
            any_failed = true;
        }
    }
};

} // namespace

std::vector<ExpectedNote> missing_notes(const Notes& notes,
                                        const std::vector<ExpectedNote>& expected, double a4_hz) {
    std::vector<ExpectedNote> missing;
    for (const ExpectedNote& note : expected) {
        bool sounding = false;
        for (const SoundingNote& heard : notes.sounding) {
            if (note.is_pitch_class ? pitch_class_of(heard.midi) == note.value
                                    : std::fabs(cents_from(note, heard.hz, a4_hz)) <= EXPECT_CENTS)
                sounding = true;
        }
        if (!sounding) missing.push_back(note);
    }
    return missing;
}

int run_batch(const NotesCommand& command) {
    Batch batch(command);
    if (command.show || !command.png.empty()) {
        std::string error;
        if (!open_graphics(command.show, error)) {
            std::fprintf(stderr, translate("spectrel-notes: no screen for the pictures: %s\n"),
                         error.c_str());
            return EXIT_BAD_ARGUMENTS_OR_FILE;
        }
        batch.showing = command.show;
        batch.holding_text = command.show && isatty(STDOUT_FILENO);
        batch.holding_errors = command.show && isatty(STDERR_FILENO);
    }
    if (command.format == OutputFormat::Csv && batch.text_output()) write_csv_header(batch.text());
    for (const std::string& file : command.files) batch.analyse(file);
    if (graphics_active()) closegraph();
    batch.finish();
    if (batch.any_failed) return EXIT_BAD_ARGUMENTS_OR_FILE;
    return batch.any_expect_missing ? EXIT_EXPECT_NOT_MET : EXIT_ALL_WELL;
}
