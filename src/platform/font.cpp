/*
 * Gives every character the same blank glyph, eight empty rows.
 */
#include "platform/font.h"

const uint8_t* font_glyph(unsigned char) {
    static const uint8_t blank[FONT_SIZE] = {};
    return blank;
}
