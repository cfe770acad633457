// The user-visible texts of the outputs. N_ marks a text for translation where it is defined,
// _ translates it where it is used; both leave the text as it is until the programs are
// built with a message catalogue.
#pragma once

#ifndef N_
#define N_(text) text
#endif
#ifndef _
#define _(text) (text)
#endif
