/*
 * Draws the tuner band: a fixed scale of cents, then the name, deviation and needle of the
 * strongest sounding note. Ticks and needle take their column from the same function, so they line
 * up, and the needle and the printed cents share one colour rule. Drawing goes through the
 * graphics library's current colour and text style, which each helper sets before it draws.
 */
#include "live/tuner.h"

#include "platform/graphics/graphics.h"
#include "platform/pixels/font.h"

#include <cmath>
#include <cstdio>

namespace {

// The band under the status line (rows 2 to 9) and above the highest bar's label (row 34 at
// the least): at 80 x 24 cells it is the second row of the symbol view.
constexpr int TOP = 20;
constexpr int NAME_X = 8, NAME_SIZE = 3;
constexpr int CENTS_X = 112, CENTS_SIZE = 2;
constexpr int SCALE_LEFT = 208, SCALE_RIGHT = 608, SCALE_MIDDLE = (SCALE_LEFT + SCALE_RIGHT) / 2;
// 400 pixels over 100 cents gives 4. The division is of integers, so the width must stay a
// multiple of 100 for -50 and +50 to fall on the scale's ends.
constexpr int PIXELS_PER_CENT = (SCALE_RIGHT - SCALE_LEFT) / 100;
constexpr int SCALE_ROW = TOP + 6, TICK_TOP = TOP + 2, TICK_BOTTOM = TOP + 10;
// The needle ends at row 32, just clear of the labels that may start at row 34.
constexpr int NEEDLE_HALF_WIDTH = 2, NEEDLE_BOTTOM = TOP + 12;
constexpr int NAME_COLOR = 15, SCALE_COLOR = 8, TICK_COLOR = 7, MIDDLE_COLOR = 15;
// Light green, yellow and light red in the standard 16-colour palette.
constexpr int IN_TUNE_COLOR = 10, CLOSE_COLOR = 14, OUT_OF_TUNE_COLOR = 12;
constexpr double IN_TUNE_CENTS = 5, CLOSE_CENTS = 15;

// Puts the text size back to 1, so that later text is not drawn enlarged; the colour stays
// changed.
void text(int x, int y, int size, int color, const std::string& words) {
    settextstyle(DEFAULT_FONT, HORIZ_DIR, static_cast<int16_t>(size));
    setcolor(static_cast<int16_t>(color));
    outtextxy(static_cast<int16_t>(x), static_cast<int16_t>(y), words.c_str());
    settextstyle(DEFAULT_FONT, HORIZ_DIR, 1);
}

void vertical(int x, int top, int bottom, int color) {
    setcolor(static_cast<int16_t>(color));
    line(static_cast<int16_t>(x), static_cast<int16_t>(top), static_cast<int16_t>(x),
         static_cast<int16_t>(bottom));
}

// Ticks every 10 cents, the middle's longer and brighter, with -50 and +50 at the ends.
void draw_scale() {
    setcolor(SCALE_COLOR);
    line(SCALE_LEFT, SCALE_ROW, SCALE_RIGHT, SCALE_ROW);
    for (int cents = -50; cents <= 50; cents += 10) {
        int x = needle_column(cents);
        if (cents == 0)
            vertical(x, TOP, NEEDLE_BOTTOM, MIDDLE_COLOR);
        else
            vertical(x, TICK_TOP, TICK_BOTTOM, TICK_COLOR);
    }
    // Starts four character widths left of the scale: three for the text, one as a gap.
    text(SCALE_LEFT - 4 * FONT_SIZE, TICK_TOP, 1, TICK_COLOR, "-50");
    text(SCALE_RIGHT + FONT_SIZE, TICK_TOP, 1, TICK_COLOR, "+50");
}

// Five columns wide, centred on the note's column and drawn over the ticks: 12.5 cents covers 456
// to 460.
void draw_needle(double cents) {
    int x = needle_column(cents), color = needle_color(cents);
    for (int column = x - NEEDLE_HALF_WIDTH; column <= x + NEEDLE_HALF_WIDTH; ++column)
        vertical(column, TOP, NEEDLE_BOTTOM, color);
}

} // namespace

// Among equal amplitudes the first peak wins. The pointer is into notes.peaks, so it lasts only as
// long as they do; null when no peak is sounding.
const Peak* strongest_note(const Notes& notes) {
    const Peak* strongest = nullptr;
    for (const Peak& peak : notes.peaks)
        if (peak.sounding && (!strongest || peak.amplitude > strongest->amplitude))
            strongest = &peak;
    return strongest;
}

std::string cents_text(double cents) {
    char words[24];
    long whole = std::lround(cents);
    // The sign comes from the rounded value, so -0.4 reads "+0", not "-0".
    std::snprintf(words, sizeof words, "%c%ld", whole < 0 ? '-' : '+', std::labs(whole));
    return words;
}

// For -50 to 50 cents the column lies within 208 to 608; 12.3 cents gives 408 + 49 = 457.
int needle_column(double cents) {
    return SCALE_MIDDLE + static_cast<int>(std::lround(PIXELS_PER_CENT * cents));
}

// Judges the unrounded cents, limits included: 5.0 is in tune, while 5.3 is already close although
// it prints as "+5".
int needle_color(double cents) {
    double off = std::fabs(cents);
    return off <= IN_TUNE_CENTS ? IN_TUNE_COLOR
           : off <= CLOSE_CENTS ? CLOSE_COLOR
                                : OUT_OF_TUNE_COLOR;
}

void draw_tuner(const Notes& notes, bool flats) {
    draw_scale();
    const Peak* note = strongest_note(notes);
    // With no note sounding, the empty scale stays on screen.
    if (!note) return;
    text(NAME_X, TOP, NAME_SIZE, NAME_COLOR, note_name(note->midi, flats));
    text(CENTS_X, TOP, CENTS_SIZE, needle_color(note->cents), cents_text(note->cents));
    draw_needle(note->cents);
}
