// spectrel-live: the spectrum of a sound input, redrawn as it comes, with its notes.
#pragma once

#include "live/options.h"
#include "notes/notes.h"

#include <string>
#include <vector>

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

// The MIDI numbers of the fundamentals, lowest first: what --notes reports a change of.
std::vector<int> fundamental_notes(const Notes& notes);

// "12.304 C4+2.1 E4-3.0 G4+0.4": the seconds, then each fundamental with its cents.
std::string notes_line(double seconds, const Notes& notes, bool flats);

// The level after + (step 1) or - (step -1): moved by 0.05 and kept within 0.05..0.95.
float step_level(float level, int step);

// "spectrel-live-YYYYmmdd-HHMMSS.png" for the local time t.
std::string snapshot_name(long t);

// Runs the live display until a key, the window or a signal ends it; returns the exit status.
int run_live(const LiveOptions& options);
