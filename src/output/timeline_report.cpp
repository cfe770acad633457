/*
 * Writes a recording's timeline as a table, CSV rows or JSON. The table lists the chord segments
 * with the notes that fill them and, if asked, the note events; the CSV holds note events only;
 * the JSON starts from report_json's object and swaps its single-block results for a timeline
 * object. Decimals and CSV fields come from the helpers shared with the single-block report. The
 * result's notes must be in order of onset, since the search for a segment's notes stops at the
 * first later one.
 */
#include "output/timeline_report.h"

#include "platform/messages/messages.h"

#include <algorithm>
#include <cstdio>

namespace {

const char* const TIMELINE_HEADER =
    N_("%s: start %s s, duration %s s at %s Hz, hop %s s, level %s, A4 %s Hz");
const char* const TAG_SOURCE = N_("read as spectrel reads it: 8-bit samples after the tag");
const char* const COLUMN_START = N_("start");
const char* const COLUMN_END = N_("end");
const char* const COLUMN_CHORD = N_("chord");
const char* const COLUMN_NOTES = N_("notes");
const char* const COLUMN_ONSET = N_("onset");
const char* const COLUMN_OFFSET = N_("offset");
const char* const COLUMN_NOTE = N_("note");
const char* const COLUMN_CENTS = N_("cents");
const char* const COLUMN_DB = N_("dB");

// The order must match the fields streamed by write_timeline_csv_rows.
const char CSV_HEADER[] = "file,onset,offset,note,midi,hz,cents,db";

std::string number_text(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%g", value);
    return buffer;
}

std::string header_line(const TimelineReport& report) {
    const FileReport& file = report.file;
    const AudioBlock& block = file.block;
    // As in the single-block report, the tag reader's sentence replaces the source, and an empty
    // source leaves the file name without brackets.
    std::string source = block.reader == "tag" ? _(TAG_SOURCE) : block.source;
    std::string name = source.empty() ? file.file : file.file + " (" + source + ")";
    char line[2048];
    std::snprintf(line, sizeof line, _(TIMELINE_HEADER), name.c_str(),
                  fixed_text(report.result.start, 3).c_str(),
                  fixed_text(report.result.duration, 3).c_str(), number_text(block.rate_hz).c_str(),
                  fixed_text(report.hop_seconds, 3).c_str(), number_text(file.level).c_str(),
                  number_text(file.a4_hz).c_str());
    return line;
}

// The notes sounding through at least a third of the segment, lowest first.
std::string segment_notes(const TimelineResult& result, const ChordSegment& segment, bool flats) {
    std::vector<int> midis;
    double third = (segment.end - segment.start) / 3;
    for (const NoteEvent& e : result.notes) {
        // This stop relies on the order of onsets: the events that follow begin no earlier, so
        // they cannot reach into the segment either.
        if (e.onset >= segment.end) break;
        // The overlap is the earlier end minus the later start. In a segment from 2 to 5 the limit
        // is 1 second: a note from 1.5 to 3.2 overlaps by 1.2 and counts, one from 4.5 to 6 by 0.5
        // and does not. A note that ends before the segment gives a negative overlap.
        if (std::min(e.offset, segment.end) - std::max(e.onset, segment.start) >= third)
            midis.push_back(e.midi);
    }
    std::sort(midis.begin(), midis.end());
    // A note struck twice within the segment is listed once. unique drops only equal neighbours,
    // so the sort must come first.
    midis.erase(std::unique(midis.begin(), midis.end()), midis.end());
    std::string text;
    for (int midi : midis) text += (text.empty() ? "" : " ") + note_name(midi, flats);
    return text;
}

std::string columns(const std::string& a, const std::string& b, const std::string& c,
                    const std::string& d) {
    char line[1024];
    std::snprintf(line, sizeof line, "%-9s %-9s %-8s %s", a.c_str(), b.c_str(), c.c_str(),
                  d.c_str());
    // The padding is taken off the end again, so a segment without notes leaves no trailing blanks
    // in the table.
    std::string text = line;
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

std::string event_line(const NoteEvent& e, bool flats) {
    char line[256];
    std::string cents = fixed_text(e.cents, 1);
    // Only a minus comes with the text, so the plus is added here: 4.2 becomes +4.2. fixed_text
    // gives zero without a minus, hence +0.0.
    if (cents[0] != '-') cents = "+" + cents;
    // These widths are repeated for the heading in write_timeline_table; change both together or
    // the columns no longer line up.
    std::snprintf(line, sizeof line, "%-9s %-9s %-5s %6s %7s", fixed_text(e.onset, 3).c_str(),
                  fixed_text(e.offset, 3).c_str(), note_name(e.midi, flats).c_str(), cents.c_str(),
                  fixed_text(e.db, 1).c_str());
    return line;
}

} // namespace

void write_timeline_table(std::ostream& out, const TimelineReport& report, bool flats,
                          bool events) {
    out << header_line(report) << '\n';
    out << columns(_(COLUMN_START), _(COLUMN_END), _(COLUMN_CHORD), _(COLUMN_NOTES)) << '\n';
    for (const ChordSegment& segment : report.result.chords) {
        out << columns(fixed_text(segment.start, 3), fixed_text(segment.end, 3),
                       segment_chord_text(segment, flats),
                       segment_notes(report.result, segment, flats))
            << '\n';
    }
    // The chord segments are written in either case; events adds the second table below them.
    if (!events) return;
    char line[256];
    std::snprintf(line, sizeof line, "%-9s %-9s %-5s %6s %7s", _(COLUMN_ONSET), _(COLUMN_OFFSET),
                  _(COLUMN_NOTE), _(COLUMN_CENTS), _(COLUMN_DB));
    out << line << '\n';
    for (const NoteEvent& e : report.result.notes) out << event_line(e, flats) << '\n';
}

void write_timeline_csv_header(std::ostream& out) {
    out << CSV_HEADER << '\n';
}

void write_timeline_csv_rows(std::ostream& out, const TimelineReport& report, bool flats) {
    // The name is quoted once for all rows. Without note events nothing is written, and the header
    // is a separate call, so several files can share one.
    const std::string file = csv_text(report.file.file);
    for (const NoteEvent& e : report.result.notes) {
        out << file << ',' << fixed_text(e.onset, 3) << ',' << fixed_text(e.offset, 3) << ','
            << note_name(e.midi, flats) << ',' << e.midi << ',' << fixed_text(e.hz, 3) << ','
            << fixed_text(e.cents, 1) << ',' << fixed_text(e.db, 1) << '\n';
    }
}

nlohmann::json timeline_report_json(const TimelineReport& report, bool flats) {
    nlohmann::json object = report_json(report.file, flats);
    // These keys describe a single block, and the notes and chords of the timeline object take
    // their place. Erasing a key that is absent does nothing.
    for (const char* key : {"peaks", "notes", "pitch_classes", "chord", "bass", "maxamp"})
        object.erase(key);
    // Returns before the timeline object is added, so a reader must expect that key to be absent.
    if (report.file.block.reader.empty()) return object; // nothing was read
    // Overwrites the block's start with that of the analysed stretch.
    object["start"] = json_number(fixed_text(report.result.start, 3));
    nlohmann::json notes = nlohmann::json::array(), chords = nlohmann::json::array();
    for (const NoteEvent& e : report.result.notes) {
        // Since notes is an array, the braced pairs go in as one object per event. The figures are
        // rounded as in the CSV.
        notes.push_back({{"onset", json_number(fixed_text(e.onset, 3))},
                         {"offset", json_number(fixed_text(e.offset, 3))},
                         {"note", note_name(e.midi, flats)},
                         {"midi", e.midi},
                         {"hz", json_number(fixed_text(e.hz, 3))},
                         {"cents", json_number(fixed_text(e.cents, 1))},
                         {"db", json_number(fixed_text(e.db, 1))}});
    }
    for (const ChordSegment& segment : report.result.chords) {
        std::string chord = chord_name(segment.chord, flats);
        nlohmann::json classes = nlohmann::json::array();
        for (int pc : segment.pitch_classes) classes.push_back(pitch_class_name(pc, flats));
        // The chord is the bare name, without a slash: the bass has its own key, null when
        // negative. A segment without a chord is kept, with a null chord, where the table shows a
        // dash.
        chords.push_back(
            {{"start", json_number(fixed_text(segment.start, 3))},
             {"end", json_number(fixed_text(segment.end, 3))},
             {"chord", chord.empty() ? nlohmann::json() : nlohmann::json(chord)},
             {"bass", segment.bass < 0 ? nlohmann::json()
                                       : nlohmann::json(pitch_class_name(segment.bass, flats))},
             {"pitch_classes", classes}});
    }
    // The hop keeps six decimals because it is short: 512 samples at 44100 Hz are 0.011610 s,
    // which three decimals would turn into 0.012.
    object["timeline"] = {{"hop", json_number(fixed_text(report.hop_seconds, 6))},
                          {"duration", json_number(fixed_text(report.result.duration, 3))},
                          {"notes", notes},
                          {"chords", chords}};
    return object;
}

std::string segment_chord_text(const ChordSegment& segment, bool flats) {
    std::string name = chord_name(segment.chord, flats);
    // The dash keeps the chord column of the table filled. The picture skips segments whose
    // quality is None before it asks for a text.
    if (name.empty()) return "-";
    // The bass is added only if it is known and differs from the root: root 0 with bass 4 gets a
    // slash, root 0 with bass 0 does not.
    if (segment.bass >= 0 && segment.bass != segment.chord.root)
        name += "/" + pitch_class_name(segment.bass, flats);
    return name;
}
