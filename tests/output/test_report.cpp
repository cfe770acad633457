// The table, the CSV rows and the JSON objects of hand-made reports: every field's format, the
// harmonics and the fundamental under the level, silence, failures, file names that need
// quoting or are not UTF-8, and numbers in the C locale under a German one.
#include "output/report.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <locale>
#include <sstream>

namespace {

// fundamental is a position in the report's list of peaks, not a bin; -1 means that the peak
// belongs to no other. harmonic is 0 for such a peak, 1 for a spread into a neighbouring bin, and
// otherwise the number of the partial.
Peak peak(int bin, double hz, float amplitude, double db, int midi, double cents, int harmonic = 0,
          int fundamental = -1, bool below_level = false) {
    Peak p;
    p.bin = bin, p.hz = hz, p.amplitude = amplitude, p.db = db, p.midi = midi, p.cents = cents;
    p.harmonic = harmonic, p.fundamental = fundamental, p.below_level = below_level;
    return p;
}

// Here fundamental_bin is a bin number, unlike the list position in Peak. It is -1 when no peak
// above the level holds the fundamental, and JSON then shows null.
SoundingNote sounding(int midi, double hz, double cents, double db, int fundamental_bin) {
    SoundingNote note;
    note.midi = midi, note.hz = hz, note.cents = cents, note.db = db;
    note.fundamental_bin = fundamental_bin;
    return note;
}

// A C major chord whose C3 lies under the level, found through its 3rd and 4th partials; G4
// sounds and is C3's 3rd partial too; E4 has its own 8th, and a spread of its partial in the
// next bin (harmonic 1). Cents and dB near zero round to a zero without a sign.
FileReport chord_report() {
    FileReport report;
    report.file = "chord.flac";
    report.block.rate_hz = 11025;
    report.block.start_seconds = 1.25;
    report.block.reader = "sndfile";
    report.block.source = "FLAC, 2 channels, 44100 Hz";
    report.level = 0.1f;
    report.a4_hz = 440;
    report.maxamp = 1234.5678f;
    // The order matters, as fundamentals are given by position: 0 is the C3 peak and 1 the E4
    // peak. Inserting a peak shifts these numbers, as well as the ones used below and in the tests
    // that change this report.
    report.notes.peaks = {
        peak(97, 130.8124, 98.76543f, -21.93, 48, -0.04, 0, -1, true),
        peak(245, 329.62761, 1234.5678f, 0.0, 64, 0.0),
        peak(246, 330.9, 610.5f, -6.1, 64, 6.67, 1, 1),
        peak(291, 392.44, 530.1f, -7.34, 67, 1.687, 3, 0),
        peak(389, 523.6, 300.25f, -12.28, 72, 1.49, 4, 0),
        peak(1959, 2637.02, 0.000123456789f, -140.04, 100, -49.95, 8, 1),
    };
    // The peaks at C3, E4 and G4. G4 is marked although it is also a harmonic of C3, so the
    // outputs have to show both facts.
    for (int i : {0, 1, 3}) report.notes.peaks[i].sounding = true;
    // C3's note has -3.52 dB while its peak has -21.93, so an output that mixed up the two would
    // be noticed.
    report.notes.sounding = {sounding(48, 130.8124, -0.04, -3.52, -1),
                             sounding(64, 329.62761, 0.0, 0.0, 245),
                             sounding(67, 392.44, 1.687, -7.34, 291)};
    // Pitch classes count semitones from C: 0 is C, 4 is E, 7 is G and 10 is A# or Bb.
    report.notes.bass = 0;
    // Deliberately not in ascending order, as the outputs must keep the order given: E C G.
    report.notes.pitch_classes = {4, 0, 7};
    report.notes.chord = {ChordQuality::Major, 0};
    return report;
}

// No peaks, notes or error are set, so this is a successful analysis that found nothing. The A4 of
// 442.5 shows that a fraction is not dropped.
FileReport silence_report() {
    FileReport report;
    report.file = "silence.dat";
    report.block.rate_hz = 11025;
    report.block.reader = "tag";
    report.level = 0.25f;
    report.a4_hz = 442.5;
    return report;
}

// Only the name and the error are set. A report with an error has no table and no CSV rows, and
// its JSON object holds nulls and empty arrays.
FileReport failed_report() {
    FileReport report;
    report.file = "missing.wav";
    report.error = "No such file or directory";
    return report;
}

// The two flags are easily swapped: flats comes first, so the brief table with sharps is
// table(report, false, true).
std::string table(const FileReport& report, bool flats = false, bool brief = false) {
    std::ostringstream out;
    write_table(out, report, flats, brief);
    return out.str();
}

std::string csv(const FileReport& report, bool flats = false) {
    std::ostringstream out;
    write_csv_rows(out, report, flats);
    return out.str();
}

TEST(Table, HeaderNotesPeaksHarmonicsPitchClassesAndChord) {
    // Shared by the full and the brief table. The length and the bin spacing follow from a block
    // of 8192 samples: 8192 / 11025 is 0.743 s, and 11025 / 8192 is 1.346 Hz.
    const std::string header =
        "chord.flac (FLAC, 2 channels, 44100 Hz): start 1.250 s, length 0.743 s at 11025 "
        "Hz, bins 1.346 Hz apart, level 0.1, A4 440 Hz\n"
        "notes: C3 E4 G4\n";
    // The remark after the bin depends on the peak: harmonic 1 reads as a spread, a higher one as
    // a harmonic, and a sounding peak that is also a harmonic gets its own name first. C3's -0.04
    // cents must print as +0.0, not -0.0.
    EXPECT_EQ(table(chord_report()), header +
                                         "note   cents         Hz      dB   bin\n"
                                         "C3      +0.0    130.812   -21.9    97  fundamental "
                                         "below the level\n"
                                         "E4      +0.0    329.628     0.0   245\n"
                                         "E4      +6.7    330.900    -6.1   246  spread of E4\n"
                                         "G4      +1.7    392.440    -7.3   291  G4, also "
                                         "harmonic 3 of C3\n"
                                         "C5      +1.5    523.600   -12.3   389  harmonic 4 of C3\n"
                                         "E7     -50.0   2637.020  -140.0  1959  harmonic 8 of E4\n"
                                         "pitch classes: E C G\n"
                                         "chord: C\n");
    EXPECT_EQ(table(chord_report(), false, true), header + "pitch classes: E C G\nchord: C\n");
    // Over another bass the chord keeps its root's name and shows the bass after a slash.
    FileReport first_inversion = chord_report();
    first_inversion.notes.bass = 4;
    // The newlines on both sides make this match the chord's whole line, not part of a longer
    // name.
    EXPECT_NE(table(first_inversion).find("\nchord: C/E\n"), std::string::npos);
    // JSON keeps the two apart: the chord stays "C" and the bass has a field of its own.
    nlohmann::json object = report_json(first_inversion, false);
    EXPECT_EQ(object["chord"], "C");
    EXPECT_EQ(object["bass"], "E");
}

TEST(Table, SilenceSaysSoTheTagReaderIsNamedAndAFailureWritesNothing) {
    EXPECT_EQ(table(silence_report()),
              "silence.dat (read as spectrel reads it: 8-bit samples after the tag): start 0.000 "
              "s, length 0.743 s at 11025 Hz, bins 1.346 Hz apart, level 0.25, A4 442.5 Hz\n"
              "no peak above the level\n");
    // Another reader with an empty source gets no brackets after the file name. At 48000 Hz the
    // same 8192 samples last 0.171 s, with bins 5.859 Hz apart.
    FileReport native = silence_report();
    native.block.reader = "sndfile";
    native.block.source = "";
    native.block.rate_hz = 48000;
    const std::string without_source = "silence.dat: start 0.000 s, length 0.171 s at 48000 Hz, "
                                       "bins 5.859 Hz apart, level 0.25, A4 442.5 Hz\n";
    EXPECT_EQ(table(native).substr(0, without_source.size()), without_source);
    EXPECT_EQ(table(failed_report()), "");
}

TEST(Csv, HeaderAndARowPerPeak) {
    std::ostringstream header;
    write_csv_header(header);
    EXPECT_EQ(header.str(),
              "file,start,rate,bin,hz,note,cents,db,amplitude,fundamental,harmonic,sounding\n");
    // Cents carry no plus sign here, unlike in the table. A peak without a fundamental leaves both
    // the fundamental and the harmonic field empty, so each row keeps its twelve fields.
    // Amplitudes have six significant digits: 0.000123456789 becomes 0.000123457.
    EXPECT_EQ(csv(chord_report()),
              "chord.flac,1.250,11025,97,130.812,C3,0.0,-21.9,98.7654,,,1\n"
              "chord.flac,1.250,11025,245,329.628,E4,0.0,0.0,1234.57,,,1\n"
              "chord.flac,1.250,11025,246,330.900,E4,6.7,-6.1,610.5,E4,1,0\n"
              "chord.flac,1.250,11025,291,392.440,G4,1.7,-7.3,530.1,C3,3,1\n"
              "chord.flac,1.250,11025,389,523.600,C5,1.5,-12.3,300.25,C3,4,0\n"
              "chord.flac,1.250,11025,1959,2637.020,E7,-50.0,-140.0,0.000123457,E4,8,0\n");
    EXPECT_EQ(csv(silence_report()), "");
    EXPECT_EQ(csv(failed_report()), "");
}

TEST(Csv, FileNamesAreQuotedAsRfc4180Asks) {
    // A comma, a quote, a line feed or a carriage return puts the field in quotes, and a quote
    // inside is doubled. A space alone does not need them.
    const struct {
        std::string name, field;
    } cases[] = {
        {"plain name.wav", "plain name.wav"},
        {"a,b.wav", "\"a,b.wav\""},
        {"say \"hi\".wav", "\"say \"\"hi\"\".wav\""},
        {"two\nlines.wav", "\"two\nlines.wav\""},
        {"cr\r.wav", "\"cr\r.wav\""},
        {"-", "-"},
    };
    for (const auto& c : cases) {
        FileReport report = chord_report();
        // Leaves only the C3 peak, which refers to no other peak, so the result is a single row
        // and no fundamental points past the end of the list.
        report.notes.peaks.resize(1);
        report.file = c.name;
        EXPECT_EQ(csv(report), c.field + ",1.250,11025,97,130.812,C3,0.0,-21.9,98.7654,,,1\n");
    }
}

TEST(Json, AnAnalysedFile) {
    nlohmann::json object = report_json(chord_report(), false);
    EXPECT_EQ(object["file"], "chord.flac");
    EXPECT_EQ(object["reader"], "sndfile");
    EXPECT_EQ(object["start"], 1.25);
    EXPECT_EQ(object["rate"], 11025);
    // nlohmann's comparison treats 11025 and 11025.0 as equal, so the integer type needs a check
    // of its own.
    EXPECT_TRUE(object["rate"].is_number_integer());
    // 0.1f widened to a double is about 0.100000001490, which would not equal 0.1, so the level
    // has to be shortened before it is stored.
    EXPECT_EQ(object["level"], 0.1) << "the level as given, not its float's expansion";
    EXPECT_EQ(object["a4"], 440.0);
    EXPECT_EQ(object["maxamp"], 1234.57);
    EXPECT_EQ(object["pitch_classes"], nlohmann::json({"E", "C", "G"}));
    EXPECT_EQ(object["chord"], "C");
    EXPECT_TRUE(object["error"].is_null());
    ASSERT_EQ(object["peaks"].size(), 6u);
    // Objects compare by keys and values, so the order and the spacing of the literal do not
    // matter.
    EXPECT_EQ(object["peaks"][0], nlohmann::json::parse(R"({"bin": 97, "hz": 130.812,
        "note": "C3", "cents": 0.0, "db": -21.9, "amplitude": 98.7654, "fundamental": null,
        "harmonic": null, "sounding": true})"));
    EXPECT_EQ(object["peaks"][2]["fundamental"], "E4");
    EXPECT_EQ(object["peaks"][2]["harmonic"], 1);
    EXPECT_EQ(object["peaks"][5], nlohmann::json::parse(R"({"bin": 1959, "hz": 2637.02,
        "note": "E7", "cents": -50.0, "db": -140.0, "amplitude": 0.000123457,
        "fundamental": "E4", "harmonic": 8, "sounding": false})"));
    // fundamental_peak is the bin of the note's own peak, as 245 for E4. C3 has -1 in the report
    // and null here.
    EXPECT_EQ(object["notes"], nlohmann::json::parse(R"([
        {"note": "C3", "midi": 48, "hz": 130.812, "cents": 0.0, "db": -3.5,
         "fundamental_peak": null},
        {"note": "E4", "midi": 64, "hz": 329.628, "cents": 0.0, "db": 0.0, "fundamental_peak": 245},
        {"note": "G4", "midi": 67, "hz": 392.44, "cents": 1.7, "db": -7.3,
         "fundamental_peak": 291}])"));
    EXPECT_EQ(object["bass"], "C");
    // The checks above read thirteen different keys, so this count means that there is no further
    // one.
    EXPECT_EQ(object.size(), 13u) << object.dump();
    // Comparing values cannot show how a number is written, so the text itself is searched for
    // 392.44 without extra digits.
    EXPECT_NE(json_text(nlohmann::json::array({object})).find("\"hz\": 392.44,"),
              std::string::npos);
}

TEST(Json, SilenceAndAFailure) {
    nlohmann::json silence = report_json(silence_report(), false);
    EXPECT_EQ(silence["reader"], "tag");
    // Silence gives empty arrays, not null, so a reader of the JSON can loop over them without a
    // special case.
    EXPECT_EQ(silence["peaks"], nlohmann::json::array());
    EXPECT_EQ(silence["pitch_classes"], nlohmann::json::array());
    EXPECT_EQ(silence["notes"], nlohmann::json::array());
    EXPECT_TRUE(silence["bass"].is_null());
    EXPECT_TRUE(silence["chord"].is_null());
    EXPECT_EQ(silence["maxamp"], 0.0);
    EXPECT_EQ(silence["a4"], 442.5);

    nlohmann::json failure = report_json(failed_report(), false);
    EXPECT_EQ(failure["file"], "missing.wav");
    EXPECT_EQ(failure["error"], "No such file or directory");
    for (const char* key : {"reader", "start", "rate", "maxamp", "chord", "bass"})
        EXPECT_TRUE(failure[key].is_null()) << key;
    EXPECT_EQ(failure["peaks"], nlohmann::json::array());
    EXPECT_EQ(failure["notes"], nlohmann::json::array());
    // A failure's object has as many keys as an analysed file's.
    EXPECT_EQ(failure.size(), 13u) << failure.dump();
}

TEST(Flats, EveryOutputSpellsBlackKeysWithFlats) {
    FileReport report = chord_report();
    // 70 is 5 * 12 + 10: pitch class 10 in octave 4. The report stores only such numbers, and the
    // flag given to the output picks the spelling.
    report.notes.peaks[1].midi = 70; // A#4 / Bb4
    report.notes.peaks[5].fundamental = 1;
    report.notes.sounding[1].midi = 70;
    report.notes.bass = 10;
    report.notes.pitch_classes = {10, 0};
    report.notes.chord = {ChordQuality::Seventh, 10};
    EXPECT_NE(table(report, true).find("Bb4  "), std::string::npos);
    EXPECT_NE(table(report, true).find("harmonic 8 of Bb4"), std::string::npos);
    EXPECT_NE(table(report, true).find("notes: C3 Bb4 G4\n"), std::string::npos);
    EXPECT_NE(table(report, true).find("pitch classes: Bb C\nchord: Bb7\n"), std::string::npos);
    EXPECT_NE(csv(report, true).find(",Bb4,"), std::string::npos);
    EXPECT_NE(csv(report, true).find(",Bb4,8,0\n"), std::string::npos);
    // Searching the whole table for a sharp sign also covers the lines not checked above.
    EXPECT_EQ(table(report, true).find('#'), std::string::npos);
    nlohmann::json object = report_json(report, true);
    EXPECT_EQ(object["peaks"][1]["note"], "Bb4");
    EXPECT_EQ(object["peaks"][5]["fundamental"], "Bb4");
    EXPECT_EQ(object["chord"], "Bb7");
    EXPECT_EQ(object["notes"][1]["note"], "Bb4");
    EXPECT_EQ(object["bass"], "Bb");
    // The same report without the flag goes back to sharps, so the spelling is not kept in the
    // report.
    EXPECT_EQ(report_json(report, false)["chord"], "A#7");
}

// A name in another encoding cannot be written as a JSON string: each byte that is not part
// of valid UTF-8 becomes U+FFFD, valid sequences stay.
TEST(Json, FileNamesThatAreNotUtf8) {
    // The stray bytes 89 and B9 give one replacement character each, while the cut sequence E6 97
    // gives a single one for its two bytes.
    const struct {
        std::string name, in_json;
    } cases[] = {
        {"caf\xc3\xa9.wav", "caf\xc3\xa9.wav"},           // UTF-8 stays
        {"caf\xe9.wav", "caf\xef\xbf\xbd.wav"},           // Latin-1 e acute
        {"\x89\xb9.wav", "\xef\xbf\xbd\xef\xbf\xbd.wav"}, // Shift-JIS, two bytes
        {"cut\xe6\x97.wav", "cut\xef\xbf\xbd.wav"},       // a sequence cut short
        {"\xe6\x97\xa5\xe6\x9c\xac.wav", "\xe6\x97\xa5\xe6\x9c\xac.wav"},
    };
    for (const auto& c : cases) {
        FileReport report = failed_report();
        report.file = c.name;
        // The name appears in the error as well, so both fields have to be converted.
        report.error = "cannot open " + c.name;
        nlohmann::json object = report_json(report, false);
        EXPECT_EQ(object["file"], c.in_json) << c.in_json;
        EXPECT_EQ(object["error"], "cannot open " + c.in_json);
        // nlohmann's dump throws on invalid UTF-8 by default, so the text and its parsing back
        // show that no bad byte is left in the object.
        std::string text = json_text(nlohmann::json::array({object}));
        EXPECT_EQ(nlohmann::json::parse(text)[0]["file"], c.in_json);
    }
}

// Written an object at a time, the array is the document json_text makes of it whole, and
// what stands before the end is each finished object.
TEST(Json, StreamedArrayIsTheWholeDocument) {
    const nlohmann::json chord = report_json(chord_report(), false),
                         failed = report_json(failed_report(), false);
    // No element, one, and three: the bare brackets, an array without a comma, and one with
    // separators, including an object that occurs twice.
    const std::vector<std::vector<nlohmann::json>> arrays = {{}, {chord}, {chord, failed, chord}};
    for (const std::vector<nlohmann::json>& objects : arrays) {
        SCOPED_TRACE(objects.size());
        std::ostringstream out;
        // The last argument marks the first element, since write_json_element itself keeps no
        // count of what it has written.
        for (size_t i = 0; i < objects.size(); ++i) write_json_element(out, objects[i], i == 0);
        std::string before_the_end = out.str();
        write_json_end(out, !objects.empty());
        EXPECT_EQ(out.str(), json_text(nlohmann::json(objects)));
        // With no objects the loop has written nothing, and a lone "]" would not parse.
        if (objects.empty()) continue;
        // Closing the unfinished text with a bracket must already give valid JSON, so no comma may
        // follow an object before the next one is written.
        EXPECT_EQ(nlohmann::json::parse(before_the_end + "]"), nlohmann::json(objects));
    }
}

// German numbers: 1234,5 with 1.959 grouped, as a C++ locale of the German LC_NUMERIC has them.
struct GermanNumbers : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    // The character with the value 3, not the digit: groups of three, so 1959 becomes 1.959.
    std::string do_grouping() const override { return "\3"; }
};

// The outputs under a German locale, C's (made by localedef in a folder of the test's own, as
// none may be installed) and C++'s global one, also imbued in the streams: the same texts.
TEST(Locale, NumbersStayInTheCLocaleUnderAGermanOne) {
    // Made before any locale is changed, so these are the texts in the C locale that the later
    // ones must equal.
    const std::string expected_table = table(chord_report()), expected_csv = csv(chord_report()),
                      expected_json = json_text(report_json(chord_report(), false));
    std::string folder = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                         "/spectrel_test_report_" + std::to_string(getpid());
    std::string command =
        "mkdir -p " + folder + " && localedef -c -i de_DE -f UTF-8 " + folder + "/de_DE.UTF-8";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    // glibc looks for compiled locales in this folder, so the variable has to be set before
    // setlocale asks for de_DE.UTF-8.
    setenv("LOCPATH", folder.c_str(), 1);
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
    char decimal[16];
    std::snprintf(decimal, sizeof decimal, "%.1f", 1.5);
    // Proves that the setup took effect. If printf still wrote 1.5, the comparisons below would
    // pass without testing anything.
    ASSERT_STREQ(decimal, "1,5") << "the C locale is German";
    // The locale takes over the facet and deletes it with its last user, so there is no delete
    // here.
    std::locale german(std::locale::classic(), new GermanNumbers);
    std::locale::global(german);

    std::ostringstream table_out, csv_out, grouped;
    table_out.imbue(german);
    csv_out.imbue(german);
    grouped.imbue(german);
    grouped << 1959 << ' ' << 1.5;
    ASSERT_EQ(grouped.str(), "1.959 1,5") << "the streams are German";
    write_table(table_out, chord_report(), false);
    write_csv_rows(csv_out, chord_report(), false);
    std::string json_out = json_text(report_json(chord_report(), false));

    // Both locales are put back before the comparisons, so these and the tests that follow run in
    // the C locale again.
    std::locale::global(std::locale::classic());
    std::setlocale(LC_ALL, "C");
    std::system(("rm -rf " + folder).c_str());
    EXPECT_EQ(table_out.str(), expected_table);
    EXPECT_EQ(csv_out.str(), expected_csv);
    EXPECT_EQ(json_out, expected_json);
}

} // namespace
