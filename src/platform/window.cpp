/*
 * Provides no window surface: callers get null, to test before dereferencing.
 */
#include "platform/surface.h"

const Surface* window_surface() { return nullptr; }
