// The run of spectrel-notes over its files: a block of output per file in the order given,
// a failing file reported and passed over, the pictures, the expected notes, the exit status.
#pragma once

#include "command_line/words.h"
#include "notes_cli/options.h"

#include <string>
#include <vector>

// Runs the command; returns the exit status (2 wins over 1).
int run_batch(const NotesCommand& command);

// The expected notes that no fundamental of notes sounds within 50 cents of (a pitch class
// in any octave), at the concert pitch a4_hz.
std::vector<ExpectedNote> missing_notes(const Notes& notes,
                                        const std::vector<ExpectedNote>& expected, double a4_hz);
