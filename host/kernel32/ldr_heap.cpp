// The process heap, on the C library's allocator.
//
// Each block carries its requested size in a header in front of it, so that
// HeapReAlloc knows which bytes HEAP_ZERO_MEMORY has to clear when a block
// grows, and whether a block fits in place.
#include <cstdlib>
#include <cstring>

#include "../internal/error.h"
#include "../internal/sys.h"

namespace {

// The heap handle; only its address matters.
const char process_heap_tag = 0;

struct alignas(alignof(std::max_align_t)) BlockHeader {
  SIZE_T size;      // as requested
  SIZE_T capacity;  // as allocated
};

BlockHeader *header_of(LPVOID mem) { return static_cast<BlockHeader *>(mem) - 1; }

bool is_process_heap(HANDLE heap) { return heap == &process_heap_tag; }

}  // namespace

HANDLE GetProcessHeap() { return const_cast<char *>(&process_heap_tag); }

LPVOID HeapAlloc(HANDLE hHeap, DWORD dwFlags, SIZE_T dwBytes) {
  if (!is_process_heap(hHeap)) return host::fail(ERROR_INVALID_HANDLE, LPVOID(nullptr));
  if (dwBytes > SIZE_MAX - sizeof(BlockHeader)) return host::fail(ERROR_NOT_ENOUGH_MEMORY, LPVOID(nullptr));
  auto *block = static_cast<BlockHeader *>(host::sys.malloc(sizeof(BlockHeader) + dwBytes));
  if (!block) return host::fail(ERROR_NOT_ENOUGH_MEMORY, LPVOID(nullptr));
  block->size = block->capacity = dwBytes;
  if (dwFlags & HEAP_ZERO_MEMORY) memset(block + 1, 0, dwBytes);
  return block + 1;
}

LPVOID HeapReAlloc(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem, SIZE_T dwBytes) {
  if (!is_process_heap(hHeap)) return host::fail(ERROR_INVALID_HANDLE, LPVOID(nullptr));
  if (!lpMem) return host::fail(ERROR_INVALID_PARAMETER, LPVOID(nullptr));
  BlockHeader *block = header_of(lpMem);
  SIZE_T old_size = block->size;
  if (dwFlags & HEAP_REALLOC_IN_PLACE_ONLY) {
    if (dwBytes > block->capacity) return host::fail(ERROR_NOT_ENOUGH_MEMORY, LPVOID(nullptr));
    if ((dwFlags & HEAP_ZERO_MEMORY) && dwBytes > old_size)
      memset(static_cast<char *>(lpMem) + old_size, 0, dwBytes - old_size);
    block->size = dwBytes;
    return lpMem;
  }
  if (dwBytes > SIZE_MAX - sizeof(BlockHeader)) return host::fail(ERROR_NOT_ENOUGH_MEMORY, LPVOID(nullptr));
  auto *moved = static_cast<BlockHeader *>(realloc(block, sizeof(BlockHeader) + dwBytes));
  if (!moved) return host::fail(ERROR_NOT_ENOUGH_MEMORY, LPVOID(nullptr));
  moved->size = moved->capacity = dwBytes;
  if ((dwFlags & HEAP_ZERO_MEMORY) && dwBytes > old_size)
    memset(reinterpret_cast<char *>(moved + 1) + old_size, 0, dwBytes - old_size);
  return moved + 1;
}

BOOL HeapFree(HANDLE hHeap, DWORD, LPVOID lpMem) {
  if (!is_process_heap(hHeap)) return host::fail(ERROR_INVALID_HANDLE, FALSE);
  if (lpMem) free(header_of(lpMem));
  return TRUE;
}
