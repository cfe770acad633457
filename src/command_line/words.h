// The companions' command-line words: the options both take, the readers of their words, the
// messages for a bad one, the scan of the command line and the exit statuses.
#pragma once

#include "audio/block.h"

#include <getopt.h>

#include <functional>
#include <string>

// Exit statuses a script can branch on.
constexpr int EXIT_ALL_WELL = 0;
constexpr int EXIT_EXPECT_NOT_MET = 1; // spectrel-notes: an expected note is not there
constexpr int EXIT_TROUBLE = 2;        // bad arguments, or a file, device or output that failed

// The codes of the long options without a short form that both programs take; each program
// numbers its own from OPT_FIRST_OWN on.
enum SharedLongOption { OPT_A4 = 256, OPT_FLATS, OPT_VERSION, OPT_FIRST_OWN };

// The options both programs take, with the same words and the same codes.
constexpr option RATE_OPTION = {"rate", required_argument, nullptr, 'r'};
constexpr option LEVEL_OPTION = {"level", required_argument, nullptr, 'l'};
constexpr option A4_OPTION = {"a4", required_argument, nullptr, OPT_A4};
constexpr option FLATS_OPTION = {"flats", no_argument, nullptr, OPT_FLATS};
constexpr option HELP_OPTION = {"help", no_argument, nullptr, 'h'};
constexpr option VERSION_OPTION = {"version", no_argument, nullptr, OPT_VERSION};
constexpr option END_OF_OPTIONS = {nullptr, 0, nullptr, 0};

// The strict readers of the options' words; false for anything but the whole word.
// A number of strtod's, finite.
bool parse_number(const std::string& text, double& value);
// A rate: 11025, 22050, 44100, 1o, 2o, 4o (either case), or native (the file's own rate).
bool parse_rate(const std::string& text, AnalysisRate& rate);
// A level: from 0 up to but not including 1, rounded to float as spectrel rounds its own.
bool parse_level(const std::string& text, float& level);
// A time: seconds, m:ss.sss or h:mm:ss.sss.
bool parse_time(const std::string& text, double& seconds);
// A concert pitch: 400 to 480 Hz.
bool parse_a4(const std::string& text, double& hz);

// What is wrong with a word, translated: for --rate (native_allowed: whether "native" is one
// of the rates), --level and --a4.
std::string bad_rate_text(const std::string& word, bool native_allowed);
std::string bad_level_text(const std::string& word);
std::string bad_a4_text(const std::string& word);

// Applies one option and its word (empty for an option without one); false with error set
// when the word is bad.
using ApplyOption = std::function<bool(int option, const std::string& word, std::string& error)>;

// Scans argv with getopt_long from the start (a second scan in one process starts afresh) and
// applies each option; an unknown option, a missing argument or a bad word stops the scan with
// false and error set. On success sets *first_operand to the index of the first word that is
// no option.
bool scan_options(int argc, char* const argv[], const char* short_options,
                  const option* long_options, const ApplyOption& apply, int* first_operand,
                  std::string& error);
