#include "command_line/words.h"

#include "platform/messages/messages.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

namespace {

// Digits, then optionally a point and digits: "12", "12.5"; no sign, exponent or spaces.
bool parse_decimal(const std::string& text, double& value) {
    size_t i = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
    if (i == 0) return false;
    if (i < text.size()) {
        if (text[i] != '.' || i + 1 == text.size()) return false;
        for (size_t j = i + 1; j < text.size(); ++j) {
            if (!std::isdigit(static_cast<unsigned char>(text[j]))) return false;
        }
    }
    return parse_number(text, value);
}

// Two digits below 60: the minutes of h:mm:ss, the whole seconds of m:ss.
bool parse_sexagesimal(const std::string& text, double& value, bool fraction_allowed) {
    if (text.size() < 2 || !std::isdigit(static_cast<unsigned char>(text[0])) ||
        !std::isdigit(static_cast<unsigned char>(text[1])))
        return false;
    if (text.size() > 2 && (!fraction_allowed || text[2] != '.')) return false;
    return parse_decimal(text, value) && value < 60;
}

// For getopt_long's '?' (an unknown option) or ':' (a missing argument, with ':' first in the
// option string): sets error to what is wrong with argv[optind - 1] and returns true.
bool option_error(int option, char* const argv[], std::string& error) {
    if (option == '?')
        error = format_text(translate("unknown option '%s'"), argv[optind - 1]);
    else if (option == ':')
        error = format_text(translate("option '%s' needs an argument"), argv[optind - 1]);
    else
        return false;
    return true;
}

} // namespace

// LC_NUMERIC stays "C", so the point is '.'.
bool parse_number(const std::string& text, double& value) {
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return *end == '\0' && std::isfinite(value);
}

bool parse_rate(const std::string& text, AnalysisRate& rate) {
    struct Word {
        const char* text;
        double hz;
    };
    static const Word WORDS[] = {{"11025", 11025}, {"22050", 22050}, {"44100", 44100},
                                 {"1o", 11025},    {"1O", 11025},    {"2o", 22050},
                                 {"2O", 22050},    {"4o", 44100},    {"4O", 44100}};
    if (text == "native") {
        rate = AnalysisRate{11025, true};
        return true;
    }
    for (const Word& word : WORDS) {
        if (text == word.text) {
            rate = AnalysisRate{word.hz, false};
            return true;
        }
    }
    return false;
}

bool parse_level(const std::string& text, float& level) {
    double value = 0;
    if (!parse_number(text, value) || !(value >= 0 && value < 1)) return false;
    // Rounded to float as spectrel rounds its level, so that the marks fall on the same bins;
    // a value just below 1 that rounds up to 1 is refused too.
    float rounded = static_cast<float>(value);
    if (rounded >= 1.0f) return false;
    level = rounded;
    return true;
}

bool parse_time(const std::string& text, double& seconds) {
    size_t first = text.find(':');
    if (first == std::string::npos) return parse_decimal(text, seconds);
    size_t second = text.find(':', first + 1);
    double hours = 0, minutes = 0, secs = 0;
    if (second == std::string::npos) {
        if (!parse_decimal(text.substr(0, first), minutes) ||
            text.substr(0, first).find('.') != std::string::npos ||
            !parse_sexagesimal(text.substr(first + 1), secs, true))
            return false;
    } else {
        std::string hour_text = text.substr(0, first);
        if (!parse_decimal(hour_text, hours) || hour_text.find('.') != std::string::npos ||
            !parse_sexagesimal(text.substr(first + 1, second - first - 1), minutes, false) ||
            !parse_sexagesimal(text.substr(second + 1), secs, true))
            return false;
    }
    seconds = hours * 3600 + minutes * 60 + secs;
    return true;
}

bool parse_a4(const std::string& text, double& hz) {
    double value = 0;
    if (!parse_number(text, value) || value < 400 || value > 480) return false;
    hz = value;
    return true;
}

std::string bad_rate_text(const std::string& word, bool native_allowed) {
    const char* format =
        native_allowed
            ? translate("--rate: '%s' is none of 11025, 22050, 44100, 1o, 2o, 4o, native")
            : translate("--rate: '%s' is none of 11025, 22050, 44100, 1o, 2o, 4o");
    return format_text(format, word.c_str());
}

std::string bad_level_text(const std::string& word) {
    return format_text(translate("--level: '%s' is not a number from 0 up to but not including 1"),
                       word.c_str());
}

std::string bad_a4_text(const std::string& word) {
    return format_text(translate("--a4: '%s' is not a frequency from 400 to 480 Hz"), word.c_str());
}

bool scan_options(int argc, char* const argv[], const char* short_options,
                  const option* long_options, const ApplyOption& apply, int* first_operand,
                  std::string& error) {
    opterr = 0;
    optind = 0; // glibc: a full restart of the scan, for a second parse in one process
    for (;;) {
        int option = getopt_long(argc, argv, short_options, long_options, nullptr);
        if (option == -1) break;
        if (option_error(option, argv, error)) return false;
        if (!apply(option, optarg ? optarg : "", error)) return false;
    }
    *first_operand = optind;
    return true;
}
