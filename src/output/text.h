// The user-visible texts of the outputs. N_ marks a text for translation where it is defined,
// _ translates it where it is used, through the programs' message catalogue.
#pragma once

#include "platform/messages.h"

#ifndef N_
#define N_(text) text
#endif
#ifndef _
#define _(text) translate(text)
#endif
