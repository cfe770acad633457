/*
 * Runs command lines through parse_command_line and checks what is accepted, which values land in
 * a NotesCommand, and how png_path names a picture. parse turns a list of words into the argc and
 * argv that main would get. The first test looks at acceptance and the error text, the second at
 * the values and at a second parse into the same command. The last calls png_path directly,
 * without a command line.
 */
#include "notes_cli/options.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

bool parse(std::vector<std::string> words, NotesCommand& command, std::string& error) {
    // The program's name becomes argv[0]. It has to go in before the pointers are taken: inserting
    // moves the strings and would leave earlier pointers dangling.
    words.insert(words.begin(), "spectrel-notes");
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    // argv ends in a null pointer as main's does, but the count passed on is that of the words
    // alone.
    argv.push_back(nullptr);
    return parse_command_line(static_cast<int>(words.size()), argv.data(), command, error);
}

TEST(Options, WordsOfEachOption) {
    struct Case {
        std::vector<std::string> words;
        bool ok;
    };
    // In a -t time, the fields after a colon take two digits and stay under 60: 1:02.250 is read,
    // 1:2 and 1:60 are not. With several files, --png needs a name for each, by %n or a directory;
    // a/take.wav and b/take.flac would share take.png and are refused, while the same file given
    // twice passes. After --, -r is a file.
    const Case cases[] = {
        {{"-r", "11025", "f"}, true},
        {{"-r", "22050", "f"}, true},
        {{"--rate=44100", "f"}, true},
        {{"-r", "1o", "f"}, true},
        {{"-r", "4O", "f"}, true},
        {{"-r", "native", "f"}, true},
        {{"-r", "1oo", "f"}, false},
        {{"-r", "8000", "f"}, false},
        {{"-r", "Native", "f"}, false},
        {{"-r", "", "f"}, false},
        {{"-l", "0", "f"}, true},
        {{"-l", "0.999", "f"}, true},
        {{"-l", "-0", "f"}, true}, // minus zero is a number from 0
        {{"-l", "1", "f"}, false},
        {{"-l", "0.99999999", "f"}, false}, // rounds to 1.0f
        {{"-l", "-0.1", "f"}, false},
        {{"-l", "0.5x", "f"}, false},
        {{"-l", "nan", "f"}, false},
        {{"-l", " 0.5", "f"}, false},
        {{"-l", "", "f"}, false},
        {{"-l", "1e-3", "f"}, true},
        {{"-t", "12.5", "f"}, true},
        {{"-t", "1:02.250", "f"}, true},
        {{"-t", "1:00:00.5", "f"}, true},
        {{"-t", "1:60", "f"}, false},
        {{"-t", "1:2", "f"}, false},
        {{"-t", "1:02:60", "f"}, false},
        {{"-t", "-1", "f"}, false},
        {{"-t", "1e2", "f"}, false},
        {{"-t", "12.", "f"}, false},
        {{"-t", "1.5:00", "f"}, false},
        {{"--a4", "400", "f"}, true},
        {{"--a4", "480", "f"}, true},
        {{"--a4", "399.9", "f"}, false},
        {{"--a4", "inf", "f"}, false},
        {{"--expect", "C4,E4,G4", "f"}, true},
        {{"--expect", "Bb,A#4", "f"}, true},
        {{"--expect", "C4,,G4", "f"}, false},
        {{"--expect", "H4", "f"}, false},
        {{"--expect", "", "f"}, false},
        {{"--csv", "--json", "f"}, false},
        {{"-t", "1", "--loudest", "f"}, false},
        {{"--bogus", "f"}, false},
        {{"-x", "f"}, false},
        {{"f", "--rate"}, false},
        {{}, false},
        {{"--help"}, true},
        {{"--version"}, true},
        {{"--png", "-", "a", "b"}, false},
        {{"--png", "x.png", "a", "b"}, false},
        {{"--png", "%n.png", "a", "b"}, true},
        {{"--png", "/tmp", "a", "b"}, true},
        {{"--png", "-", "a"}, true},
        {{"--png", "", "a"}, false},
        {{"-", "a", "-"}, false},
        {{"--png", "%n.png", "a/take.wav", "b/take.flac"}, false},
        {{"--png", "/tmp", "take.wav", "take.wav"}, true},
        {{"--", "-r"}, true},
    };
    for (const Case& c : cases) {
        std::string joined;
        // The quotes keep an empty word, or one with a space in it, visible in a failure.
        for (const std::string& w : c.words) joined += " '" + w + "'";
        NotesCommand command;
        std::string error;
        EXPECT_EQ(parse(c.words, command, error), c.ok) << joined << ": " << error;
        // A refusal must come with a message and a success without one; --help and --version count
        // as successes.
        EXPECT_EQ(error.empty(), c.ok) << joined;
    }
}

TEST(Options, ValuesReachTheCommand) {
    NotesCommand command;
    std::string error;
    ASSERT_TRUE(parse({"-r", "2o", "-l", "0.25", "-t", "1:01:02.5", "--a4", "432", "--flats",
                       "--json", "--png", "%n.png", "--labels", "--expect", "C4,Eb", "a.wav", "-"},
                      command, error))
        << error;
    EXPECT_EQ(command.request.rate.hz, 22050);
    EXPECT_FALSE(command.request.rate.native);
    EXPECT_EQ(command.notes.level, 0.25f);
    // 3600 + 60 + 2.5 seconds.
    EXPECT_DOUBLE_EQ(command.request.at_seconds, 3662.5);
    EXPECT_EQ(command.notes.a4_hz, 432);
    EXPECT_TRUE(command.flats);
    EXPECT_TRUE(command.labels);
    EXPECT_FALSE(command.show);
    EXPECT_EQ(command.format, OutputFormat::Json);
    ASSERT_EQ(command.expect.size(), 2u);
    EXPECT_EQ(command.expect[0].value, 60);
    EXPECT_FALSE(command.expect[0].is_pitch_class);
    // Eb has no octave, so its 3 is a pitch class, while C4 above is the MIDI note 60.
    EXPECT_EQ(command.expect[1].value, 3);
    EXPECT_TRUE(command.expect[1].is_pitch_class);
    EXPECT_EQ(command.files, (std::vector<std::string>{"a.wav", "-"}));

    // The defaults come back on a second parse in the same process.
    ASSERT_TRUE(parse({"b.wav"}, command, error));
    // command went in still holding 22050, 0.25, 3662.5 and two expected notes, so a field the
    // parser did not reset would show here.
    EXPECT_EQ(command.request.rate.hz, 11025);
    EXPECT_EQ(command.notes.level, 0.1f);
    EXPECT_EQ(command.request.at_seconds, 0);
    EXPECT_TRUE(command.expect.empty());
    EXPECT_EQ(command.format, OutputFormat::Table);
}

TEST(Options, PngNames) {
    struct Case {
        const char *out, *file;
        bool several;
        const char* path;
    };
    // %n stands for the file's name without its folder and last extension, at each place it
    // occurs: a.b.wav gives a.b twice. An OUT without %n is taken as a folder when there are
    // several files or when it is a directory, and a slash at its end is not doubled. The dot of
    // .hidden starts the name and is no extension.
    const Case cases[] = {
        {"out/%n.png", "music/take 1.flac", true, "out/take 1.png"},
        {"%n-%n.png", "a.b.wav", true, "a.b-a.b.png"},
        {"pics", "x/y.wav", true, "pics/y.png"},
        {"pics/", "y", true, "pics/y.png"},
        {"pics/%n.png", "-", true, "pics/stdin.png"},
        {"one.png", "x/y.wav", false, "one.png"},
        {"-", "y.wav", false, "-"},
        {"/tmp", ".hidden", false, "/tmp/.hidden.png"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(png_path(c.out, c.file, c.several), c.path) << c.out << " " << c.file;
    }
}

} // namespace
