#include "platform/surface.h"

const Surface* terminal_surface() { return nullptr; }
