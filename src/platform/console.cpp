/*
 * Writes the text's bytes unchanged to standard output or standard error, adding no newline.
 */
#include "platform/console.h"

#include <cstdio>

void console_print(const char* sjis_text) { std::fputs(sjis_text, stdout); }
void console_print_error(const char* sjis_text) { std::fputs(sjis_text, stderr); }
