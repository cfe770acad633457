/*
 * Turns a finished FileReport into a text table, CSV rows or JSON. Rounded figures go through one
 * group of helpers built on std::to_chars, and the JSON parses that text back, so its figures
 * agree with the CSV's. Small helpers build a line or an object each; the functions after the
 * unnamed namespace join them and decide what a failed report gives. To write JSON piece by piece,
 * write_json_element is called per object, with first set on the opening one, and write_json_end
 * once afterwards. Nothing is kept between calls, so the caller must track first and any.
 */
#include "output/report.h"

#include "platform/messages/messages.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

// The table's words, translated where they are used. Numbers enter them as text already
// formatted in the C locale.
const char* const HEADER =
    N_("%s: start %s s, length %s s at %s Hz, bins %s Hz apart, level %s, A4 %s Hz");
const char* const TAG_READER = N_("read as spectrel reads it: 8-bit samples after the tag");
const char* const COLUMN_NOTE = N_("note");
const char* const COLUMN_CENTS = N_("cents");
const char* const COLUMN_HZ = N_("Hz");
const char* const COLUMN_DB = N_("dB");
const char* const COLUMN_BIN = N_("bin");
const char* const HARMONIC_OF = N_("harmonic %s of %s");
const char* const NOTE_ALSO_HARMONIC_OF = N_("%s, also harmonic %s of %s");
const char* const SOUNDING_NOTES = N_("notes:");
const char* const SPREAD_OF = N_("spread of %s");
const char* const BELOW_LEVEL = N_("fundamental below the level");
const char* const PITCH_CLASSES = N_("pitch classes:");
const char* const CHORD = N_("chord: %s");
const char* const SLASH_CHORD = N_("chord: %s/%s");
const char* const NO_PEAK = N_("no peak above the level");

// The columns stand in the order in which write_csv_rows streams them: file, start and rate from
// its prefix, the other nine from each peak. A column added here needs its value at the same place
// there.
const char CSV_HEADER[] =
    "file,start,rate,bin,hz,note,cents,db,amplitude,fundamental,harmonic,sounding";

// Numbers through std::to_chars, which ignores the locale: a German LC_NUMERIC must not turn
// 261.626 into 261,626 in a CSV file. A value that rounds to zero loses its minus sign.
std::string without_negative_zero(std::string text) {
    // The search starts after the sign and looks for a character other than 0 or the point: -0.04
    // at one decimal is -0.0 and becomes 0.0, while -0.1 keeps its sign because of the 1.
    if (text.size() > 1 && text[0] == '-' && text.find_first_not_of("0.", 1) == std::string::npos)
        text.erase(0, 1);
    return text;
}

// With no style the text is the shortest that reads back as the value; otherwise a format and a
// precision follow. The largest double has 309 digits before the point in fixed form, which leaves
// about 90 characters for sign, point and decimals. A text that does not fit comes back as nan.
template <typename... Style> std::string to_text(double value, Style... style) {
    char buffer[400];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, style...);
    if (result.ec != std::errc()) return "nan";
    return without_negative_zero(std::string(buffer, result.ptr));
}

std::string fixed(double value, int decimals) {
    return to_text(value, std::chars_format::fixed, decimals);
}

std::string signed_fixed(double value, int decimals) {
    std::string text = fixed(value, decimals);
    // The minus of a rounded zero is already gone, so -0.04 at one decimal gives +0.0.
    return text[0] == '-' ? text : "+" + text;
}

// As printf's %.6g in the C locale.
std::string six_digits(double value) {
    return to_text(value, std::chars_format::general, 6);
}

// The shortest text that reads back as the value: 0.1 for the float level 0.1f, 44100 for a
// rate.
std::string shortest(float value) {
    char buffer[64];
    // The float must not be widened first: as a double, 0.1f needs 0.10000000149011612 to read
    // back.
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}
std::string shortest(double value) {
    return to_text(value);
}

// A number for the JSON document exactly as the CSV writes it.
nlohmann::json number(const std::string& text) {
    double value = 0;
    // Like to_chars, from_chars ignores the locale. The text nan parses to a NaN, which
    // nlohmann-json writes as null; a text that does not start with a number gives null directly.
    auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (result.ec != std::errc()) return nullptr;
    return value;
}

// A rate as a whole number where it is one (11025, not 11025.0).
nlohmann::json rate_json(double rate_hz) {
    // The size test must come before the cast: infinity equals its own floor, and casting it to
    // long long is undefined. A NaN fails the first comparison and goes on to number().
    if (rate_hz == std::floor(rate_hz) && std::fabs(rate_hz) < 1e15)
        return static_cast<long long>(rate_hz);
    return number(shortest(rate_hz));
}

std::string seconds_of_block(const AudioBlock& block) {
    return fixed(SAMPLE_COUNT / block.rate_hz, 3);
}

// The note of the fundamental a peak belongs to: as its n-th harmonic (n >= 2), or as the
// spread of the fundamental's own partial (n = 1: detuned voices, vibrato); empty for a
// fundamental.
std::string fundamental_name(const Notes& notes, const Peak& peak, bool flats) {
    // peak.fundamental is a position in notes.peaks, not a bin, and is checked before it is used
    // as an index. The empty result is what the table, CSV and JSON writers test to leave the
    // fundamental and the harmonic out.
    if (peak.harmonic < 1 || peak.fundamental < 0 ||
        peak.fundamental >= static_cast<int>(notes.peaks.size()))
        return "";
    return note_name(notes.peaks[peak.fundamental].midi, flats);
}

std::string header_line(const FileReport& report) {
    const AudioBlock& block = report.block;
    // A block read by the tag reader shows the translated sentence in place of its source. Without
    // either, the file name stands alone, with no brackets.
    std::string source = block.reader == "tag" ? _(TAG_READER) : block.source;
    std::string file = source.empty() ? report.file : report.file + " (" + source + ")";
    // The seven texts fill the %s places of HEADER in order, so a translation must keep all seven.
    // The c_str() pointers belong to temporaries that live only until this full expression ends.
    return format_text(_(HEADER), file.c_str(), fixed(block.start_seconds, 3).c_str(),
                       seconds_of_block(block).c_str(), shortest(block.rate_hz).c_str(),
                       fixed(block.rate_hz / SAMPLE_COUNT, 3).c_str(),
                       shortest(report.level).c_str(), shortest(report.a4_hz).c_str());
}

std::string peak_columns(const std::string& note, const std::string& cents, const std::string& hz,
                         const std::string& db, const std::string& bin) {
    // The heading and the peak lines both come through here, so a changed width moves them
    // together.
    return format_text("%-5s %6s %10s %7s %5s", note.c_str(), cents.c_str(), hz.c_str(), db.c_str(),
                       bin.c_str());
}

std::string peak_line(const Notes& notes, const Peak& peak, bool flats) {
    std::string line = peak_columns(note_name(peak.midi, flats), signed_fixed(peak.cents, 1),
                                    fixed(peak.hz, 3), fixed(peak.db, 1), std::to_string(peak.bin));
    std::string fundamental = fundamental_name(notes, peak, flats);
    // The order of the cases matters. A peak that sounds in its own right and is also, say, the
    // third harmonic of another must be caught first, or the last harmonic case would drop its own
    // note from the remark. The remark on the level is reached only when there is no fundamental
    // to name.
    if (peak.sounding && peak.harmonic >= 2 && !fundamental.empty())
        line += "  " + format_text(_(NOTE_ALSO_HARMONIC_OF), note_name(peak.midi, flats).c_str(),
                                   std::to_string(peak.harmonic).c_str(), fundamental.c_str());
    else if (peak.harmonic == 1 && !fundamental.empty())
        line += "  " + format_text(_(SPREAD_OF), fundamental.c_str());
    else if (!fundamental.empty())
        line += "  " + format_text(_(HARMONIC_OF), std::to_string(peak.harmonic).c_str(),
                                   fundamental.c_str());
    else if (peak.below_level)
        line += std::string("  ") + _(BELOW_LEVEL);
    return line;
}

std::string sounding_line(const Notes& notes, bool flats) {
    std::string line = _(SOUNDING_NOTES);
    for (const SoundingNote& note : notes.sounding) line += " " + note_name(note.midi, flats);
    return line;
}

// The root's name, and where the bass is another class the bass after a slash (C/E).
std::string chord_line(const Notes& notes, bool flats) {
    std::string chord = chord_name(notes.chord, flats);
    if (chord.empty()) return "";
    // With root 0 and bass 4 the slash form is used; with bass 0, or a negative bass for none, the
    // plain one.
    if (notes.bass < 0 || notes.bass == notes.chord.root)
        return format_text(_(CHORD), chord.c_str());
    return format_text(_(SLASH_CHORD), chord.c_str(), pitch_class_name(notes.bass, flats).c_str());
}

nlohmann::json sounding_json(const SoundingNote& note, bool flats) {
    // A default nlohmann::json is null, so a negative fundamental_bin keeps its key but never
    // shows as a bin number.
    return {
        {"note", note_name(note.midi, flats)},
        {"midi", note.midi},
        {"hz", number(fixed(note.hz, 3))},
        {"cents", number(fixed(note.cents, 1))},
        {"db", number(fixed(note.db, 1))},
        {"fundamental_peak",
         note.fundamental_bin < 0 ? nlohmann::json() : nlohmann::json(note.fundamental_bin)},
    };
}

std::string pitch_classes_line(const Notes& notes, bool flats) {
    std::string line = _(PITCH_CLASSES);
    for (int pitch_class : notes.pitch_classes) line += " " + pitch_class_name(pitch_class, flats);
    return line;
}

// RFC 4180: a field holding a comma, a quote or a line break is quoted, its quotes doubled.
std::string csv_field(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    // The text a "b", c becomes "a ""b"", c" with the outer quotes included.
    std::string quoted = "\"";
    for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

nlohmann::json peak_json(const Notes& notes, const Peak& peak, bool flats) {
    std::string fundamental = fundamental_name(notes, peak, flats);
    // Rounding through text makes 261.62557 the number 261.626, as in the CSV. The fundamental and
    // the harmonic turn null together, whatever number the peak's harmonic holds.
    return {
        {"bin", peak.bin},
        {"hz", number(fixed(peak.hz, 3))},
        {"note", note_name(peak.midi, flats)},
        {"cents", number(fixed(peak.cents, 1))},
        {"db", number(fixed(peak.db, 1))},
        {"amplitude", number(six_digits(peak.amplitude))},
        {"fundamental", fundamental.empty() ? nlohmann::json() : nlohmann::json(fundamental)},
        {"harmonic", fundamental.empty() ? nlohmann::json() : nlohmann::json(peak.harmonic)},
        {"sounding", peak.sounding},
    };
}

nlohmann::json analysis_json(const FileReport& report, bool flats) {
    // The lists start as arrays because a default json is null: without peaks the document would
    // then hold null instead of [].
    nlohmann::json peaks = nlohmann::json::array(), pitch_classes = nlohmann::json::array(),
                   sounding = nlohmann::json::array();
    for (const Peak& peak : report.notes.peaks)
        peaks.push_back(peak_json(report.notes, peak, flats));
    for (const SoundingNote& note : report.notes.sounding)
        sounding.push_back(sounding_json(note, flats));
    for (int pitch_class : report.notes.pitch_classes)
        pitch_classes.push_back(pitch_class_name(pitch_class, flats));
    std::string chord = chord_name(report.notes.chord, flats);
    // Pairs that begin with a string make an object. The keys must stay the same set as in
    // failure_json, so that a reader finds each of them whether or not the file failed.
    return {
        {"reader", report.block.reader},
        {"start", number(fixed(report.block.start_seconds, 3))},
        {"rate", rate_json(report.block.rate_hz)},
        {"maxamp", number(six_digits(report.maxamp))},
        {"peaks", peaks},
        {"notes", sounding},
        {"bass", report.notes.bass < 0
                     ? nlohmann::json()
                     : nlohmann::json(pitch_class_name(report.notes.bass, flats))},
        {"pitch_classes", pitch_classes},
        {"chord", chord.empty() ? nlohmann::json() : nlohmann::json(chord)},
        {"error", nullptr},
    };
}

nlohmann::json failure_json(const FileReport& report) {
    // The error is made valid UTF-8 here, before the object is handed out, because dump() with its
    // default handler throws on invalid bytes.
    return {
        {"reader", nullptr},
        {"start", nullptr},
        {"rate", nullptr},
        {"maxamp", nullptr},
        {"peaks", nlohmann::json::array()},
        {"notes", nlohmann::json::array()},
        {"bass", nullptr},
        {"pitch_classes", nlohmann::json::array()},
        {"chord", nullptr},
        {"error", valid_utf8(report.error)},
    };
}

// The JSON as the program writes it: indented by two, bytes that are not UTF-8 replaced.
std::string indented(const nlohmann::json& value) {
    return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace

void write_table(std::ostream& out, const FileReport& report, bool flats, bool brief) {
    if (!report.error.empty()) return;
    out << header_line(report) << '\n';
    // Without peaks the header and this message are the whole table, and the lines for notes,
    // pitch classes and chord are left out.
    if (report.notes.peaks.empty()) {
        out << _(NO_PEAK) << '\n';
        return;
    }
    out << sounding_line(report.notes, flats) << '\n';
    if (!brief) {
        out << peak_columns(_(COLUMN_NOTE), _(COLUMN_CENTS), _(COLUMN_HZ), _(COLUMN_DB),
                            _(COLUMN_BIN))
            << '\n';
        for (const Peak& peak : report.notes.peaks)
            out << peak_line(report.notes, peak, flats) << '\n';
    }
    out << pitch_classes_line(report.notes, flats) << '\n';
    std::string chord = chord_line(report.notes, flats);
    if (!chord.empty()) out << chord << '\n';
}

void write_csv_header(std::ostream& out) {
    out << CSV_HEADER << '\n';
}

void write_csv_rows(std::ostream& out, const FileReport& report, bool flats) {
    if (!report.error.empty()) return;
    // These three fields are the same for each peak, so they are built once; the final comma lets
    // the peak's own fields follow directly.
    const std::string prefix = csv_field(report.file) + ',' + fixed(report.block.start_seconds, 3) +
                               ',' + shortest(report.block.rate_hz) + ',';
    for (const Peak& peak : report.notes.peaks) {
        std::string fundamental = fundamental_name(report.notes, peak, flats);
        // The harmonic stays empty whenever the fundamental does. The commas are written
        // regardless, so a row keeps its twelve fields.
        out << prefix << std::to_string(peak.bin) << ',' << fixed(peak.hz, 3) << ','
            << note_name(peak.midi, flats) << ',' << fixed(peak.cents, 1) << ','
            << fixed(peak.db, 1) << ',' << six_digits(peak.amplitude) << ',' << fundamental << ','
            << (fundamental.empty() ? "" : std::to_string(peak.harmonic)) << ','
            << (peak.sounding ? "1" : "0") << '\n';
    }
}

nlohmann::json report_json(const FileReport& report, bool flats) {
    nlohmann::json object =
        report.error.empty() ? analysis_json(report, flats) : failure_json(report);
    // The file, level and a4 do not depend on the outcome, so they are set on the object of a
    // failed file too.
    object["file"] = valid_utf8(report.file);
    object["level"] = number(shortest(report.level));
    object["a4"] = report.a4_hz;
    return object;
}

std::string valid_utf8(const std::string& text) {
    // Dumping escapes the string and replaces the invalid bytes; parsing takes the quotes and
    // escapes off again, so text that was already valid comes back unchanged.
    nlohmann::json string = text;
    return nlohmann::json::parse(
               string.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))
        .get<std::string>();
}

std::string json_text(const nlohmann::json& reports) {
    return indented(reports) + "\n";
}

void write_json_element(std::ostream& out, const nlohmann::json& object, bool first) {
    std::string text = indented(object);
    // The separator goes before the object, so the writer need not know whether another follows.
    // With write_json_end the result is the text json_text gives for the same objects.
    out << (first ? "[\n  " : ",\n  ");
    // One level deeper, as inside the array: strings hold no line ends, only the layout does.
    for (char c : text) {
        out << c;
        if (c == '\n') out << "  ";
    }
}

void write_json_end(std::ostream& out, bool any) {
    // If no object was written the opening bracket is still missing, so both brackets are written
    // here.
    out << (any ? "\n]\n" : "[]\n");
}

std::string fixed_text(double value, int decimals) {
    return fixed(value, decimals);
}

std::string csv_text(const std::string& field) {
    return csv_field(field);
}

nlohmann::json json_number(const std::string& text) {
    return number(text);
}
