// The process heap.
#pragma once

#include "windef.h"

#define HEAP_NO_SERIALIZE 0x00000001u
#define HEAP_GENERATE_EXCEPTIONS 0x00000004u
#define HEAP_ZERO_MEMORY 0x00000008u
#define HEAP_REALLOC_IN_PLACE_ONLY 0x00000010u

// The handle of the process heap, the only heap of this host; never NULL.
HANDLE GetProcessHeap();

// A block of dwBytes bytes (0 is allowed) from hHeap, aligned for any type,
// zero-filled when dwFlags has HEAP_ZERO_MEMORY. The other flags are
// accepted and change nothing; every call is serialised.
// Failure: NULL, and GetLastError reports ERROR_INVALID_HANDLE when hHeap is
// not the process heap, ERROR_NOT_ENOUGH_MEMORY when memory cannot be had.
LPVOID HeapAlloc(HANDLE hHeap, DWORD dwFlags, SIZE_T dwBytes);

// Resizes the block lpMem of hHeap to dwBytes and returns it, possibly moved;
// its contents are kept up to the smaller size. HEAP_ZERO_MEMORY zero-fills
// the bytes beyond the old size; HEAP_REALLOC_IN_PLACE_ONLY forbids a move,
// so that only shrinking, or a size that fits the block, succeeds.
// Failure: NULL, the block unchanged, and GetLastError reports
// ERROR_INVALID_HANDLE for another heap, ERROR_INVALID_PARAMETER for a NULL
// lpMem, ERROR_NOT_ENOUGH_MEMORY when memory cannot be had or the block
// cannot grow in place.
LPVOID HeapReAlloc(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem, SIZE_T dwBytes);

// Releases the block lpMem of hHeap; a NULL lpMem is nothing to release.
// TRUE on success; FALSE when hHeap is not the process heap, and GetLastError
// reports ERROR_INVALID_HANDLE.
BOOL HeapFree(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem);
