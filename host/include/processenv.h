// The process environment, current directory and standard handles. A call
// below that finds no memory fails with ERROR_NOT_ENOUGH_MEMORY.
#pragma once

#include "windef.h"

#define STD_INPUT_HANDLE ((DWORD)-10)
#define STD_OUTPUT_HANDLE ((DWORD)-11)
#define STD_ERROR_HANDLE ((DWORD)-12)

// The value of an environment variable of the process. The name is looked
// up exactly first, then ignoring letter case. A PATH in POSIX form (no ';'
// and no '\') is shown in DOS form: each absolute directory as its DOS path
// (\\?\unix\... when no drive holds it), a relative one with '\' as
// separator, an empty one as ".", joined by ';'. Without PATHEXT in the
// environment the value is ".COM;.EXE;.BAT;.CMD;". When the value and its
// terminator fit in nSize WCHARs: the value is copied and the result is its
// length without the terminator; otherwise nothing is written and the result
// is the size needed, terminator included. An empty value gives 0 with the
// last error ERROR_SUCCESS. 0 on failure: ERROR_ENVVAR_NOT_FOUND (absent),
// ERROR_INVALID_PARAMETER (a null or empty name).
DWORD GetEnvironmentVariableW(LPCWSTR lpName, LPWSTR lpBuffer, DWORD nSize);

// Sets an environment variable of the process, or removes it when lpValue is
// null; a variable that exists under another letter case is that variable.
// Started programs inherit the change. FALSE on failure:
// ERROR_INVALID_PARAMETER (a null or empty name, or one with '='),
// ERROR_NOT_ENOUGH_MEMORY.
BOOL SetEnvironmentVariableW(LPCWSTR lpName, LPCWSTR lpValue);

// The current directory in DOS form: the drive path of the POSIX working
// directory, or \\?\unix and its POSIX path (with '\') when no drive holds
// it; a drive's root ends with '\', other directories do not. The result
// follows GetEnvironmentVariableW: the length without the terminator when it
// fits, otherwise the size needed with it. 0 on failure, with the error of
// reading the working directory (ERROR_FILE_NOT_FOUND when it was removed,
// ERROR_ACCESS_DENIED).
DWORD GetCurrentDirectoryW(DWORD nBufferLength, LPWSTR lpBuffer);

HANDLE GetStdHandle(DWORD nStdHandle);
