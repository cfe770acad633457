/* Preloaded into spectrel-live by bench_live.py: appends the monotonic time of every frame
 * presented (a window surface update, whole or in part, or a terminal frame's synchronized-update
 * start written) to the file named by FRAME_PROBE_OUT, one line each; and where READ_PROBE_OUT
 * names a file, the time each fread returned and the bytes it gave (SDL's disk audio driver
 * reads its input with fread: when the capture got its samples). Measures; changes nothing. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static int probe_fd = -2, read_probe_fd = -2;

static int probe_file(int* fd, const char* variable) {
    if (*fd == -2) {
        const char* path = getenv(variable);
        *fd = path ? open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644) : -1;
    }
    return *fd;
}

/* The monotonic time, then the word if there is one, as a line. */
static void record(int fd, const char* word) {
    if (fd < 0) return;
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    char line[64];
    int n = snprintf(line, sizeof line, "%lld.%09ld%s%s\n", (long long)t.tv_sec, t.tv_nsec,
                     word ? " " : "", word ? word : "");
    ssize_t (*real_write)(int, const void*, size_t) = dlsym(RTLD_NEXT, "write");
    real_write(fd, line, (size_t)n);
}

static void record_frame(void) {
    record(probe_file(&probe_fd, "FRAME_PROBE_OUT"), NULL);
}

size_t fread(void* out, size_t size, size_t count, FILE* stream) {
    static size_t (*real)(void*, size_t, size_t, FILE*);
    if (!real) real = (size_t(*)(void*, size_t, size_t, FILE*))dlsym(RTLD_NEXT, "fread");
    size_t got = real(out, size, count, stream);
    char bytes[24];
    snprintf(bytes, sizeof bytes, "%zu", got * size);
    record(probe_file(&read_probe_fd, "READ_PROBE_OUT"), bytes);
    return got;
}

int SDL_UpdateWindowSurface(void* window) {
    static int (*real)(void*);
    if (!real) real = (int (*)(void*))dlsym(RTLD_NEXT, "SDL_UpdateWindowSurface");
    record_frame();
    return real(window);
}

int SDL_UpdateWindowSurfaceRects(void* window, const void* rects, int count) {
    static int (*real)(void*, const void*, int);
    if (!real)
        real = (int (*)(void*, const void*, int))dlsym(RTLD_NEXT, "SDL_UpdateWindowSurfaceRects");
    record_frame();
    return real(window, rects, count);
}

ssize_t write(int fd, const void* bytes, size_t count) {
    static ssize_t (*real)(int, const void*, size_t);
    if (!real) real = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
    static const char frame_start[] = "\x1b[?2026h\x1b[H";
    if (fd != probe_fd && fd != read_probe_fd && count >= sizeof frame_start - 1 &&
        memcmp(bytes, frame_start, sizeof frame_start - 1) == 0)
        record_frame();
    return real(fd, bytes, count);
}
