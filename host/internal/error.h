// Host-internal: errors are values inside the host; only the exported
// function sets the last error.
#pragma once

#include <string>

#include <windows.h>

namespace host {

// The one table from errno values to system error codes.
DWORD error_from_errno(int e);

// error_from_errno for a failure on a path: ENOENT is ERROR_PATH_NOT_FOUND
// when a directory on the way to the path is missing, else ERROR_FILE_NOT_FOUND.
DWORD error_for_path(int e, const std::string &posix_path);

// Sets the last error and returns result, so that "fail and return" is one
// statement: return host::fail(ERROR_INVALID_PARAMETER, FALSE);
template <class T>
T fail(DWORD code, T result) {
  SetLastError(code);
  return result;
}

}  // namespace host
