// The monotonic clock the platform's waits measure their deadlines by.
#pragma once

#include <time.h>

// Milliseconds of CLOCK_MONOTONIC: only differences mean anything.
inline long now_ms() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
}
