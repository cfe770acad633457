// What spectrel-notes writes for each file: the table, CSV rows or a JSON object.
#pragma once

#include "audio/decode.h"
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

// The table: a header line, a line per peak lowest first, the pitch classes and the chord, or
// a line saying that no peak stands above the level.
void write_table(std::ostream& out, const FileReport& report, bool flats);

// The CSV header line, and the rows of one file's peaks (none for a failed file).
void write_csv_header(std::ostream& out);
void write_csv_rows(std::ostream& out, const FileReport& report, bool flats);

// The file's object of the JSON array.
nlohmann::json report_json(const FileReport& report, bool flats);
