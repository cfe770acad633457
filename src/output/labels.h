// Note names over the bars of a drawn spectrum, and the status line at the picture's top.
#pragma once

#include "notes/notes.h"

#include <cstddef>
#include <string>

// The characters of the font a status line has room for.
constexpr size_t STATUS_LINE_CHARS = 78;

// Writes text, cut to STATUS_LINE_CHARS, as the picture's status line: one character in from
// the top left corner, in light grey.
void draw_status_line(const std::string& text);

// Writes each fundamental's note name above its bar, in the layer's font and the marks'
// colour, never over another label. The spectrum must have been drawn (draw_spectrum) into
// the open graphics screen. Labels go from the lowest fundamental up, each centred on its
// bar's column (shifted to stay on screen) two rows above the bar; a label that would overlap
// one already drawn is raised above it, and left out when it would leave the screen.
void draw_note_labels(const Spectrum& spectrum, const Notes& notes, bool flats);
