// Reading a recording's timeline for spectrel-notes --timeline: the stream decoded once, fed
// to the timeline's analysis from --at to --to.
#pragma once

#include "notes_cli/options.h"
#include "output/timeline_report.h"

// Fills report (report.file.file names the recording). False when the recording failed, at
// its start or midway; what was analysed before the failure is in report.result all the same,
// and report.file.error says why (translated).
bool read_timeline(const NotesCommand& command, TimelineReport& report);

// The hop of the command at an analysis rate: --hop, else 512 samples.
double timeline_hop(const NotesCommand& command, double rate_hz);
