// The last-error value and the errno table.
#include <errno.h>
#include <sys/stat.h>

#include "../internal/error.h"

namespace {
// Each thread has its own last-error value, set and read through the two Windows calls. Errors of
// POSIX calls become Windows codes in two ways: a plain lookup by errno, and a lookup for a path
// that first finds out whether a missing file or a missing directory caused ENOENT. Both return
// the code and leave the last-error value as it was, so storing it is up to the caller.
thread_local DWORD last_error = 0;
}

DWORD GetLastError() { return last_error; }

void SetLastError(DWORD code) { last_error = code; }

namespace host {

DWORD error_from_errno(int e) {
  switch (e) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS: return e == EROFS ? ERROR_WRITE_PROTECT : ERROR_ACCESS_DENIED;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case ENOEXEC: return ERROR_BAD_EXE_FORMAT;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EBADF: return ERROR_INVALID_HANDLE;
    case EEXIST: return ERROR_FILE_EXISTS;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ELOOP: return ERROR_CANT_RESOLVE_FILENAME;
    case ENOSPC: return ERROR_DISK_FULL;
    case EPIPE: return ERROR_NO_DATA;
    // A program file open for writing, or another busy object: not a
    // sharing violation (32), which is also the shell's SE_ERR_DLLNOTFOUND.
    case EBUSY:
    case ETXTBSY: return ERROR_BUSY;
    case E2BIG: return ERROR_BAD_ENVIRONMENT;
    case EFAULT: return ERROR_NOACCESS;
    case ENOSYS:
    case EOPNOTSUPP: return ERROR_NOT_SUPPORTED;
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EAGAIN: return ERROR_NOT_ENOUGH_MEMORY;
    case EIO: return ERROR_IO_DEVICE;
    case EXDEV: return ERROR_NOT_SUPPORTED;
    case EMLINK: return ERROR_TOO_MANY_LINKS;
    // Codes 26 to 32 are the shell's SE_ERR_* codes too (ERROR_GEN_FAILURE is
    // SE_ERR_NOASSOC): an error the table does not know is the host's own.
    default: return ERROR_INTERNAL_ERROR;
  }
}

DWORD error_for_path(int e, const std::string &posix_path) {
  if (e != ENOENT) return error_from_errno(e);
  auto slash = posix_path.find_last_of('/');
  if (slash == std::string::npos) return ERROR_FILE_NOT_FOUND;
  // For "/a/b" the parent is "/a"; for "/b" the slash is at index 0, where substr would give an
  // empty path, so "/" is used.
  std::string parent = slash == 0 ? "/" : posix_path.substr(0, slash);
  struct stat st;
  if (stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return ERROR_PATH_NOT_FOUND;
  return ERROR_FILE_NOT_FOUND;
}

}  // namespace host
