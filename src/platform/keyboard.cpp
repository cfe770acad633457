#include "platform/console.h"

#include <cstdio>

int getch() { return std::getchar(); }
void console_on_restore(void (*)()) {}
