// The programs' messages in the user's language: gettext, with the catalogue found beside the
// executable (the build tree's locale/ directory, else the installed ../share/locale).
#pragma once

#include <string>

// The text domain of every Spectrel program: one catalogue,
// share/locale/LL/LC_MESSAGES/spectrel.mo.
constexpr const char* MESSAGES_DOMAIN = "spectrel";

// Takes the user's locale for everything but numbers (LC_NUMERIC stays "C", so "0.5" reads
// and prints the same everywhere) and binds the catalogue. Translations come out in the
// console's encoding: gettext converts them to the locale's codeset (UTF-8, Shift-JIS, ...).
void messages_init();

// The translation of msgid in the user's language, or msgid itself.
const char* translate(const char* msgid);

// printf's formatting into a string, for a message built from a translated format.
std::string format_text(const char* format, ...) __attribute__((format(printf, 1, 2)));

// What a program says of a bad command line, as GNU tools do: "PROGRAM: REASON" and a line
// pointing at --help, instead of the whole usage burying the reason.
std::string bad_arguments_text(const char* program, const std::string& reason);

// The directory the catalogues were bound to (for diagnostics and tests).
const char* messages_directory();

// N_ marks a text for translation where it is defined, _ translates it where it is used.
#ifndef N_
#define N_(text) text
#endif
#ifndef _
#define _(text) translate(text)
#endif
