/*
 * A test-only allocator, preloaded into the launcher (LD_PRELOAD): it counts
 * every allocation of the process and makes exactly one of them fail, the
 * Nth, the way an exhausted heap does (NULL and ENOMEM).
 *
 * Environment:
 *   FAILALLOC_STATE  a file of at least FAILALLOC_STATE_SIZE bytes, shared with the
 *                    test: the counts and the failed allocation's backtrace
 *                    are written straight into its mapping, so they survive
 *                    however the process ends (_exit, a signal, an abort).
 *   FAILALLOC_AT     N, counted from 1; absent or 0 only counts.
 *
 * Only the first process that maps the state file counts. Programs that the
 * launcher starts inherit the preload with the environment; they find the
 * file claimed by another process id and leave every allocation alone, as
 * does a child forked by the launcher (its process id is not the one that
 * claimed the file).
 *
 * The C library's own allocations (strdup, fopen, iconv_open, the dynamic
 * loader after start-up) reach malloc through its interposable entry, so they
 * are counted and fail here too. The aligned forms do not go through malloc in
 * this C library and are counted by their own entries below.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "failalloc.h"

/* The C library's own allocator, under the names it exports for
 * replacements to call. */
extern void *__libc_malloc(size_t size);
extern void *__libc_calloc(size_t count, size_t size);
extern void *__libc_realloc(void *ptr, size_t size);
extern void __libc_free(void *ptr);
extern void *__libc_memalign(size_t alignment, size_t size);

static struct failalloc_state *state;
static pid_t owner;
static unsigned long long fail_at;
/* Set while the preload itself allocates (backtrace's first call loads its
 * unwinder), so that none of that is counted or failed. */
static __thread int inside;

static unsigned long long parse_count(const char *s)
{
    unsigned long long n = 0;
    if (!s) return 0;
    for (; *s >= '0' && *s <= '9'; s++) n = n * 10 + (unsigned long long)(*s - '0');
    return n;
}

static void append(char **p, char *end, const char *s)
{
    while (*s && *p < end) *(*p)++ = *s++;
}

static void append_hex(char **p, char *end, uintptr_t v)
{
    char digits[2 * sizeof v + 1];
    int n = 0;
    do {
        digits[n++] = "0123456789abcdef"[v & 15];
        v >>= 4;
    } while (v);
    append(p, end, "0x");
    while (n && *p < end) *(*p)++ = digits[--n];
}

/* Where the failed allocation was asked for: one line per frame, the module
 * and the offset in it (what addr2line takes), and the symbol when the
 * module exports one. Called with inside set; dladdr does not allocate. */
static void record_backtrace(void)
{
    void *frames[FAILALLOC_FRAMES];
    int count = backtrace(frames, FAILALLOC_FRAMES);
    char *p = state->backtrace, *end = state->backtrace + sizeof state->backtrace - 1;
    for (int i = 1; i < count; i++) {
        Dl_info info;
        memset(&info, 0, sizeof info);
        if (dladdr(frames[i], &info) && info.dli_fname) {
            append(&p, end, info.dli_fname);
            append(&p, end, "+");
            append_hex(&p, end, (uintptr_t)frames[i] - (uintptr_t)info.dli_fbase);
            if (info.dli_sname) {
                append(&p, end, " ");
                append(&p, end, info.dli_sname);
            }
        } else {
            append_hex(&p, end, (uintptr_t)frames[i]);
        }
        append(&p, end, "\n");
    }
    *p = 0;
}

/* Counts one allocation; nonzero when this one is to fail. */
static int fails_now(void)
{
    if (!state || inside || getpid() != owner) return 0;
    unsigned long long n = __atomic_add_fetch(&state->count, 1, __ATOMIC_SEQ_CST);
    if (n != fail_at) return 0;
    inside = 1;
    state->failed = n;
    record_backtrace();
    inside = 0;
    errno = ENOMEM;
    return 1;
}

__attribute__((constructor)) static void failalloc_init(void)
{
    const char *path = getenv("FAILALLOC_STATE");
    if (!path) return;
    int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) return;
    void *map = mmap(NULL, sizeof *state, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (map == MAP_FAILED) return;
    struct failalloc_state *s = map;
    int expected = 0;
    pid_t self = getpid();
    if (!__atomic_compare_exchange_n(&s->pid, &expected, self, 0, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
        munmap(map, sizeof *state);
        return;
    }
    owner = self;
    fail_at = parse_count(getenv("FAILALLOC_AT"));
    if (fail_at) {
        /* Load the unwinder now rather than at the failure. */
        void *frame[1];
        inside = 1;
        backtrace(frame, 1);
        inside = 0;
    }
    state = s;
}

void *malloc(size_t size)
{
    return fails_now() ? NULL : __libc_malloc(size);
}

void *calloc(size_t count, size_t size)
{
    return fails_now() ? NULL : __libc_calloc(count, size);
}

void *realloc(void *ptr, size_t size)
{
    return fails_now() ? NULL : __libc_realloc(ptr, size);
}

void free(void *ptr)
{
    __libc_free(ptr);
}

void *memalign(size_t alignment, size_t size)
{
    return fails_now() ? NULL : __libc_memalign(alignment, size);
}

void *aligned_alloc(size_t alignment, size_t size)
{
    return fails_now() ? NULL : __libc_memalign(alignment, size);
}

int posix_memalign(void **out, size_t alignment, size_t size)
{
    if (alignment % sizeof(void *) || (alignment & (alignment - 1)) || !alignment) return EINVAL;
    if (fails_now()) return ENOMEM;
    void *p = __libc_memalign(alignment, size);
    if (!p) return ENOMEM;
    *out = p;
    return 0;
}

void *valloc(size_t size)
{
    return fails_now() ? NULL : __libc_memalign((size_t)sysconf(_SC_PAGESIZE), size);
}

void *pvalloc(size_t size)
{
    size_t page = (size_t)sysconf(_SC_PAGESIZE);
    return fails_now() ? NULL : __libc_memalign(page, (size + page - 1) / page * page);
}
