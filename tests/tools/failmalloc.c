// An allocation-failure shim for the tests, loaded with LD_PRELOAD: makes malloc return null
// for a chosen request of the program, so a test can reach its out-of-memory paths.
//
//   FAILMALLOC_SIZE=n    the request size, in bytes, that fails (nothing fails without it)
//   FAILMALLOC_NTH=k     only the k-th request of that size fails, counting from 1; without it,
//                        or with 0, every request of that size fails
//   FAILMALLOC_TRACE=1   writes the size of every request of the program to standard error
//
// Only requests made by the program's own code count and fail: the shared libraries it loads
// (glib, SDL, ...) allocate at start-up, abort when they get null, and would make the count
// depend on their versions. Only malloc is replaced; calloc, realloc and free stay glibc's,
// which share its heap.
#define _GNU_SOURCE
#include <errno.h>
#include <link.h>
#include <stdatomic.h>
#include <stdint.h>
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

struct span {
    uintptr_t begin, end;
};

// The main program comes first in the list of loaded objects.
static int find_program(struct dl_phdr_info* info, size_t size, void* data) {
    (void)size;
    struct span* code = data;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)* segment = &info->dlpi_phdr[i];
        if (segment->p_type != PT_LOAD || !(segment->p_flags & PF_X)) continue;
        uintptr_t begin = info->dlpi_addr + segment->p_vaddr;
        if (code->begin == 0 || begin < code->begin) code->begin = begin;
        if (begin + segment->p_memsz > code->end) code->end = begin + segment->p_memsz;
    }
    return 1;
}

static int called_by_program(const void* caller) {
    static struct span code;
    if (code.end == 0) dl_iterate_phdr(find_program, &code);
    uintptr_t address = (uintptr_t)caller;
    return address >= code.begin && address < code.end;
}

// getenv and dl_iterate_phdr allocate nothing, so they are safe here, even before the
// program's constructors have run.
void* malloc(size_t size) {
    static atomic_size_t seen;
    if (!called_by_program(__builtin_return_address(0))) return __libc_malloc(size);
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
