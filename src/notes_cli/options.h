// The command line of spectrel-notes.
#pragma once

#include "audio/decode.h"
#include "notes/notes.h"

#include <functional>
#include <string>
#include <vector>

enum class OutputFormat { Table, Csv, Json };

// A note or pitch class of --expect: a MIDI number, or a pitch class 0..11 in any octave.
struct ExpectedNote {
    std::string text; // as the user wrote it, for the message naming what is missing
    int value = 0;
    bool is_pitch_class = false;
};

struct NotesCommand {
    enum class Action { Run, Help, Version };
    Action action = Action::Run;
    BlockRequest request;
    NotesOptions notes;
    bool flats = false;
    OutputFormat format = OutputFormat::Table;
    std::string
        png; // empty: no PNG; "-": standard output; else a path, a directory or a %n pattern
    bool labels = false;
    bool show = false;
    bool brief = false; // the table without its peak lines
    std::vector<ExpectedNote> expect;
    std::vector<std::string> files;
    // The whole recording (--timeline) from request.at_seconds to to_seconds (< 0: its end).
    bool timeline = false;
    double to_seconds = -1;
    double hop_seconds = 0; // 0: 512 samples of the analysis rate
    bool events = false;
    std::string lab, midi; // as png: empty for none
    int height = 480;      // the timeline picture's rows
};

// Parses argv. On a bad argument returns false and sets error to what is wrong (translated);
// nothing else is read than the command line and, for --png with several files, whether OUT
// is a directory.
bool parse_command_line(int argc, char* argv[], NotesCommand& command, std::string& error);

// The usage text and the option list, translated, for --help and after a bad argument.
std::string usage_text();

// The path of the PNG of file when the command has a --png OUT; NAME is the file's name without
// folder and extension, "stdin" for "-".
std::string png_path(const std::string& out, const std::string& file, bool several_files);
// The same for any output file: extension (".lab", ".mid") is added in a directory.
std::string output_path(const std::string& out, const std::string& file, bool several_files,
                        const std::string& extension);

// For an output option (--png, and --lab or --midi alike): false, with error set, where the
// output that output_of names for a FILE is one of the FILEs: the same file (device and
// inode) where both exist, else the same path. Standard input and output ("-"), devices and
// pipes are spared.
bool outputs_spare_inputs(const std::vector<std::string>& files, const char* option,
                          const std::function<std::string(const std::string&)>& output_of,
                          std::string& error);

// The notes of --expect, split at commas, added to notes; false, with notes unchanged, when one
// of them is neither a note nor a pitch class.
bool parse_expect(const std::string& text, std::vector<ExpectedNote>& notes);
// A note (B0, C-1), not a pitch class, to its MIDI number.
bool parse_lowest(const std::string& text, int& midi);
