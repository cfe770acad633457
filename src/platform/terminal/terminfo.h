// What the terminfo database says about a terminal type.
#pragma once

constexpr int TERMINFO_NO_ENTRY = -1;

// The number of colours terminal type term can show (0 for none), or TERMINFO_NO_ENTRY where
// the database has no entry for it. fd is the terminal, for the library's own size query.
int terminfo_colours(const char* term, int fd);
