// Marks a fuzz target's checks: they are kept out of the coverage the fuzzer steers by (clang
// only; the replay build with g++ has no such hooks).
#pragma once

#if defined(__clang__)
#define NOT_FUZZED __attribute__((no_sanitize("coverage")))
#else
#define NOT_FUZZED
#endif
