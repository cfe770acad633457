// spectrel-live: the spectrum of a sound input, redrawn as it comes, with its notes.
#pragma once

#include "live/options.h"
#include "notes/notes.h"
#include "notes/timeline.h"

#include <string>
#include <vector>

// What a frame shows in its status line.
struct LiveStatus {
    std::string device;
    double rate_hz = 11025;
    float level = 0.1f;
    double fps = -1; // the frames per second over the last second; not yet measured: below 0
    bool held = false;
    // No samples yet, none for a while, or only silence: "waiting for input" instead of the
    // frames per second.
    bool waiting = true;
    bool lost = false;   // the device lost and being reopened
    std::string message; // "saved FILE" after a picture was saved, for a while
};

// The status line, at most max_chars characters: the device's name is shortened to fit.
std::string status_line(const LiveStatus& status, size_t max_chars);

// What the status line says after s: "saved NAME", or why it could not be saved (error).
std::string save_message(const std::string& name, const std::string& error);

// A sounding note as a --notes line gives it.
struct ReportedNote {
    int midi = 0;
    double cents = 0;
};

// The tracked notes as --notes reports them, lowest first: each with its cents in the frame
// when the frame's notes hold it (the tracker reads them at the onset), else as tracked.
std::vector<ReportedNote> tracked_notes(const std::vector<NoteEvent>& tracked, const Notes& frame);

// Whether now differs from the notes of the last line: another set of notes, or one of them
// more than cents_step cents away from where it was, both in the lines' tenths of a cent.
bool notes_moved(const std::vector<ReportedNote>& last, const std::vector<ReportedNote>& now,
                 double cents_step);

// "12.304 C4+2.1 E4-3.0 G4+0.4": the seconds, then each sounding note with its cents.
std::string notes_line(double seconds, const std::vector<ReportedNote>& notes, bool flats);

// The level after + (step 1) or - (step -1): moved by 0.05 and kept within 0.05..0.95.
float step_level(float level, int step);

// "spectrel-live-YYYYmmdd-HHMMSS.png" for the local time t.
std::string snapshot_name(long t);

// Runs the live display until a key, the window or a signal ends it; returns the exit status.
int run_live(const LiveOptions& options);
