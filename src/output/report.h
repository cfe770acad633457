// What spectrel-notes writes for each file: the table, CSV rows or a JSON object. Numbers are
// written in the C locale whatever the process's locale; the table's words pass through _()
// of platform/messages/messages.h. A failed file (error set) writes no table and no CSV rows: its
// message goes to standard error; in JSON it is the object's error.
#pragma once

#include "audio/block.h"
#include "notes/notes.h"

#include <nlohmann/json.hpp>

#include <ostream>
#include <string>

// One file's outcome: its block and notes, or the error that stopped it.
struct FileReport {
    std::string file; // as given on the command line ("-" for standard input)
    AudioBlock block; // block.samples may be empty once analysed
    float level = 0.1f;
    double a4_hz = 440;
    float maxamp = 0;
    Notes notes;
    std::string error; // empty when the file was analysed
};

// The table: a header line, the sounding notes, a line per peak lowest first (none when
// brief), the pitch classes and the chord (a slash chord where the bass is not the root), or
// a line saying that no peak stands above the level.
void write_table(std::ostream& out, const FileReport& report, bool flats, bool brief = false);

// The CSV header line, and the rows of one file's peaks (none for a failed file).
void write_csv_header(std::ostream& out);
void write_csv_rows(std::ostream& out, const FileReport& report, bool flats);

// The file's object of the JSON array: file, reader, start, rate, level, a4, maxamp, peaks
// (bin, hz, note, cents, db, amplitude, fundamental, harmonic, sounding: the CSV's numbers,
// null fundamental and harmonic for a peak no sounding note explains or a lowest note's
// fundamental), notes (the sounding notes: note, midi, hz, cents, db, fundamental_peak: the
// bin or null), bass (the lowest sounding note's pitch class, or null), pitch_classes, chord
// (the root's name, null when none) and
// error (null, or the message; then reader, start, rate and maxamp are null and the lists
// empty). The file name and the error are valid UTF-8 (see valid_utf8).
nlohmann::json report_json(const FileReport& report, bool flats);

// text with each byte that is not part of valid UTF-8 replaced by U+FFFD, as nlohmann-json's
// replacing error handler does: a file name in another encoding (Latin-1, Shift-JIS) keeps its
// ASCII and its valid sequences, and the document stays valid JSON.
std::string valid_utf8(const std::string& text);

// The document of the reports' array, indented by two, with a final line end.
std::string json_text(const nlohmann::json& reports);

// The same text written an object at a time, so that each file's result stands in the
// output once it is done: each object (first: whether it opens the array), then the end
// (any: whether an object was written).
void write_json_element(std::ostream& out, const nlohmann::json& object, bool first);
void write_json_end(std::ostream& out, bool any);

// The writers' number and field forms, for the timeline's outputs: fixed decimals in the C
// locale without a negative zero, an RFC 4180 field, a JSON number from such a text.
std::string fixed_text(double value, int decimals);
std::string csv_text(const std::string& field);
nlohmann::json json_number(const std::string& text);
