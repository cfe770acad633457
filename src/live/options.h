// spectrel-live's command line.
#pragma once

#include <string>

struct LiveOptions {
    std::string device; // empty: the default input
    bool list_devices = false;
    double rate_hz = 11025;
    float level = 0.1f;
    double a4_hz = 440;
    bool flats = false;
    bool notes = false;    // a line on standard output whenever the fundamentals change
    double cents_step = 2; // --notes: also a line when a note's cents move by more than this
    bool help = false;
    bool version = false;
};

// Reads the command line (argv[1..argc-1]). On a bad argument returns false and sets error
// to what is wrong.
bool parse_live_options(int argc, char* const argv[], LiveOptions& options, std::string& error);

// The usage text, for --help and after a bad argument.
std::string live_usage();
