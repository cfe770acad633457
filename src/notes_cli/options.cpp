/*
 * Turns the arguments of spectrel-notes into a NotesCommand and refuses, before a recording is
 * read, what could not be carried out. parse_command_line has each option applied in the order
 * scanned, then collects the FILEs, and only then judges how options and files go together, since
 * options may come in any order. The first rule broken fills error and ends the parsing with
 * false. The same path building serves the checks here and the writing in the batch, so the path
 * that is checked is the path that is written. Inputs and outputs are compared as files, not as
 * names, where a picture might replace a recording.
 */
#include "notes_cli/options.h"

#include "command_line/words.h"
#include "output/out_directory.h"
#include "platform/messages/executable.h"
#include "platform/messages/messages.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <system_error>
#include <tuple>

namespace {

// Codes for options without a letter. They meet the letters and the shared codes (OPT_A4,
// OPT_FLATS, OPT_VERSION) in one switch in apply_option, so each value must differ from those;
// counting on from OPT_FIRST_OWN keeps them apart.
enum LongOnly {
    OPT_LOUDEST = OPT_FIRST_OWN,
    OPT_CSV,
    OPT_JSON,
    OPT_PNG,
    OPT_LABELS,
    OPT_SHOW,
    OPT_EXPECT,
    OPT_LOWEST,
    OPT_TIMELINE,
    OPT_TO,
    OPT_HOP,
    OPT_EVENTS,
    OPT_LAB,
    OPT_MIDI,
    OPT_HEIGHT,
};

// The null flag makes getopt_long return the last field as the option's code. Where that is a
// letter, as for --at and --brief, the long and short spellings reach the same case in
// apply_option. A new entry needs its case there, and a new letter also its place in the short
// option string of parse_command_line.
const option LONG_OPTIONS[] = {RATE_OPTION,
                               LEVEL_OPTION,
                               {"at", required_argument, nullptr, 't'},
                               {"loudest", no_argument, nullptr, OPT_LOUDEST},
                               A4_OPTION,
                               FLATS_OPTION,
                               {"csv", no_argument, nullptr, OPT_CSV},
                               {"json", no_argument, nullptr, OPT_JSON},
                               {"png", required_argument, nullptr, OPT_PNG},
                               {"labels", no_argument, nullptr, OPT_LABELS},
                               {"show", no_argument, nullptr, OPT_SHOW},
                               {"expect", required_argument, nullptr, OPT_EXPECT},
                               {"lowest", required_argument, nullptr, OPT_LOWEST},
                               {"brief", no_argument, nullptr, 'b'},
                               {"timeline", no_argument, nullptr, OPT_TIMELINE},
                               {"to", required_argument, nullptr, OPT_TO},
                               {"hop", required_argument, nullptr, OPT_HOP},
                               {"events", no_argument, nullptr, OPT_EVENTS},
                               {"lab", required_argument, nullptr, OPT_LAB},
                               {"midi", required_argument, nullptr, OPT_MIDI},
                               {"height", required_argument, nullptr, OPT_HEIGHT},
                               HELP_OPTION,
                               VERSION_OPTION,
                               END_OF_OPTIONS};

// Applies one option and its word; false with error set when the word is bad.
bool apply_option(int option, const std::string& word, NotesCommand& command, std::string& error) {
    const char* w = word.c_str();
    switch (option) {
    case 'r':
        if (parse_rate(word, command.request.rate)) return true;
        error = bad_rate_text(word, true);
        return false;
    case 'l':
        if (parse_level(word, command.notes.level)) return true;
        error = bad_level_text(word);
        return false;
    case 't':
        if (parse_time(word, command.request.at_seconds)) return true;
        error = format_text(
            translate("--at: '%s' is not a time (seconds, m:ss.sss or h:mm:ss.sss)"), w);
        return false;
    case OPT_A4:
        if (parse_a4(word, command.notes.a4_hz)) return true;
        error = bad_a4_text(word);
        return false;
    case OPT_TIMELINE:
        command.timeline = true;
        return true;
    case OPT_TO:
        if (parse_time(word, command.to_seconds)) return true;
        error = format_text(
            translate("--to: '%s' is not a time (seconds, m:ss.sss or h:mm:ss.sss)"), w);
        return false;
    case OPT_HOP:
        // parse_time alone would take times outside the range, so the bounds are tested on the
        // stored value; both ends are allowed. An accepted hop is above zero, which is how
        // check_timeline knows that one was given.
        if (parse_time(word, command.hop_seconds) && command.hop_seconds >= 0.005 &&
            command.hop_seconds <= 10)
            return true;
        error = format_text(translate("--hop: '%s' is not a time from 0.005 to 10 seconds"), w);
        return false;
    case OPT_EVENTS:
        command.events = true;
        return true;
    case OPT_LAB:
    case OPT_MIDI:
        // An empty path stands for an option not given, both in check_output and in the batch's
        // write_output, so an empty word has to be refused here or the file would be left out
        // silently.
        if (!word.empty()) {
            (option == OPT_LAB ? command.lab : command.midi) = word;
            return true;
        }
        error = format_text(translate("%s: an empty OUT names no file"),
                            option == OPT_LAB ? "--lab" : "--midi");
        return false;
    case OPT_HEIGHT: {
        // Five digits at most keep atoi far from overflow, and the digit test refuses signs,
        // spaces and tails: '480px' gives 0 rows and so fails the range below, while '00480'
        // passes as 480.
        bool digits = !word.empty() && word.size() <= 5 &&
                      word.find_first_not_of("0123456789") == std::string::npos;
        int rows = digits ? std::atoi(w) : 0;
        if (rows >= 48 && rows <= 20000) {
            command.height = rows;
            return true;
        }
        error = format_text(translate("--height: '%s' is not a whole number from 48 to 20000"), w);
        return false;
    }
    case OPT_EXPECT:
        // parse_expect appends, so the option may be repeated: --expect C4 --expect E asks for
        // both notes.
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
        // The last of --csv and --json would win here; the pair is refused later from the flags
        // that parse_command_line keeps, because format remembers only one of them.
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
    // Only noted here. parse_command_line then leaves out the rules between options and files, so
    // --help needs no FILE.
    case 'h':
        command.action = NotesCommand::Action::Help;
        return true;
    case OPT_VERSION:
        command.action = NotesCommand::Action::Version;
        return true;
    }
    // Reached only by a code that has no case above; error is then left as it was.
    return false;
}

// With several FILEs, two of the same NAME from different folders (or extensions) would write
// one picture, the second over the first; the same FILE twice writes the same picture again.
bool distinct_pictures(const NotesCommand& command, std::string& error) {
    // From each output path to the first FILE that writes it. The pointers go into command.files,
    // which must not change while the map is in use.
    std::map<std::string, const std::string*> writer;
    for (const std::string& file : command.files) {
        // With OUT '%n.png', a/x.wav and b/x.flac both give 'x.png': the second emplace adds
        // nothing and at still points to the entry of a/x.wav, which the message can then name.
        auto [at, added] = writer.emplace(png_path(command.png, file, true), &file);
        // The FILEs are compared by their text, not by pointer, so a FILE listed twice passes
        // though it stands at two places in the list.
        if (added || *at->second == file) continue;
        error = format_text(translate("--png: '%s' and '%s' would both write '%s'"),
                            at->second->c_str(), file.c_str(), at->first.c_str());
        return false;
    }
    return true;
}

// With several FILEs, two of the same NAME from different folders (or extensions) would write
// one picture, the second over the first; the same FILE twice writes the same picture again.
bool distinct_outputs(const NotesCommand& command, const char* option, const std::string& out,
                      const std::string& extension, std::string& error) {
    // Works as distinct_pictures does, with the extension passed in: it is part of the path only
    // where output_path puts the name into a directory.
    std::map<std::string, const std::string*> writer;
    for (const std::string& file : command.files) {
        auto [at, added] = writer.emplace(output_path(out, file, true, extension), &file);
        if (added || *at->second == file) continue;
        if (out == command.png)
            error = format_text(translate("--png: '%s' and '%s' would both write '%s'"),
                                at->second->c_str(), file.c_str(), at->first.c_str());
        else
            error = format_text(translate("%s: '%s' and '%s' would both write '%s'"), option,
                                at->second->c_str(), file.c_str(), at->first.c_str());
        return false;
    }
    return true;
}

// An output file per FILE (--png, --lab, --midi): with several FILEs OUT is a directory or
// holds %n.
bool check_output(const NotesCommand& command, const char* option, const std::string& out,
                  const std::string& extension, std::string& error) {
    // Nothing to check for an option not given, nor for a single FILE, whose output cannot meet
    // another's. The list is not empty by now: check_combination has refused that before.
    if (out.empty() || command.files.size() == 1) return true;
    if (out == "-") {
        error = out == command.png
                    ? translate("--png - writes one picture: give one FILE")
                    : format_text(translate("%s - writes one file: give one FILE"), option);
        return false;
    }
    if (out.find("%n") == std::string::npos && !names_directory(out) && !is_directory(out)) {
        error = out == command.png
                    ? format_text(translate("--png: with several FILEs, '%s' must be a directory "
                                            "or hold %%n"),
                                  out.c_str())
                    : format_text(translate("%s: with several FILEs, '%s' must be a directory or "
                                            "hold %%n"),
                                  option, out.c_str());
        return false;
    }
    return distinct_outputs(command, option, out, extension, error);
}

// The options that only the timeline has, and those it cannot have.
bool check_timeline(const NotesCommand& command, std::string& error) {
    if (command.timeline) {
        if (command.request.loudest) {
            error = translate("--timeline and --loudest cannot be used together");
            return false;
        }
        // A negative to_seconds means that no --to was given. Equal times are refused too, as --at
        // 10 --to 10 would leave nothing to analyse.
        if (command.to_seconds >= 0 && command.to_seconds <= command.request.at_seconds) {
            error = translate("--to must be later than --at");
            return false;
        }
        if (command.labels) {
            error = translate("--labels cannot be used with --timeline");
            return false;
        }
        return true;
    }
    // Each test that holds replaces the name before it, so of several such options the message
    // names the one tested last: --to and --midi together report --midi.
    const char* needs = nullptr;
    if (command.to_seconds >= 0) needs = "--to";
    if (command.hop_seconds > 0) needs = "--hop";
    if (command.events) needs = "--events";
    if (!command.lab.empty()) needs = "--lab";
    if (!command.midi.empty()) needs = "--midi";
    // The height has no value for "not given", so it is held against its default. The number must
    // stay equal to NotesCommand's default, or every run without --timeline would be refused.
    if (command.height != 480) needs = "--height";
    if (!needs) return true;
    error = format_text(translate("%s needs --timeline"), needs);
    return false;
}

// --png's OUT for the files.
bool check_png(const NotesCommand& command, std::string& error) {
    if (command.png.empty()) return true;
    bool several = command.files.size() > 1;
    // Comes before the return for a single FILE, because one FILE is enough to lose a recording:
    // --png x.wav x.wav would replace the input by its picture. An OUT of - passes here, as it
    // names no file.
    if (!outputs_spare_inputs(
            command.files, "--png",
            [&](const std::string& file) { return png_path(command.png, file, several); }, error))
        return false;
    if (!several) return true;
    if (command.png == "-") {
        error = translate("--png - writes one picture: give one FILE");
        return false;
    }
    if (command.png.find("%n") == std::string::npos && !names_directory(command.png) &&
        !is_directory(command.png)) {
        error = format_text(
            translate("--png: with several FILEs, '%s' must be a directory or hold %%n"),
            command.png.c_str());
        return false;
    }
    return distinct_pictures(command, error);
}

// The rules between options and files, once all are read.
bool check_combination(const NotesCommand& command, bool at_given, bool csv, bool json,
                       std::string& error) {
    if (csv && json) {
        error = translate("--csv and --json cannot be used together");
        return false;
    }
    // The flag, not the value of at_seconds, tells that --at was given, so --at 0 counts as well.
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
    if (!check_timeline(command, error)) return false;
    // Each comparison adds 0 or 1. Standard output is one stream, and two files written to it
    // would run into each other: --png - with --midi - gives 2 and is refused.
    int to_standard_output = (command.png == "-") + (command.lab == "-") + (command.midi == "-");
    if (to_standard_output > 1) {
        error = translate("only one of --png, --lab and --midi can write to standard output");
        return false;
    }
    // The && stops at the first check that fails, so error keeps that check's message.
    return check_png(command, error) &&
           check_output(command, "--lab", command.lab, ".lab", error) &&
           check_output(command, "--midi", command.midi, ".mid", error);
}

} // namespace

// A bare pitch class such as C is refused, since without an octave it gives no single lowest note.
// midi is written only on success, so a bad word leaves the former limit.
bool parse_lowest(const std::string& text, int& midi) {
    int value = 0;
    bool is_pitch_class = false;
    if (!parse_note(text, value, is_pitch_class) || is_pitch_class) return false;
    midi = value;
    return true;
}

// Collects into a list of its own and appends to notes only when the whole text has parsed, so a
// bad part leaves notes unchanged. 'C4,E' is cut at index 2 into 'C4', then from index 3 to the
// end into 'E', where no further comma ends the loop.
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
        // After a trailing comma start equals the text's length, which substr still accepts: the
        // last part is then empty and goes to parse_note like the others.
        start = comma + 1;
    }
    notes.insert(notes.end(), parsed.begin(), parsed.end());
    return true;
}

// Starts from a fresh NotesCommand, so whatever the caller had set in command is lost. On false,
// command may be filled in part and only error is of use.
bool parse_command_line(int argc, char* argv[], NotesCommand& command, std::string& error) {
    command = NotesCommand();
    bool at_given = false, csv = false, json = false;
    // Notes which options were seen before they are applied, because the command cannot tell this
    // afterwards: format holds one choice, and at_seconds does not show whether it was set.
    auto apply = [&](int option, const std::string& word, std::string& failure) {
        at_given |= option == 't';
        csv |= option == OPT_CSV;
        json |= option == OPT_JSON;
        return apply_option(option, word, command, failure);
    };
    int first_file = 0;
    // The leading colon makes getopt report a missing word as ':' and print no message of its own.
    // The letters r, l and t take a word; b and h take none.
    if (!scan_options(argc, argv, ":r:l:t:bh", LONG_OPTIONS, apply, &first_file, error))
        return false;
    for (int i = first_file; i < argc; ++i) command.files.emplace_back(argv[i]);
    if (command.action != NotesCommand::Action::Run) return true;
    return check_combination(command, at_given, csv, json, error);
}

// Two texts, each looked up in the catalogue as a whole. The first holds a bare %n, so the result
// must be printed as plain text and never used as a printf format, where %n stores through a
// pointer; the error texts above are formats and write %%n instead.
std::string usage_text() {
    return std::string(translate(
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
               "             2 bad arguments or a file failed.\n")) +
           translate("\n"
                     "The whole recording, its chords and notes over time:\n"
                     "      --timeline      from --at (or the start) to the end or --to\n"
                     "      --to TIME       where the timeline ends\n"
                     "      --hop SECONDS   between the timeline's frames (default 512 samples)\n"
                     "      --events        the table also lists the note events\n"
                     "      --lab OUT       the chord segments as a lab file (OUT as for --png)\n"
                     "      --midi OUT      the note events as a MIDI file (OUT as for --png)\n"
                     "      --height ROWS   the picture's height (default 480); --png and\n"
                     "                      --show draw the timeline\n");
}

namespace {

// A file's identity where it exists, else its path made absolute and plain. A device or a
// pipe is not a file that a picture replaces.
struct FileKey {
    // True until stat says otherwise, so that a path with nothing there yet counts as a file that
    // would be created.
    bool regular = true;
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    std::string path;
    // Orders keys for the map. An existing file has an empty path and is known by device and
    // inode, so two links to one file compare equal; a path not found has zeros there and is known
    // by its text. regular takes no part, as it does not identify the file.
    bool operator<(const FileKey& other) const {
        return std::tie(exists, device, inode, path) <
               std::tie(other.exists, other.device, other.inode, other.path);
    }
};

FileKey key_of(const std::string& path) {
    FileKey key;
    struct stat status;
    // stat follows symbolic links, so a link gets the key of the file it leads to.
    if (::stat(path.c_str(), &status) == 0) {
        key.exists = true;
        key.regular = S_ISREG(status.st_mode);
        key.device = status.st_dev;
        key.inode = status.st_ino;
        return key;
    }
    // Any failure of stat ends here, not only a file that is absent. The forms with an error_code
    // keep a file system error from throwing. 'x.png' and './x.png' come out as the same path.
    std::error_code ignored;
    key.path = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ignored), ignored)
                   .lexically_normal();
    return key;
}

} // namespace

// All inputs are gathered before the first output is tested, since the output of one FILE may be
// another FILE: with OUT '%n.wav', x/b.wav would write 'b.wav', which may stand later in the list.
// The message names both the output and the input it would hit.
bool outputs_spare_inputs(const std::vector<std::string>& files, const char* option,
                          const std::function<std::string(const std::string&)>& output_of,
                          std::string& error) {
    std::map<FileKey, const std::string*> inputs;
    for (const std::string& file : files) {
        FileKey key = key_of(file);
        // Standard input has no file to lose, and a device or pipe is not replaced by writing to
        // it. Of two names for one file, the first stays in the map.
        if (file != "-" && key.regular) inputs.emplace(key, &file);
    }
    for (const std::string& file : files) {
        std::string output = output_of(file);
        if (output == "-") continue;
        FileKey key = key_of(output);
        // Lets outputs such as /dev/null through.
        if (!key.regular) continue;
        auto input = inputs.find(key);
        if (input == inputs.end()) continue;
        error = format_text(translate("%s: '%s' would write over the input '%s'"), option,
                            output.c_str(), input->second->c_str());
        return false;
    }
    return true;
}

std::string png_path(const std::string& out, const std::string& file, bool several_files) {
    return output_path(out, file, several_files, ".png");
}

// Three cases in this order: a %n in out is replaced by the name, a directory gets name and
// extension, and otherwise out is the path itself. The extension is added only in the second case,
// so OUT '%n' with x.wav gives plain 'x'. Callers must pass the same several_files for checking
// and writing, or the paths would differ.
std::string output_path(const std::string& out, const std::string& file, bool several_files,
                        const std::string& extension) {
    std::string name = "stdin";
    if (file != "-") {
        size_t slash = file.rfind('/');
        name = slash == std::string::npos ? file : file.substr(slash + 1);
        size_t dot = name.rfind('.');
        // Only the last extension goes: 'take.1.wav' becomes 'take.1'. A dot in first place starts
        // a hidden file's name, so '.wav' is kept whole and the name does not end up empty.
        if (dot != std::string::npos && dot > 0) name.erase(dot);
    }
    size_t marker = out.find("%n");
    if (marker != std::string::npos) {
        std::string path = out;
        // The search goes on behind the inserted name, so a FILE whose own name holds %n is not
        // expanded again, which would never end. For '%n/%n.png' and x.wav, the first step gives
        // 'x/%n.png'; the search from index 1 finds the marker at 2 and gives 'x/x.png'.
        for (; marker != std::string::npos; marker = path.find("%n", marker + name.size()))
            path.replace(marker, 2, name);
        return path;
    }
    // Several FILEs always mean a directory here, as the checks have refused a plain file name for
    // them. The test for - keeps standard output from being taken for a directory that happens to
    // have that name.
    if (several_files || names_directory(out) || (out != "-" && is_directory(out))) {
        return out + (names_directory(out) ? "" : "/") + name + extension;
    }
    return out;
}
