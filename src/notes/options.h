// The command line of spectrel-notes.
#pragma once

#include "audio/decode.h"
#include "notes/notes.h"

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

// The strict readers of the option's words; false for anything but the whole word.
bool parse_rate(const std::string& text, AnalysisRate& rate);
bool parse_level(const std::string& text, float& level);
bool parse_time(const std::string& text, double& seconds);
bool parse_a4(const std::string& text, double& hz);

// For getopt_long's '?' (an unknown option) or ':' (a missing argument, with ':' first in the
// option string): sets error to what is wrong with argv[optind - 1] and returns true.
bool option_error(int option, char* const argv[], std::string& error);
bool parse_expect(const std::string& text, std::vector<ExpectedNote>& notes);
// A note (B0, C-1), not a pitch class, to its MIDI number.
bool parse_lowest(const std::string& text, int& midi);
