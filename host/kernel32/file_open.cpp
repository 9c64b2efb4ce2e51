// Opening files by DOS name, reading them, and the final path of an open file.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>
#include <string>

#include "../internal/dospath.h"
#include "../internal/error.h"
#include "../internal/handle.h"
#include "../internal/sys.h"
#include "../internal/text.h"
#include "../internal/wresult.h"

namespace {

// The specific rights that GENERIC_READ and GENERIC_WRITE stand for.
constexpr DWORD kFileReadData = 0x0001;
constexpr DWORD kFileWriteData = 0x0002;
constexpr DWORD kFileAppendData = 0x0004;

int open_at(const std::string &path, int flags, mode_t mode) {
  return host::sys.openat(AT_FDCWD, path.c_str(), flags, mode);
}

// Why an open that may not wait failed. ENXIO: a FIFO opened for writing
// that nobody reads, a socket, or a device node without its device.
// EWOULDBLOCK: another process holds a lease on the file. Anything else
// keeps the usual mapping.
DWORD error_of_open(int e, const std::string &path) {
  if (e == EWOULDBLOCK) return ERROR_SHARING_VIOLATION;
  struct stat st;
  if (e != ENXIO || ::stat(path.c_str(), &st) != 0) return host::error_for_path(e, path);
  if (S_ISFIFO(st.st_mode)) return ERROR_PIPE_NOT_CONNECTED;
  if (S_ISSOCK(st.st_mode)) return ERROR_NOT_SUPPORTED;
  return ERROR_NOT_READY;
}

// A handle asked only to read an existing file stands on an O_PATH
// descriptor until its first read: opening a FIFO for reading would release
// its waiting writer (who then loses its data to the close), a socket cannot
// be opened for reading at all, and a directory that may be searched but not
// read cannot be opened for reading either; yet a caller that asks the handle
// only for the file's path needs none of that. The right to read is checked
// at once, so that CreateFileW still fails for a file the user may not read.
// A directory needs the right to read or to search it, a socket no right.
DWORD check_read_access(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return host::error_from_errno(errno);
  if (S_ISSOCK(st.st_mode)) return ERROR_SUCCESS;
  std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (faccessat(AT_FDCWD, self.c_str(), R_OK, AT_EACCESS) == 0) return ERROR_SUCCESS;
  if (S_ISDIR(st.st_mode) && faccessat(AT_FDCWD, self.c_str(), X_OK, AT_EACCESS) == 0) return ERROR_SUCCESS;
  return ERROR_ACCESS_DENIED;
}

// The reading descriptor of a handle that still stands on its O_PATH one:
// the same file opened for reading, without waiting, then blocking again.
// ERROR_SUCCESS with file->fd replaced, or the error of the open.
DWORD open_for_reading(host::FileObject *file) {
  int status = fcntl(file->fd, F_GETFL);
  if (status < 0) return host::error_from_errno(errno);
  if (!(status & O_PATH)) return ERROR_SUCCESS;
  std::string self = "/proc/self/fd/" + std::to_string(file->fd);
  int fd = open_at(self, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0);
  if (fd < 0) return error_of_open(errno, file->posix_path);
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    int e = errno;
    close(fd);
    return host::error_from_errno(e);
  }
  close(file->fd);
  file->fd = fd;
  return ERROR_SUCCESS;
}

// Opens path as the disposition says. ERROR_SUCCESS or ERROR_ALREADY_EXISTS
// (CREATE_ALWAYS and OPEN_ALWAYS on an existing file, which succeed) with
// *fd set, or the error.
DWORD open_with_disposition(const std::string &path, int flags, DWORD disposition, mode_t mode,
                            int *fd) {
  switch (disposition) {
    case OPEN_EXISTING: *fd = open_at(path, flags, 0); break;
    case TRUNCATE_EXISTING: *fd = open_at(path, flags | O_TRUNC, 0); break;
    case CREATE_NEW: *fd = open_at(path, flags | O_CREAT | O_EXCL, mode); break;
    case CREATE_ALWAYS:
    case OPEN_ALWAYS: {
      // Whether the file was there decides the last error; trying to create
      // it first and opening it when it exists tells without a race. A file
      // removed between the two attempts sends the loop round again.
      int extra = disposition == CREATE_ALWAYS ? O_TRUNC : 0;
      for (int attempt = 0; attempt < 8; ++attempt) {
        *fd = open_at(path, flags | O_CREAT | O_EXCL, mode);
        if (*fd >= 0) return ERROR_SUCCESS;
        if (errno != EEXIST) break;
        *fd = open_at(path, flags | extra, 0);
        if (*fd >= 0) return ERROR_ALREADY_EXISTS;
        if (errno != ENOENT) break;
      }
      break;
    }
    default: return ERROR_INVALID_PARAMETER;
  }
  return *fd >= 0 ? ERROR_SUCCESS : error_of_open(errno, path);
}

}  // namespace

HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD /*dwShareMode*/,
                   LPSECURITY_ATTRIBUTES /*lpSecurityAttributes*/, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE /*hTemplateFile*/) try {
  if (!lpFileName) return host::fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
  bool read = dwDesiredAccess & (GENERIC_READ | GENERIC_ALL | kFileReadData);
  bool write = dwDesiredAccess & (GENERIC_WRITE | GENERIC_ALL | kFileWriteData | kFileAppendData);
  bool append_only = (dwDesiredAccess & kFileAppendData) &&
                     !(dwDesiredAccess & (GENERIC_WRITE | GENERIC_ALL | kFileWriteData));
  if (dwCreationDisposition == TRUNCATE_EXISTING && !write)
    return host::fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
  std::string posix;
  if (DWORD e = host::posix_path_from_dos(lpFileName, &posix))
    return host::fail(e, INVALID_HANDLE_VALUE);

  // Every descriptor is close-on-exec: none leaks into a started program.
  // No access at all asks for a handle to query the file by, which POSIX
  // gives without the right to read it. The open never waits: a FIFO would
  // wait for its other end, a serial line for its carrier. Once open, the
  // descriptor blocks again, so that reads and writes behave as usual.
  // Reading an existing file waits for the first ReadFile (above).
  int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  bool path_only = !write && dwCreationDisposition == OPEN_EXISTING;
  if (read && write) flags |= O_RDWR;
  else if (write) flags |= O_WRONLY;
  else if (path_only) flags = O_CLOEXEC | O_PATH;
  else flags |= O_RDONLY;
  if (append_only) flags |= O_APPEND;
  mode_t mode = (dwFlagsAndAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;

  int fd = -1;
  DWORD result = open_with_disposition(posix, flags, dwCreationDisposition, mode, &fd);
  if (fd < 0) {
    // A directory asked for writing reports EISDIR, which is access denied.
    return host::fail(result, INVALID_HANDLE_VALUE);
  }
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) &&
      !(dwFlagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS)) {
    close(fd);
    return host::fail(ERROR_ACCESS_DENIED, INVALID_HANDLE_VALUE);
  }
  if (path_only && read) {
    if (DWORD e = check_read_access(fd)) {
      close(fd);
      return host::fail(e, INVALID_HANDLE_VALUE);
    }
  }
  if (!(flags & O_PATH)) {
    int status = fcntl(fd, F_GETFL);
    if (status < 0 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
      int e = errno;
      close(fd);
      return host::fail(host::error_from_errno(e), INVALID_HANDLE_VALUE);
    }
  }
  // The descriptor is closed again when its handle cannot be made.
  auto *file = new (std::nothrow) host::FileObject(fd, true, std::move(posix));
  if (!file) {
    close(fd);
    return host::fail(ERROR_NOT_ENOUGH_MEMORY, INVALID_HANDLE_VALUE);
  }
  HANDLE h;
  try {
    h = host::new_handle(file);
  } catch (const std::bad_alloc &) {
    delete file;
    return host::fail(ERROR_NOT_ENOUGH_MEMORY, INVALID_HANDLE_VALUE);
  }
  SetLastError(result);
  return h;
} catch (const std::bad_alloc &) {
  return host::fail(ERROR_NOT_ENOUGH_MEMORY, INVALID_HANDLE_VALUE);
}

BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
              LPDWORD lpNumberOfBytesRead, LPOVERLAPPED lpOverlapped) {
  auto *file = host::object_of<host::FileObject>(hFile);
  if (!file) return host::fail(ERROR_INVALID_HANDLE, FALSE);
  if (lpOverlapped) return host::fail(ERROR_INVALID_PARAMETER, FALSE);
  if (lpNumberOfBytesRead) *lpNumberOfBytesRead = 0;
  if (nNumberOfBytesToRead == 0) return TRUE;
  if (!lpBuffer) return host::fail(ERROR_NOACCESS, FALSE);
  if (DWORD e = open_for_reading(file)) return host::fail(e, FALSE);
  ssize_t n = host::robust_read(file->fd, lpBuffer, nNumberOfBytesToRead);
  if (n < 0) return host::fail(host::error_from_errno(errno), FALSE);
  if (n == 0) {
    // The end of a pipe whose writers have all gone is a failed read with
    // ERROR_BROKEN_PIPE; the end of a file is a successful read of nothing.
    struct stat st;
    if (fstat(file->fd, &st) == 0 && S_ISFIFO(st.st_mode)) return host::fail(ERROR_BROKEN_PIPE, FALSE);
  }
  if (lpNumberOfBytesRead) *lpNumberOfBytesRead = static_cast<DWORD>(n);
  return TRUE;
}

DWORD GetFinalPathNameByHandleW(HANDLE hFile, LPWSTR lpszFilePath, DWORD cchFilePath,
                                DWORD dwFlags) try {
  auto *file = host::object_of<host::FileObject>(hFile);
  if (!file) return host::fail(ERROR_INVALID_HANDLE, 0u);
  DWORD volume = dwFlags & ~FILE_NAME_OPENED;
  if (volume != VOLUME_NAME_DOS && volume != VOLUME_NAME_NONE)
    return host::fail(ERROR_INVALID_PARAMETER, 0u);
  struct stat st;
  if (fstat(file->fd, &st) != 0) return host::fail(host::error_from_errno(errno), 0u);
  if (st.st_nlink == 0) return host::fail(ERROR_FILE_NOT_FOUND, 0u);  // removed since it was opened
  std::string link = "/proc/self/fd/" + std::to_string(file->fd);
  char real[PATH_MAX];
  ssize_t n = readlink(link.c_str(), real, sizeof real - 1);
  std::string path;
  if (n > 0) {
    path.assign(real, static_cast<size_t>(n));
  } else if (!file->posix_path.empty() && realpath(file->posix_path.c_str(), real)) {
    path = real;
  }
  // A pipe, a socket or a terminal without a name in the file system.
  if (path.empty() || path[0] != '/') return host::fail(ERROR_INVALID_FUNCTION, 0u);
  std::u16string dos;
  if (!host::dos_path_from_posix(path, &dos)) return host::fail(ERROR_PATH_NOT_FOUND, 0u);
  std::u16string result = volume == VOLUME_NAME_NONE ? dos.substr(2) : u"\\\\?\\" + dos;
  return host::copy_wide_result(result, lpszFilePath, cchFilePath);
} catch (const std::bad_alloc &) {
  return host::fail(ERROR_NOT_ENOUGH_MEMORY, 0u);
}
