// spectrel-live: the spectrum of a sound input, redrawn as it comes, with its notes.
#pragma once

#include "notes/notes.h"

#include <string>
#include <vector>

struct LiveOptions {
    std::string device; // empty: the default input
    bool list_devices = false;
    double rate_hz = 11025;
    float level = 0.1f;
    double a4_hz = 440;
    bool flats = false;
    bool notes = false; // a line on standard output whenever the fundamentals change
    bool help = false;
    bool version = false;
};

// Reads the command line (argv[1..argc-1]). On a bad argument returns false and sets error
// to what is wrong.
bool parse_live_options(int argc, char* const argv[], LiveOptions& options, std::string& error);

// The usage text, for --help and after a bad argument.
std::string live_usage();

// What a frame shows in its status line.
struct LiveStatus {
    std::string device;
    double rate_hz = 11025;
    float level = 0.1f;
    double fps = 0;
    bool held = false;
    bool no_input = false;
    std::string message; // "saved FILE" after a picture was saved, for a while
};

// The status line, at most max_chars characters: the device's name is shortened to fit.
std::string status_line(const LiveStatus& status, size_t max_chars);

// What the status line says after s: "saved NAME", or why it could not be saved (error).
std::string save_message(const std::string& name, const std::string& error);

// The MIDI numbers of the sounding notes, lowest first: what --notes reports a change of.
std::vector<int> fundamental_notes(const Notes& notes);

// "12.304 C4+2.1 E4-3.0 G4+0.4": the seconds, then each sounding note with its cents.
std::string notes_line(double seconds, const Notes& notes, bool flats);

// The level after + (step 1) or - (step -1): moved by 0.05 and kept within 0.05..0.95.
float step_level(float level, int step);

// "spectrel-live-YYYYmmdd-HHMMSS.png" for the local time t.
std::string snapshot_name(long t);

// Runs the live display until a key, the window or a signal ends it; returns the exit status.
int run_live(const LiveOptions& options);
