// Probing memory without touching it.
//
// The kernel copies the string page by page into a local buffer: a page that
// cannot be read makes the copy fail with EFAULT instead of raising SIGSEGV,
// and the terminator is looked for in the copy, so the caller's memory is
// never read directly. process_vm_readv on the own process needs no
// privilege; where a sandbox forbids it, a pipe serves the same purpose.
#include <errno.h>
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include <windows.h>

#include "../internal/sys.h"

namespace {

constexpr size_t probe_page = 4096;  // never more than one page per copy

enum class Copy { done, fault, unsupported };

Copy copy_by_vm_read(void *dst, const void *src, size_t n) {
  iovec local{dst, n};
  iovec remote{const_cast<void *>(src), n};
  ssize_t got = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
  if (got == static_cast<ssize_t>(n)) return Copy::done;
  if (got < 0 && (errno == ENOSYS || errno == EPERM)) return Copy::unsupported;
  return Copy::fault;
}

// A write of at most one page into an empty pipe is all or nothing.
Copy copy_by_pipe(void *dst, const void *src, size_t n) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return Copy::fault;
  Copy result = Copy::fault;
  if (host::robust_write(fds[1], src, n) == static_cast<ssize_t>(n) &&
      host::robust_read(fds[0], dst, n) == static_cast<ssize_t>(n))
    result = Copy::done;
  close(fds[0]);
  close(fds[1]);
  return result;
}

bool copy_readable(void *dst, const void *src, size_t n) {
  static std::atomic<bool> vm_read_works{true};  // only ever goes from true to false
  if (vm_read_works.load(std::memory_order_relaxed)) {
    Copy c = copy_by_vm_read(dst, src, n);
    if (c != Copy::unsupported) return c == Copy::done;
    vm_read_works.store(false, std::memory_order_relaxed);
  }
  return copy_by_pipe(dst, src, n) == Copy::done;
}

}  // namespace

BOOL IsBadStringPtrW(LPCWSTR lpsz, UINT_PTR ucchMax) {
  int saved_errno = errno;
  const char *p = reinterpret_cast<const char *>(lpsz);
  UINT_PTR left = ucchMax;  // WCHARs still to check
  unsigned char buf[probe_page + 1];
  size_t have = 0;  // bytes in buf not yet checked: a WCHAR cut by a page boundary
  BOOL bad = FALSE;
  while (left > 0) {
    size_t want = probe_page - reinterpret_cast<uintptr_t>(p) % probe_page;
    // Never more than the WCHARs that remain to be checked.
    if (left < (probe_page + 1) / 2 && left * 2 - have < want) want = left * 2 - have;
    if (!copy_readable(buf + have, p, want)) {
      bad = TRUE;
      break;
    }
    p += want;
    have += want;
    size_t i = 0;
    for (; i + 1 < have; i += 2) {
      char16_t c;
      memcpy(&c, buf + i, sizeof c);
      if (c == 0 || --left == 0) {
        left = 0;
        break;
      }
    }
    if (left == 0) break;
    have -= i;
    if (have) buf[0] = buf[i];
  }
  errno = saved_errno;
  return bad;
}
