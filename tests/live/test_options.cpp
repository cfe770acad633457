// spectrel-live's command line: each option's words, the words it refuses and why, and a
// parse after another in one process, which starts afresh.
#include "live/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// What one parse leaves behind, returned by value so that a test can look at the fields or the
// error after the argument words are gone.
struct Parsed {
    bool ok;
    LiveOptions options;
    std::string error;
};

// Takes its words by value because argv needs writable characters. The program's name goes in
// before any pointer is taken: inserting later could move the strings and leave argv dangling. The
// closing null is not counted, so {"-h"} gives a count of 2 and three pointers, as main would
// receive them.
Parsed parse(std::vector<std::string> words) {
    words.insert(words.begin(), "spectrel-live");
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    Parsed parsed{false, {}, ""};
    parsed.ok = parse_live_options(static_cast<int>(words.size()), argv.data(), parsed.options,
                                   parsed.error);
    return parsed;
}

TEST(LiveOptions, EachOptionReachesItsField) {
    Parsed p = parse({"-d", "Mic", "--rate", "22050", "-l", "0.25", "--a4", "442", "--flats",
                      "--notes", "--list-devices"});
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.options.device, "Mic");
    EXPECT_EQ(p.options.rate_hz, 22050);
    // 0.25 is exact in binary, so plain equality holds without a tolerance.
    EXPECT_EQ(p.options.level, 0.25f);
    EXPECT_EQ(p.options.a4_hz, 442);
    EXPECT_TRUE(p.options.flats && p.options.notes && p.options.list_devices);
    EXPECT_FALSE(p.options.help || p.options.version);
    // The capital O is accepted like the 4o of the error text: 4 x 11025 = 44100.
    EXPECT_EQ(parse({"-r", "4O"}).options.rate_hz, 44100);
    EXPECT_TRUE(parse({"-h"}).options.help);
    Parsed version = parse({"--version"});
    EXPECT_TRUE(version.options.version && !version.options.help);
}

// One case after another in this process: each parse begins with the first word.
TEST(LiveOptions, RefusedWordsSayWhatIsWrong) {
    const struct {
        std::vector<std::string> words;
        const char* error;
    } cases[] = {
        {{"--rate", "native"}, "--rate: 'native' is none of 11025, 22050, 44100, 1o, 2o, 4o"},
        {{"-r", "8000"}, "--rate: '8000' is none of 11025, 22050, 44100, 1o, 2o, 4o"},
        {{"--level", "1"}, "--level: '1' is not a number from 0 up to but not including 1"},
        {{"--a4", "500"}, "--a4: '500' is not a frequency from 400 to 480 Hz"},
        {{"--loudest"}, "unknown option '--loudest'"},
        {{"-l", "0.2", "-d"}, "option '-d' needs an argument"},
        {{"-l", "0.2", "take.wav"}, "unexpected argument 'take.wav'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words.front());
        Parsed p = parse(c.words);
        EXPECT_FALSE(p.ok);
        EXPECT_EQ(p.error, c.error);
    }
}

} // namespace
