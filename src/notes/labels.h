// Note names over the bars of a drawn spectrum.
#pragma once

#include "notes/notes.h"

// Writes each fundamental's note name above its bar, in the layer's font and the marks'
// colour, never over another label. The spectrum must have been drawn (draw_spectrum) into
// the open graphics screen.
void draw_note_labels(const Spectrum& spectrum, const Notes& notes, bool flats);
