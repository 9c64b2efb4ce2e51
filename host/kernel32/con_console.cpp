// The standard handles, console output and WriteFile.
//
// This host has no console windows: a console is a terminal, and console
// output is the text in the locale's character set, written in one piece.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <mutex>
#include <new>

#include <windows.h>

#include "../internal/codepage.h"
#include "../internal/error.h"
#include "../internal/handle.h"
#include "../internal/sys.h"

namespace {

std::mutex std_lock;
HANDLE std_handles[3];

// Writes all of count bytes unless an error stops it; the bytes written, and
// the errno of the failure in *err (0 when all went out). A descriptor in
// non-blocking mode is waited for, as a synchronous handle would be.
size_t write_bytes(int fd, const void *buf, size_t count, int *err) {
  auto *p = static_cast<const char *>(buf);
  size_t done = 0;
  *err = 0;
  while (done < count) {
    ssize_t n = host::robust_write(fd, p + done, count - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      int write_errno = errno;
      pollfd pfd = {fd, POLLOUT, 0};
      if (host::robust_poll(&pfd, 1, -1) >= 0) continue;
      errno = write_errno;
    }
    // write returns 0 for a non-empty buffer only on a device that takes no
    // more: an I/O failure as far as the caller can tell.
    *err = n < 0 ? errno : EIO;
    break;
  }
  return done;
}

host::FileObject *terminal_of(HANDLE h) {
  auto *file = host::object_of<host::FileObject>(h);
  return file && isatty(file->fd) ? file : nullptr;
}

}  // namespace

// The handle for standard input, output or error (STD_INPUT_HANDLE,
// STD_OUTPUT_HANDLE, STD_ERROR_HANDLE): descriptor 0, 1 or 2, which the
// handle does not own. The same handle is returned on every call while it is
// live (after CloseHandle a new one is made). Returns NULL, without setting
// the last error, when the descriptor is not open: the process has no such
// standard handle. Any other argument gives INVALID_HANDLE_VALUE with
// ERROR_INVALID_HANDLE; no memory for the handle, INVALID_HANDLE_VALUE with
// ERROR_NOT_ENOUGH_MEMORY.
HANDLE GetStdHandle(DWORD nStdHandle) {
  int fd;
  switch (nStdHandle) {
    case STD_INPUT_HANDLE: fd = 0; break;
    case STD_OUTPUT_HANDLE: fd = 1; break;
    case STD_ERROR_HANDLE: fd = 2; break;
    default: return host::fail(ERROR_INVALID_HANDLE, INVALID_HANDLE_VALUE);
  }
  if (fcntl(fd, F_GETFD) < 0) return nullptr;
  std::lock_guard<std::mutex> hold(std_lock);
  HANDLE &h = std_handles[fd];
  auto *file = h ? host::object_of<host::FileObject>(h) : nullptr;
  if (!file || file->fd != fd || file->owns_fd) {
    auto *obj = new (std::nothrow) host::FileObject(fd, false);
    if (!obj) return host::fail(ERROR_NOT_ENOUGH_MEMORY, INVALID_HANDLE_VALUE);
    try {
      h = host::new_handle(obj);
    } catch (const std::bad_alloc &) {
      delete obj;
      return host::fail(ERROR_NOT_ENOUGH_MEMORY, INVALID_HANDLE_VALUE);
    }
  }
  return h;
}

BOOL WriteConsoleW(HANDLE hConsoleOutput, const void *lpBuffer, DWORD nNumberOfCharsToWrite,
                   LPDWORD lpNumberOfCharsWritten, LPVOID /*lpReserved*/) {
  if (lpNumberOfCharsWritten) *lpNumberOfCharsWritten = 0;
  host::FileObject *tty = terminal_of(hConsoleOutput);
  if (!tty) return host::fail(ERROR_INVALID_HANDLE, FALSE);
  if (nNumberOfCharsToWrite == 0) return TRUE;
  if (!lpBuffer) return host::fail(ERROR_NOACCESS, FALSE);
  std::u16string_view text(static_cast<const WCHAR *>(lpBuffer), nNumberOfCharsToWrite);
  UINT cp = host::locale_code_page();
  std::string bytes;
  bool used_default;
  try {
    // The whole text first, so that it goes out in one write.
    DWORD err = host::encode(cp, text, nullptr, &bytes, &used_default);
    if (err != ERROR_SUCCESS) return host::fail(err, FALSE);
  } catch (const std::bad_alloc &) {
    return host::fail(ERROR_NOT_ENOUGH_MEMORY, FALSE);
  }
  int err;
  size_t done = write_bytes(tty->fd, bytes.data(), bytes.size(), &err);
  if (err == 0) {
    if (lpNumberOfCharsWritten) *lpNumberOfCharsWritten = nNumberOfCharsToWrite;
    return TRUE;
  }
  if (lpNumberOfCharsWritten && done > 0) {
    // The longest beginning of the text whose bytes all went out.
    size_t lo = 0, hi = text.size();
    while (lo < hi) {
      size_t mid = lo + (hi - lo + 1) / 2;
      std::string prefix;
      try {
        host::encode(cp, text.substr(0, mid), nullptr, &prefix, &used_default);
      } catch (const std::bad_alloc &) {
        break;
      }
      if (prefix.size() <= done) lo = mid;
      else hi = mid - 1;
    }
    *lpNumberOfCharsWritten = static_cast<DWORD>(lo);
  }
  return host::fail(host::error_from_errno(err), FALSE);
}

BOOL GetConsoleMode(HANDLE hConsoleHandle, LPDWORD lpMode) {
  host::FileObject *tty = terminal_of(hConsoleHandle);
  if (!tty) return host::fail(ERROR_INVALID_HANDLE, FALSE);
  if (!lpMode) return host::fail(ERROR_INVALID_PARAMETER, FALSE);
  int access = fcntl(tty->fd, F_GETFL);
  if (access < 0) return host::fail(host::error_from_errno(errno), FALSE);
  access &= O_ACCMODE;
  bool input = access == O_RDONLY || (access == O_RDWR && tty->fd == 0);
  if (!input) {
    // A terminal acts on control characters, wraps at the margin and
    // interprets escape sequences.
    *lpMode = ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT |
              ENABLE_VIRTUAL_TERMINAL_PROCESSING;
    return TRUE;
  }
  termios t;
  if (tcgetattr(tty->fd, &t) != 0) return host::fail(host::error_from_errno(errno), FALSE);
  DWORD mode = 0;
  if (t.c_lflag & ISIG) mode |= ENABLE_PROCESSED_INPUT;
  if (t.c_lflag & ICANON) mode |= ENABLE_LINE_INPUT;
  if (t.c_lflag & ECHO) mode |= ENABLE_ECHO_INPUT;
  *lpMode = mode;
  return TRUE;
}

// Writes nNumberOfBytesToWrite bytes to the file, pipe or terminal behind
// hFile, waiting until all are written or an error stops the write;
// *lpNumberOfBytesWritten (when not NULL) gets the count written, also after
// a failure. A write to a pipe whose reader is gone fails with ERROR_NO_DATA
// and does not end the process (the start-up code ignores SIGPIPE). Returns
// TRUE when all bytes were written; FALSE otherwise, with
// ERROR_INVALID_HANDLE for a handle that is not a file, ERROR_NOACCESS for a
// NULL buffer, ERROR_INVALID_PARAMETER for an overlapped write (not
// supported), else the error of the failed write (ERROR_DISK_FULL, ...).
BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
               LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped) {
  if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = 0;
  auto *file = host::object_of<host::FileObject>(hFile);
  if (!file) return host::fail(ERROR_INVALID_HANDLE, FALSE);
  if (lpOverlapped) return host::fail(ERROR_INVALID_PARAMETER, FALSE);
  if (nNumberOfBytesToWrite == 0) return TRUE;
  if (!lpBuffer) return host::fail(ERROR_NOACCESS, FALSE);
  int err;
  size_t done = write_bytes(file->fd, lpBuffer, nNumberOfBytesToWrite, &err);
  if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = static_cast<DWORD>(done);
  if (err != 0) return host::fail(host::error_from_errno(err), FALSE);
  return TRUE;
}
