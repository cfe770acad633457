/*
 * Turns spectrel-live's command line into a LiveOptions. parse_live_options hands the option table
 * and a callback to scan_options; the callback passes each option's code and word to apply_option,
 * which checks the word and writes the field. Options are written straight into the caller's
 * struct, so those accepted before a bad argument stay set when parsing fails.
 */
#include "live/options.h"

#include "command_line/words.h"
#include "platform/messages/messages.h"

namespace {

// Codes for long options without a letter. They share one switch with the letters and the common
// codes, so each value must be distinct.
enum LongOnly { OPT_LIST_DEVICES = OPT_FIRST_OWN, OPT_NOTES, OPT_CENTS_STEP };

// The --cents-step error and the usage text spell this bound out as 50; change them together.
constexpr double LARGEST_CENTS_STEP = 50;

// An entry with a null flag is reported by its last field, so --device gives 'd' just as -d does.
// Each code here needs a case in apply_option.
const option LONG_OPTIONS[] = {
    {"device", required_argument, nullptr, 'd'},
    {"list-devices", no_argument, nullptr, OPT_LIST_DEVICES},
    RATE_OPTION,
    LEVEL_OPTION,
    A4_OPTION,
    FLATS_OPTION,
    {"notes", no_argument, nullptr, OPT_NOTES},
    {"cents-step", required_argument, nullptr, OPT_CENTS_STEP},
    HELP_OPTION,
    VERSION_OPTION,
    END_OF_OPTIONS,
};

// The words are spectrel-notes' too; a sound input has no rate of its own to analyse at, so
// "native" is not one of them here.
bool apply_option(int option, const std::string& word, LiveOptions& options, std::string& error) {
    AnalysisRate rate;
    switch (option) {
    case 'd':
        options.device = word;
        return true;
    case 'r':
        // parse_rate also accepts the native rate, which is refused here along with unreadable
        // words.
        if (parse_rate(word, rate) && !rate.native) {
            options.rate_hz = rate.hz;
            return true;
        }
        error = bad_rate_text(word, false);
        return false;
    case 'l':
        if (parse_level(word, options.level)) return true;
        error = bad_level_text(word);
        return false;
    case OPT_A4:
        if (parse_a4(word, options.a4_hz)) return true;
        error = bad_a4_text(word);
        return false;
    case OPT_LIST_DEVICES:
        options.list_devices = true;
        return true;
    case OPT_FLATS:
        options.flats = true;
        return true;
    case OPT_NOTES:
        options.notes = true;
        return true;
    case OPT_CENTS_STEP:
        // Both ends are allowed. With 0, notes_moved reports a change of a tenth of a cent; with
        // 2, a move of 2.0 cents is silent and 2.1 gives a line. A NaN fails the comparisons and
        // is refused.
        if (parse_number(word, options.cents_step) && options.cents_step >= 0 &&
            options.cents_step <= LARGEST_CENTS_STEP)
            return true;
        error = format_text(translate("--cents-step: '%s' is not a number of cents from 0 to 50"),
                            word.c_str());
        return false;
    case 'h':
        options.help = true;
        return true;
    case OPT_VERSION:
        options.version = true;
        return true;
    }
    // A code without a case ends here, with error left as it was.
    return false;
}

} // namespace

bool parse_live_options(int argc, char* const argv[], LiveOptions& options, std::string& error) {
    auto apply = [&options](int option, const std::string& word, std::string& failure) {
        return apply_option(option, word, options, failure);
    };
    int first_operand = 0;
    // The leading colon is getopt's way of asking for a missing argument to be told apart from an
    // unknown option.
    if (!scan_options(argc, argv, ":d:r:l:h", LONG_OPTIONS, apply, &first_operand, error))
        return false;
    // No operands are taken: in "spectrel-live -l 0.2 x", the x at index 3 is below argc 4 and is
    // refused.
    if (first_operand < argc) {
        error = format_text(translate("unexpected argument '%s'"), argv[first_operand]);
        return false;
    }
    return true;
}

// One message, translated whole. Its defaults repeat those of LiveOptions, and its keys those
// handled in live.cpp.
std::string live_usage() {
    return translate(
        "Usage: spectrel-live [OPTIONS]\n"
        "The spectrum of a sound input, redrawn as it comes, with the names of its notes.\n"
        "\n"
        "  -d, --device NAME  the sound input, as --list-devices prints it (default: the\n"
        "                     system's default input)\n"
        "      --list-devices the sound inputs, one a line\n"
        "  -r, --rate RATE    the analysis rate: 11025 (default), 22050, 44100, 1o, 2o, 4o\n"
        "  -l, --level L      the marks' threshold, a fraction of the largest amplitude\n"
        "                     (0.1)\n"
        "      --a4 HZ        the concert pitch for note names, 400 to 480 (440)\n"
        "      --flats        black keys with flats (Db4) instead of sharps (C#4)\n"
        "      --notes        a line on standard output whenever the notes change, or a\n"
        "                     note's cents move by more than the step\n"
        "      --cents-step C the step for --notes, 0 to 50 cents (2)\n"
        "  -h, --help         this text\n"
        "      --version      the version\n"
        "\n"
        "Keys: q, Esc or Ctrl-C end; space holds and resumes; + and - move the level by\n"
        "0.05; s saves the picture as spectrel-live-YYYYmmdd-HHMMSS.png.\n");
}
