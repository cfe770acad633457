// spectrel-live's tuner: the strongest note's name and cents, large, over a needle from -50 to
// +50 cents, in the band between the status line and the top of the bars.
#pragma once

#include "notes/notes.h"

#include <string>

// The note a tuner shows: the sounding note whose fundamental peak is the strongest, or null
// when there is none.
const Peak* strongest_note(const Notes& notes);

// The cents as a tuner shows them: rounded to whole cents, with their sign ("+12", "-3", "+0").
std::string cents_text(double cents);

// The needle's column for cents in -50..50: 4 pixels a cent, 0 at the scale's middle.
int needle_column(double cents);

// The needle's colour: light green within 5 cents of the note, yellow within 15, else light
// red.
int needle_color(double cents);

// Draws the tuner into the open graphics screen, over what is there: the scale always, the
// strongest note's name, its cents and the needle when there is a note.
void draw_tuner(const Notes& notes, bool flats);
