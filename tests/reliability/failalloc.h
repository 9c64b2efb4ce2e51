/* The state that the failing allocator shares with the test through a
 * mapped file (see failalloc.c). */
#pragma once

#define FAILALLOC_FRAMES 32

struct failalloc_state {
    int pid;                       /* the process that counts, claimed by the first */
    int reserved;
    unsigned long long count;      /* allocations made so far */
    unsigned long long failed;     /* the number of the one that failed, 0 for none */
    char backtrace[8192 - 24];     /* where it was asked for, one frame a line */
};

#define FAILALLOC_STATE_SIZE sizeof(struct failalloc_state)
