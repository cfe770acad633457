/*
 * Turns the words of the command line into a NotesCommand, or into one translated message about
 * the first thing found wrong. parse_command_line drives getopt_long and hands each option to
 * apply_option, which passes its word to a strict parser and words the message when that parser
 * refuses it. Rules that tie options and files together wait for check_combination, after the
 * loop, because options come in any order and the files are known only then. The same png_path
 * that names a picture also serves to foresee two files writing one path.
 */
#include "notes/options.h"

#include "platform/executable.h"
#include "platform/messages.h"

#include <getopt.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>

namespace {

// A number of strtod's, the whole word and finite; LC_NUMERIC stays "C", so the point is '.'.
bool parse_number(const std::string& text, double& value) {
    // strtod skips leading spaces itself, so " 5" has to be refused here. Empty text would leave
    // end on the terminator and pass for 0.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    // end stops at the first character not converted, so "12x" fails on the x. isfinite refuses
    // words strtod does accept: "inf", "nan" and "1e999", which overflows. Signs and exponents
    // pass, so callers check the range themselves.
    return *end == '\0' && std::isfinite(value);
}

// Digits, then optionally a point and digits: "12", "12.5"; no sign, exponent or spaces.
bool parse_decimal(const std::string& text, double& value) {
    size_t i = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
    // At least one digit must come before the point: ".5" is refused.
    if (i == 0) return false;
    if (i < text.size()) {
        // "12." is refused for want of a digit after the point; a second point, as in "1.2.3",
        // fails in the loop below.
        if (text[i] != '.' || i + 1 == text.size()) return false;
        for (size_t j = i + 1; j < text.size(); ++j) {
            if (!std::isdigit(static_cast<unsigned char>(text[j]))) return false;
        }
    }
    // The shape is settled by now; what can still fail is a run of digits too long for a double,
    // which becomes infinity.
    return parse_number(text, value);
}

// Two digits below 60: the minutes of h:mm:ss, the whole seconds of m:ss.
bool parse_sexagesimal(const std::string& text, double& value, bool fraction_allowed) {
    // The length is tested first, so both characters exist when they are read. A lone digit is
    // refused: 1:05 is a time, 1:5 is not.
    if (text.size() < 2 || !std::isdigit(static_cast<unsigned char>(text[0])) ||
        !std::isdigit(static_cast<unsigned char>(text[1])))
        return false;
    // After the two digits only a point may follow, and only where a fraction is allowed: "05.5"
    // can pass as seconds, "123" cannot.
    if (text.size() > 2 && (!fraction_allowed || text[2] != '.')) return false;
    return parse_decimal(text, value) && value < 60;
}

// Numbering starts above every character code, so these values cannot collide with the short
// option letters or with the '?' and ':' that getopt_long returns.
enum LongOnly {
    OPT_LOUDEST = 256,
    OPT_A4,
    OPT_FLATS,
    OPT_CSV,
    OPT_JSON,
    OPT_PNG,
    OPT_LABELS,
    OPT_SHOW,
    OPT_EXPECT,
    OPT_LOWEST,
    OPT_VERSION
};

// A null flag makes getopt_long return the last field, so a long option that has a short letter
// reaches the same case of apply_option as that letter. The row of zeros ends the table and must
// stay last.
const option LONG_OPTIONS[] = {{"rate", required_argument, nullptr, 'r'},
                               {"level", required_argument, nullptr, 'l'},
                               {"at", required_argument, nullptr, 't'},
                               {"loudest", no_argument, nullptr, OPT_LOUDEST},
                               {"a4", required_argument, nullptr, OPT_A4},
                               {"flats", no_argument, nullptr, OPT_FLATS},
                               {"csv", no_argument, nullptr, OPT_CSV},
                               {"json", no_argument, nullptr, OPT_JSON},
                               {"png", required_argument, nullptr, OPT_PNG},
                               {"labels", no_argument, nullptr, OPT_LABELS},
                               {"show", no_argument, nullptr, OPT_SHOW},
                               {"expect", required_argument, nullptr, OPT_EXPECT},
                               {"lowest", required_argument, nullptr, OPT_LOWEST},
                               {"brief", no_argument, nullptr, 'b'},
                               {"help", no_argument, nullptr, 'h'},
                               {"version", no_argument, nullptr, OPT_VERSION},
                               {nullptr, 0, nullptr, 0}};

// Applies one option and its word; false with error set when the word is bad.
bool apply_option(int option, const std::string& word, NotesCommand& command, std::string& error) {
    const char* w = word.c_str();
    switch (option) {
    case 'r':
        if (parse_rate(word, command.request.rate)) return true;
        error = format_text(
            translate("--rate: '%s' is none of 11025, 22050, 44100, 1o, 2o, 4o, native"), w);
        return false;
    case 'l':
        if (parse_level(word, command.notes.level)) return true;
        error = format_text(
            translate("--level: '%s' is not a number from 0 up to but not including 1"), w);
        return false;
    case 't':
        if (parse_time(word, command.request.at_seconds)) return true;
        error = format_text(
            translate("--at: '%s' is not a time (seconds, m:ss.sss or h:mm:ss.sss)"), w);
        return false;
    case OPT_A4:
        if (parse_a4(word, command.notes.a4_hz)) return true;
        error = format_text(translate("--a4: '%s' is not a frequency from 400 to 480 Hz"), w);
        return false;
    // parse_expect appends, so a repeated --expect adds its notes to the earlier ones, where a
    // repeated --rate or --level replaces the value.
    case OPT_EXPECT:
        if (parse_expect(word, command.expect)) return true;
        error = format_text(
            translate("--expect: '%s' is not a list of notes such as C4,E4,G4 or C,E,G"), w);
        return false;
    case OPT_LOWEST:
        if (parse_lowest(word, command.notes.lowest_midi)) return true;
        error = format_text(translate("--lowest: '%s' is not a note such as A0 or B0"), w);
        return false;
    case 'b':
        command.brief = true;
        return true;
    case OPT_LOUDEST:
        command.request.loudest = true;
        return true;
    case OPT_FLATS:
        command.flats = true;
        return true;
    case OPT_CSV:
        // The format keeps only the last choice, so parse_command_line notes --csv and --json
        // separately for check_combination to see both.
        command.format = OutputFormat::Csv;
        return true;
    case OPT_JSON:
        command.format = OutputFormat::Json;
        return true;
    case OPT_PNG:
        // An empty OUT would pass for no --png at all: no picture and no word of it.
        if (!word.empty()) {
            command.png = word;
            return true;
        }
        error = translate("--png: an empty OUT names no file");
        return false;
    case OPT_LABELS:
        command.labels = true;
        return true;
    case OPT_SHOW:
        command.show = true;
        return true;
    case 'h':
        // Reading goes on after --help, so a bad option later in the line is still an error, and
        // of --help and --version the later one wins.
        command.action = NotesCommand::Action::Help;
        return true;
    case OPT_VERSION:
        command.action = NotesCommand::Action::Version;
        return true;
    }
    // Each code of the table and of the short option string has a case above. An option added
    // without one ends here, and the parse fails with no message set.
    return false;
}

// With several FILEs, two of the same NAME from different folders (or extensions) would write
// one picture, the second over the first; the same FILE twice writes the same picture again.
bool distinct_pictures(const NotesCommand& command, std::string& error) {
    // The map goes from a picture's path to the first file that writes it. It points into
    // command.files, which stays unchanged while the map lives.
    std::map<std::string, const std::string*> writer;
    for (const std::string& file : command.files) {
        // emplace leaves an existing entry alone, so on a clash the iterator gives the earlier
        // file. With OUT "out", a/x.wav and b/x.flac both come to out/x.png, and the second is
        // refused.
        auto [at, added] = writer.emplace(png_path(command.png, file, true), &file);
        if (added || *at->second == file) continue;
        error = format_text(translate("--png: '%s' and '%s' would both write '%s'"),
                            at->second->c_str(), file.c_str(), at->first.c_str());
        return false;
    }
    return true;
}

// The rules between options and files, once all are read.
bool check_combination(const NotesCommand& command, bool at_given, bool csv, bool json,
                       std::string& error) {
    if (csv && json) {
        error = translate("--csv and --json cannot be used together");
        return false;
    }
    // at_given records that the option was used, whatever its time, so --at 0 conflicts with
    // --loudest as well.
    if (at_given && command.request.loudest) {
        error = translate("--at and --loudest cannot be used together");
        return false;
    }
    if (command.files.empty()) {
        error = translate("no FILE given");
        return false;
    }
    // A second - would find standard input read already and pass for a file that is not audio.
    if (std::count(command.files.begin(), command.files.end(), "-") > 1) {
        error = translate("standard input (-) can be read only once");
        return false;
    }
    // Without a picture or with a single file no two names can clash, and "-" or a plain file name
    // is then a fine OUT.
    if (command.png.empty() || command.files.size() == 1) return true;
    if (command.png == "-") {
        error = translate("--png - writes one picture: give one FILE");
        return false;
    }
    // The disk is asked only when there is no %n. png_path counts on this check: for several files
    // it takes an OUT without %n to be a directory.
    if (command.png.find("%n") == std::string::npos && !is_directory(command.png)) {
        error = format_text(
            translate("--png: with several FILEs, '%s' must be a directory or hold %%n"),
            command.png.c_str());
        return false;
    }
    return distinct_pictures(command, error);
}

} // namespace

// Words are compared, not numbers, so "11025.0" is refused. The forms with o take a small or a
// capital letter.
bool parse_rate(const std::string& text, AnalysisRate& rate) {
    struct Word {
        const char* text;
        double hz;
    };
    static const Word WORDS[] = {{"11025", 11025}, {"22050", 22050}, {"44100", 44100},
                                 {"1o", 11025},    {"1O", 11025},    {"2o", 22050},
                                 {"2O", 22050},    {"4o", 44100},    {"4O", 44100}};
    if (text == "native") {
        rate = AnalysisRate{11025, true};
        return true;
    }
    for (const Word& word : WORDS) {
        if (text == word.text) {
            rate = AnalysisRate{word.hz, false};
            return true;
        }
    }
    return false;
}

bool parse_level(const std::string& text, float& level) {
    double value = 0;
    // The condition is written as a negated range, so anything that fails to compare would be
    // refused too.
    if (!parse_number(text, value) || !(value >= 0 && value < 1)) return false;
    // Rounded to float as spectrel rounds its level, so that the marks fall on the same bins;
    // a value just below 1 that rounds up to 1 is refused too.
    float rounded = static_cast<float>(value);
    // For example 0.99999999 is below 1 as a double, but the nearest float is 1.
    if (rounded >= 1.0f) return false;
    level = rounded;
    return true;
}

// No colon means seconds, one means m:ss, two mean h:mm:ss. Only the leading field may be of any
// size: "90:00" is 5400 seconds, while "1:90:00" is refused. A third colon ends up in the seconds
// field and fails there.
bool parse_time(const std::string& text, double& seconds) {
    size_t first = text.find(':');
    if (first == std::string::npos) return parse_decimal(text, seconds);
    size_t second = text.find(':', first + 1);
    double hours = 0, minutes = 0, secs = 0;
    if (second == std::string::npos) {
        // parse_decimal would take "1.5" as minutes, so a point in the leading field is looked for
        // separately.
        if (!parse_decimal(text.substr(0, first), minutes) ||
            text.substr(0, first).find('.') != std::string::npos ||
            !parse_sexagesimal(text.substr(first + 1), secs, true))
            return false;
    } else {
        std::string hour_text = text.substr(0, first);
        if (!parse_decimal(hour_text, hours) || hour_text.find('.') != std::string::npos ||
            !parse_sexagesimal(text.substr(first + 1, second - first - 1), minutes, false) ||
            !parse_sexagesimal(text.substr(second + 1), secs, true))
            return false;
    }
    // "1:02:03.5" gives 3600 + 120 + 3.5 = 3723.5.
    seconds = hours * 3600 + minutes * 60 + secs;
    return true;
}

// Both ends of the range are accepted, and hz is written only on success.
bool parse_a4(const std::string& text, double& hz) {
    double value = 0;
    if (!parse_number(text, value) || value < 400 || value > 480) return false;
    hz = value;
    return true;
}

// Notes are gathered in a local list first, so one bad item leaves the caller's list as it was. An
// empty item, as in "C4,,E4" or after a trailing comma, is refused by parse_note.
bool parse_expect(const std::string& text, std::vector<ExpectedNote>& notes) {
    std::vector<ExpectedNote> parsed;
    size_t start = 0;
    for (;;) {
        size_t comma = text.find(',', start);
        ExpectedNote note;
        note.text =
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!parse_note(note.text, note.value, note.is_pitch_class)) return false;
        parsed.push_back(note);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    notes.insert(notes.end(), parsed.begin(), parsed.end());
    return true;
}

bool parse_lowest(const std::string& text, int& midi) {
    int value = 0;
    bool is_pitch_class = false;
    // A bare "C" names no octave and so cannot be a lower limit.
    if (!parse_note(text, value, is_pitch_class) || is_pitch_class) return false;
    midi = value;
    return true;
}

// True here means that an error was found, the opposite sense to the parsers, so the caller stops
// on true.
bool option_error(int option, char* const argv[], std::string& error) {
    if (option == '?')
        error = format_text(translate("unknown option '%s'"), argv[optind - 1]);
    else if (option == ':')
        error = format_text(translate("option '%s' needs an argument"), argv[optind - 1]);
    else
        return false;
    return true;
}

bool parse_command_line(int argc, char* argv[], NotesCommand& command, std::string& error) {
    // Starting from the defaults keeps files and expected notes of an earlier parse from piling
    // up.
    command = NotesCommand();
    bool at_given = false, csv = false, json = false;
    // Stops getopt_long from printing messages of its own; the caller gets the text in error
    // instead.
    opterr = 0;
    optind = 0; // glibc: a full restart of the scan, for a second parse in one process
    for (;;) {
        // Without the leading ':' a missing argument would come back as '?' and be reported as an
        // unknown option.
        int option = getopt_long(argc, argv, ":r:l:t:bh", LONG_OPTIONS, nullptr);
        if (option == -1) break;
        if (option_error(option, argv, error)) return false;
        // optarg is null for an option without an argument, and a std::string must not be built
        // from null.
        if (!apply_option(option, optarg ? optarg : "", command, error)) return false;
        at_given |= option == 't';
        csv |= option == OPT_CSV;
        json |= option == OPT_JSON;
    }
    // getopt_long by default moves the words that are not options to the end of argv, so options
    // written after a FILE have been read by now.
    for (int i = optind; i < argc; ++i) command.files.emplace_back(argv[i]);
    // --help and --version need no FILE, so the combination rules are skipped for them.
    if (command.action != NotesCommand::Action::Run) return true;
    return check_combination(command, at_given, csv, json, error);
}

// The text is one message for translation and is not used as a format here, so %n has a single
// percent sign. Its ranges and defaults are written by hand: a change in parse_a4 or parse_rate
// needs one here too.
std::string usage_text() {
    return translate(
        "Usage: spectrel-notes [OPTIONS] FILE...\n"
        "The notes that sound at a moment of a recording, as a table, CSV or JSON,\n"
        "and its spectrum as spectrel draws it, as a PNG file or on the screen.\n"
        "\n"
        "  -r, --rate RATE     analysis rate: 11025 (default), 22050, 44100, 1o, 2o, 4o,\n"
        "                      or native (the file's own rate)\n"
        "  -l, --level L       threshold, a fraction of the largest amplitude,\n"
        "                      from 0 up to but not including 1 (default 0.1)\n"
        "  -t, --at TIME       where the block starts: seconds, m:ss.sss or h:mm:ss.sss\n"
        "      --loudest       the block with the most energy\n"
        "      --a4 HZ         concert pitch for note names, 400 to 480 (default 440)\n"
        "      --flats         black keys named with flats (Db4)\n"
        "      --csv           CSV rows instead of the table\n"
        "      --json          a JSON array instead of the table\n"
        "      --png OUT       the picture as PNG: a file, - (standard output), or with\n"
        "                      several FILEs a directory or a name holding %n\n"
        "      --labels        note names above the fundamentals' bars in the picture\n"
        "      --show          show each file's picture as spectrel does, until a key\n"
        "  -b, --brief         the table without its peaks: the notes, pitch classes\n"
        "                      and chord\n"
        "      --lowest NOTE   no sounding note below NOTE (default A0)\n"
        "      --expect NOTES  exit 1 unless each note (C4,E4,G4) or pitch class (C,E,G)\n"
        "                      is a sounding note within 50 cents\n"
        "  -h, --help          this help\n"
        "      --version       the version\n"
        "\n"
        "FILE: any sound file libsndfile reads, a file spectrel reads,\n"
        "      or - for standard input.\n"
        "Exit status: 0 all well, 1 an --expect not met,\n"
        "             2 bad arguments or a file failed.\n");
}

// OUT must not be empty when several_files is set, since its last character is read; apply_option
// refuses an empty one. For a/take.one.wav the name is "take.one": "p-%n.png" gives
// p-take.one.png, and a directory "out" gives out/take.one.png.
std::string png_path(const std::string& out, const std::string& file, bool several_files) {
    std::string name = "stdin";
    if (file != "-") {
        size_t slash = file.rfind('/');
        name = slash == std::string::npos ? file : file.substr(slash + 1);
        size_t dot = name.rfind('.');
        // A dot in first place starts a hidden file's name, not an extension: ".wav" stays whole
        // rather than becoming empty.
        if (dot != std::string::npos && dot > 0) name.erase(dot);
    }
    size_t marker = out.find("%n");
    if (marker != std::string::npos) {
        std::string path = out;
        // The search resumes behind the inserted name. A file whose own name holds "%n" would
        // otherwise be replaced into itself without end.
        for (; marker != std::string::npos; marker = path.find("%n", marker + name.size()))
            path.replace(marker, 2, name);
        return path;
    }
    // "-" is kept for standard output even if a directory has that name.
    if (several_files || (out != "-" && is_directory(out))) {
        return out + (out.back() == '/' ? "" : "/") + name + ".png";
    }
    return out;
}
