#include "platform/console/console.h"

#include <iconv.h>
#include <langinfo.h>
#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <string>

namespace {

// The names glibc gives the codeset of a Shift-JIS locale.
bool console_is_shift_jis() {
    const char* codeset = nl_langinfo(CODESET);
    for (const char* name : {"SHIFT_JIS", "SJIS", "CP932", "WINDOWS-31J"}) {
        if (strcasecmp(codeset, name) == 0) return true;
    }
    return false;
}

// From CP932, not SHIFT_JIS: glibc's SHIFT_JIS turns 0x5C and 0x7E into the yen sign and the
// overline, which would corrupt the ASCII text passing through here (paths, backslashes).
iconv_t shift_jis_to_utf8() {
    static iconv_t converter = iconv_open("UTF-8", "CP932");
    return converter;
}

// The text in UTF-8; a byte that does not convert is kept as it is.
std::string to_utf8(const char* sjis_text) {
    std::string utf8;
    iconv_t converter = shift_jis_to_utf8();
    if (converter == reinterpret_cast<iconv_t>(-1)) return sjis_text;
    char* in = const_cast<char*>(sjis_text);
    size_t in_left = std::strlen(sjis_text);
    char out[256];
    while (in_left > 0) {
        char* out_next = out;
        size_t out_left = sizeof out;
        size_t result = iconv(converter, &in, &in_left, &out_next, &out_left);
        utf8.append(out, out_next - out);
        if (result == static_cast<size_t>(-1) && errno != E2BIG) {
            utf8.push_back(*in++);
            --in_left;
        }
    }
    return utf8;
}

bool is_ascii(const char* text) {
    for (; *text; ++text)
        if (static_cast<unsigned char>(*text) >= 0x80) return false;
    return true;
}

void print_to(FILE* stream, const char* sjis_text) {
    // ASCII reads the same in both codesets: no converter to load (a tenth of a millisecond
    // of the start) for the texts most runs print.
    if (is_ascii(sjis_text) || console_is_shift_jis()) {
        std::fputs(sjis_text, stream);
        return;
    }
    std::string utf8 = to_utf8(sjis_text);
    std::fwrite(utf8.data(), 1, utf8.size(), stream);
}

} // namespace

void console_print(const char* sjis_text) {
    print_to(stdout, sjis_text);
}
void console_print_error(const char* sjis_text) {
    print_to(stderr, sjis_text);
}

std::string console_fit_text(const std::string& text, int columns, bool ascii_only) {
    std::string out;
    std::mbstate_t state{};
    int used = 0;
    for (size_t at = 0; at < text.size();) {
        wchar_t wide = 0;
        size_t length = std::mbrtowc(&wide, text.data() + at, text.size() - at, &state);
        const bool character =
            length != 0 && length != static_cast<size_t>(-1) && length != static_cast<size_t>(-2);
        if (!character) length = 1, state = std::mbstate_t{};
        bool printable =
            character && !std::iswcntrl(wide) && (!ascii_only || (wide >= 0x20 && wide < 0x7f));
        int width = printable ? wcwidth(wide) : 1;
        if (width < 0) printable = false, width = 1;
        if (used + width > columns) break;
        used += width;
        if (printable)
            out.append(text, at, length);
        else
            out += '?';
        at += length;
    }
    return out;
}
