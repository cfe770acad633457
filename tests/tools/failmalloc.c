// An allocation-failure shim for the tests, loaded with LD_PRELOAD: makes malloc return null
// for one chosen request, so a test can reach the program's out-of-memory paths.
//
//   FAILMALLOC_SIZE=n    the request size, in bytes, that fails (nothing fails without it)
//   FAILMALLOC_NTH=k     only the k-th request of that size fails, counting from 1; without it,
//                        or with 0, every request of that size fails
//   FAILMALLOC_TRACE=1   writes the size of every request to standard error
//
// Only malloc is replaced; calloc, realloc and free stay glibc's, which share its heap.
#define _GNU_SOURCE
#include <errno.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <unistd.h>

extern void* __libc_malloc(size_t size);

static size_t parse_size(const char* text) {
    size_t value = 0;
    for (; text && *text >= '0' && *text <= '9'; ++text) value = value * 10 + (size_t)(*text - '0');
    return value;
}

static void trace(size_t size) {
    char text[32];
    char* end = text + sizeof text;
    char* p = end;
    *--p = '\n';
    do *--p = (char)('0' + size % 10);
    while ((size /= 10) != 0);
    ssize_t ignored = write(2, p, (size_t)(end - p));
    (void)ignored;
}

// getenv allocates nothing, so it is safe to read the settings on every call, also before
// the program's constructors have run.
void* malloc(size_t size) {
    static atomic_size_t seen;
    if (getenv("FAILMALLOC_TRACE")) trace(size);
    const char* fail_size = getenv("FAILMALLOC_SIZE");
    if (fail_size && size == parse_size(fail_size)) {
        size_t nth = parse_size(getenv("FAILMALLOC_NTH"));
        size_t count = atomic_fetch_add(&seen, 1) + 1;
        if (nth == 0 || count == nth) {
            errno = ENOMEM;
            return NULL;
        }
    }
    return __libc_malloc(size);
}
