// What spectrel-notes --timeline writes for each file: the table of chord segments (and note
// events), CSV rows of note events, the JSON object's timeline, a lab file of the chords and a
// Standard MIDI File of the notes.
#pragma once

#include "notes/timeline.h"
#include "output/report.h"

#include <nlohmann/json.hpp>

#include <ostream>
#include <string>

struct TimelineReport {
    FileReport file; // the recording and its error; its notes stay empty
    double hop_seconds = 0;
    TimelineResult result;
};

// The header line, a line per chord segment (start, end, chord, the notes sounding through
// it), and with events a line per note event. Written also for a file that failed midway.
void write_timeline_table(std::ostream& out, const TimelineReport& report, bool flats, bool events);

// A segment's chord as the block mode's table shows it, a slash chord where the bass is not
// the root; "-" for no chord.
std::string segment_chord_text(const ChordSegment& segment, bool flats);

// The CSV header line, and a row per note event.
void write_timeline_csv_header(std::ostream& out);
void write_timeline_csv_rows(std::ostream& out, const TimelineReport& report, bool flats);

// The file's object as report_json writes it without the block's own keys, and "timeline".
nlohmann::json timeline_report_json(const TimelineReport& report, bool flats);

// The chord segments as a lab file: "start end label" lines, Harte's labels.
void write_lab(std::ostream& out, const TimelineResult& result, bool flats);
bool write_lab_file(const std::string& path, const TimelineResult& result, bool flats,
                    std::string& error);

// The note events as a Standard MIDI File through libsmf: one track, channel 1, 120 beats a
// minute at 480 ticks a beat, velocity linear in dB from 127 at the loudest note down to 1 at
// 60 dB under it. "-" is standard output.
bool write_midi_file(const std::string& path, const std::vector<NoteEvent>& notes,
                     std::string& error);
// The velocity of a note db against the loudest one's.
int midi_velocity(double db, double loudest_db);
