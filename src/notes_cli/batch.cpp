#include "notes_cli/batch.h"

#include "core/spectrum.h"
#include "notes_cli/timeline_read.h"
#include "output/labels.h"
#include "output/out_directory.h"
#include "output/png.h"
#include "output/report.h"
#include "output/timeline_picture.h"
#include "platform/console/console.h"
#include "platform/graphics/graphics.h"
#include "platform/keyboard/keyboard.h"
#include "platform/messages/messages.h"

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
    size_t position = 0; // of the file being analysed, from 1
    bool any_failed = false;
    bool any_expect_missing = false;
    bool any_json = false; // an object of the JSON array written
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

    // Each file's object as it is done: an interrupted run leaves every finished result.
    void write_json(const FileReport& report) {
        if (!text_output()) return;
        write_json_element(text(), report_json(report, command.flats), !any_json);
        any_json = true;
        text().flush();
    }

    void write(const FileReport& report) {
        if (command.format == OutputFormat::Json) {
            write_json(report);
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

    // Which file is shown, the moment of its block and, of several files, its place: in the
    // window's title or under the picture in the terminal, and in the picture's status line,
    // whose font has ASCII alone (a long name keeps its end, the file's own name).
    void name_the_picture(const FileReport& report) {
        std::string details = format_text("%.3f s", report.block.start_seconds);
        if (command.files.size() > 1)
            details += format_text("  %zu/%zu", position, command.files.size());
        graphics_set_caption((report.file + "  " + details).c_str());
        const size_t room = STATUS_LINE_CHARS - details.size() - 2;
        std::string name = console_fit_text(report.file, SCREEN_WIDTH, true);
        if (name.size() > room) name = "..." + name.substr(name.size() - (room - 3));
        draw_status_line(name + "  " + details);
    }

    void draw(const Spectrum& spectrum, const FileReport& report) {
        draw_spectrum(spectrum, command.notes.level);
        if (command.labels) draw_note_labels(spectrum, report.notes, command.flats);
        write_picture(report.file, graphics_framebuffer(), SCREEN_WIDTH, SCREEN_HEIGHT);
        if (showing) name_the_picture(report);
        wait_while_shown();
    }

    // The picture of a file as --png OUT names it.
    void write_picture(const std::string& file, const uint8_t* pixels, int width, int height) {
        if (command.png.empty()) return;
        std::string path = png_path(command.png, file, command.files.size() > 1);
        std::string error;
        if (!make_out_directory(command.png, error)) {
            file_error(command.png, error);
            any_failed = true;
        } else if (!write_png_file(path, pixels, width, height, error)) {
            if (path == "-") {
                output_error(error);
            } else {
                file_error(path, error);
            }
            any_failed = true;
        }
    }

    // The timeline's picture on the screen, its rows scaled to the screen's.
    void show_timeline(const std::vector<uint8_t>& pixels, int height, const FileReport& report) {
        cleardevice();
        for (int y = 0; y < SCREEN_HEIGHT; ++y) {
            const uint8_t* row =
                &pixels[static_cast<size_t>(y) * height / SCREEN_HEIGHT * TIMELINE_PICTURE_WIDTH];
            for (int x = 0; x < TIMELINE_PICTURE_WIDTH;) {
                int end = x;
                while (end + 1 < TIMELINE_PICTURE_WIDTH && row[end + 1] == row[x]) ++end;
                if (row[x] != 0) {
                    setcolor(row[x]);
                    line(static_cast<int16_t>(x), static_cast<int16_t>(y),
                         static_cast<int16_t>(end), static_cast<int16_t>(y));
                }
                x = end + 1;
            }
        }
        name_the_picture(report);
        wait_while_shown();
    }

    void wait_while_shown() {
        if (showing && wait_key().kind == KeyKind::WindowClosed) {
            // Closing the window ends the showing; the files left are still analysed.
            showing = false;
            closegraph();
            std::string error;
            if (!command.png.empty() && !open_graphics(false, error)) file_error("--png", error);
        }
    }

    // An output file of the timeline (--lab, --midi); a failure is the file's.
    template <class Write>
    void write_output(const std::string& out, const std::string& file, const char* extension,
                      Write write) {
        if (out.empty()) return;
        std::string path = output_path(out, file, command.files.size() > 1, extension);
        std::string error;
        if (!make_out_directory(out, error)) {
            file_error(out, error);
            any_failed = true;
            return;
        }
        if (write(path, error)) return;
        if (path == "-")
            output_error(error);
        else
            file_error(path, error);
        any_failed = true;
    }

    void analyse_timeline(const std::string& file) {
        TimelineReport report;
        report.file.file = file;
        report.file.level = command.notes.level;
        report.file.a4_hz = command.notes.a4_hz;
        bool read = read_timeline(command, report);
        bool analysed = !report.file.block.reader.empty() && report.hop_seconds > 0;
        if (command.format == OutputFormat::Json) {
            if (text_output()) {
                write_json_element(text(), timeline_report_json(report, command.flats), !any_json);
                any_json = true;
                text().flush();
            }
        } else if (analysed && text_output()) {
            if (command.format == OutputFormat::Csv)
                write_timeline_csv_rows(text(), report, command.flats);
            else
                write_timeline_table(text(), report, command.flats, command.events);
            text().flush();
        }
        if (analysed && (!command.png.empty() || showing)) {
            std::vector<uint8_t> pixels =
                draw_timeline_picture(report.result, command.height, command.flats);
            write_picture(file, pixels.data(), TIMELINE_PICTURE_WIDTH, command.height);
            if (showing) show_timeline(pixels, command.height, report.file);
        }
        if (analysed) {
            write_output(command.lab, file, ".lab", [&](const std::string& path, std::string& e) {
                return write_lab_file(path, report.result, command.flats, e);
            });
            write_output(command.midi, file, ".mid", [&](const std::string& path, std::string& e) {
                return write_midi_file(path, report.result.notes, e);
            });
            check_expected_timeline(report);
        }
        if (!read) {
            any_failed = true;
            file_error(file, report.file.error);
        }
    }

    void check_expected_timeline(const TimelineReport& report) {
        if (command.expect.empty()) return;
        Notes heard;
        for (const NoteEvent& e : report.result.notes) {
            SoundingNote note;
            note.hz = e.hz;
            note.midi = e.midi;
            note.cents = e.cents;
            heard.sounding.push_back(note);
        }
        FileReport named = report.file;
        named.notes = heard;
        check_expected(named);
    }

    void analyse(const std::string& file) {
        ++position;
        if (command.timeline) {
            analyse_timeline(file);
            return;
        }
        FileReport report;
        report.file = file;
        report.level = command.notes.level;
        report.a4_hz = command.notes.a4_hz;
        if (!read_block(file, command.request, report.block, report.error)) {
            report.error = failure_reason(report);
            fail(report);
            return;
        }
        if (report.block.damaged) damage_notice(report);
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

    // The reader's own reasons are in the catalogue; the system's come translated already,
    // and libsndfile's, which it has not, come back as they are. ("" would give the
    // catalogue's header.)
    static std::string failure_reason(const FileReport& report) {
        if (report.error == READ_PAST_THE_END) {
            return format_text(translate("TIME is past the end of the recording (length %.3f s)"),
                               report.block.duration_seconds);
        }
        return report.error.empty() ? report.error : translate(report.error.c_str());
    }

    // The one line for a recording read up to its damage, the rest taken as silence.
    void damage_notice(const FileReport& report) {
        const AudioBlock& block = report.block;
        if (!block.damage.empty()) {
            error_line(format_text(
                translate("spectrel-notes: %s: damaged at %.3f s (%s): the rest is silence\n"),
                report.file.c_str(), block.damage_seconds, translate(block.damage.c_str())));
            return;
        }
        error_line(format_text(
            translate("spectrel-notes: %s: cut short at %.3f s of the %.3f s its header gives: "
                      "the rest is silence\n"),
            report.file.c_str(), block.damage_seconds, block.promised_seconds));
    }

    void fail(const FileReport& report) {
        any_failed = true;
        file_error(report.file, report.error);
        if (command.format == OutputFormat::Json) write_json(report);
    }

    // What was held, and the JSON array's end. The pictures are closed by now.
    void finish() {
        holding_text = holding_errors = false;
        std::cout << held_text.str();
        error_line(held_errors);
        if (command.format == OutputFormat::Json && text_output())
            write_json_end(std::cout, any_json);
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
            return EXIT_TROUBLE;
        }
        batch.showing = command.show;
        batch.holding_text = command.show && isatty(STDOUT_FILENO);
        batch.holding_errors = command.show && isatty(STDERR_FILENO);
    }
    if (command.format == OutputFormat::Csv && batch.text_output()) {
        if (command.timeline)
            write_timeline_csv_header(batch.text());
        else
            write_csv_header(batch.text());
    }
    for (const std::string& file : command.files) batch.analyse(file);
    if (graphics_active()) closegraph();
    batch.finish();
    if (batch.any_failed) return EXIT_TROUBLE;
    return batch.any_expect_missing ? EXIT_EXPECT_NOT_MET : EXIT_ALL_WELL;
}
