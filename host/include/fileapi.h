// Files, paths and directory searches in the DOS namespace. A call below
// that finds no memory fails with ERROR_NOT_ENOUGH_MEMORY.
#pragma once

#include "windef.h"
#include "winnt.h"

#define CREATE_NEW 1u
#define CREATE_ALWAYS 2u
#define OPEN_EXISTING 3u
#define OPEN_ALWAYS 4u
#define TRUNCATE_EXISTING 5u

#define FILE_FLAG_BACKUP_SEMANTICS 0x02000000u
#define FILE_FLAG_OPEN_REPARSE_POINT 0x00200000u

#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu

#define FILE_NAME_NORMALIZED 0x0u
#define FILE_NAME_OPENED 0x8u
#define VOLUME_NAME_DOS 0x0u
#define VOLUME_NAME_GUID 0x1u
#define VOLUME_NAME_NT 0x2u
#define VOLUME_NAME_NONE 0x4u

typedef struct _WIN32_FIND_DATAW {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  WCHAR cFileName[MAX_PATH];
  WCHAR cAlternateFileName[14];
} WIN32_FIND_DATAW, *PWIN32_FIND_DATAW, *LPWIN32_FIND_DATAW;

typedef struct _OVERLAPPED OVERLAPPED, *LPOVERLAPPED;

// File names: a drive path (C:\dir\file; '\' and '/' both separate, letter
// case ignored for existing names), a name relative to the current directory
// or to a drive's current directory (D:name), or \\?\unix followed by a
// POSIX path, taken with its exact letter case.

// Opens or creates a file. GENERIC_READ and GENERIC_WRITE choose the access;
// no access at all gives a handle for queries only. dwCreationDisposition is
// CREATE_NEW, CREATE_ALWAYS, OPEN_EXISTING, OPEN_ALWAYS or TRUNCATE_EXISTING.
// A directory opens only with FILE_FLAG_BACKUP_SEMANTICS, and only for
// reading. FILE_ATTRIBUTE_READONLY on a new file makes it read-only. Share
// modes, security attributes and the template are ignored; the descriptor
// is always close-on-exec. The handle, with the last error ERROR_SUCCESS, or
// ERROR_ALREADY_EXISTS when CREATE_ALWAYS or OPEN_ALWAYS found the file
// there. INVALID_HANDLE_VALUE on failure: ERROR_FILE_NOT_FOUND,
// ERROR_PATH_NOT_FOUND (a directory on the way, or the drive, is missing),
// ERROR_FILE_EXISTS (CREATE_NEW), ERROR_ACCESS_DENIED (permissions, or a
// directory), ERROR_INVALID_PARAMETER (a bad disposition, or
// TRUNCATE_EXISTING without write access), ERROR_BAD_NETPATH (a UNC name).
// Opening has no side effect: an existing file asked for reading alone is
// opened only for its name until the first ReadFile, so that a FIFO's
// waiting writer stays waiting, and a socket or a directory that may be
// searched but not read opens for its path like any file (the right to read
// a file, or to read or search a directory, is still checked at once). The
// open never waits: a FIFO for writing without a reader fails with
// ERROR_PIPE_NOT_CONNECTED, a socket for writing with ERROR_NOT_SUPPORTED, a
// device node without its device with ERROR_NOT_READY, a file that another
// process holds a lease on with ERROR_SHARING_VIOLATION. Reads and writes on
// the handle then wait as they do on any handle.
HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);

// The attributes of a file or directory, symbolic links followed:
// FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_READONLY when the user may not
// write it, FILE_ATTRIBUTE_NORMAL when neither holds. INVALID_FILE_ATTRIBUTES
// on failure, with ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND (a directory on
// the way is missing or is a file; an unmapped drive), ERROR_ACCESS_DENIED,
// ERROR_INVALID_NAME (an empty name).
DWORD GetFileAttributesW(LPCWSTR lpFileName);

// The full DOS path of a name, by the DOS rules and without looking at the
// disk: relative to the current directory, "D:name" relative to drive D's
// current directory (its root unless D is the current drive), "\name" on
// the current drive, "." and ".." removed (".." at a root stays there), '/'
// written as '\', the drive letter in upper case, a trailing separator
// kept. \\?\unix names keep their prefix and are normalised the same way;
// other \\?\ and \\.\ names are returned as they stand. When the path
// and its terminator fit in nBufferLength WCHARs: the path is copied, the
// result is its length without the terminator, and *lpFilePart (when not
// null) points at its last component, or is null when the path ends with
// '\'. Otherwise nothing is written and the result is the size needed,
// terminator included. 0 on failure: ERROR_INVALID_NAME (an empty name),
// ERROR_INVALID_PARAMETER (a null name), or the error of reading the current
// directory.
DWORD GetFullPathNameW(LPCWSTR lpFileName, DWORD nBufferLength, LPWSTR lpBuffer,
                       LPWSTR *lpFilePart);

// Starts a directory search. The last component of lpFileName is the
// pattern ('*' and '?', letter case ignored, "name.*" also matching "name"
// without extension, "*.*" matching all); the rest names the directory.
// Fills *lpFindFileData (cFileName, dwFileAttributes as GetFileAttributesW
// gives them, the size, the times) with the first match, in the order of
// the directory. "." and ".." are reported except in a drive's root. The
// search handle, for FindNextFileW and FindClose, or INVALID_HANDLE_VALUE
// with ERROR_FILE_NOT_FOUND (nothing matches), ERROR_PATH_NOT_FOUND (the
// directory is missing), ERROR_ACCESS_DENIED, ERROR_INVALID_PARAMETER.
HANDLE FindFirstFileW(LPCWSTR lpFileName, LPWIN32_FIND_DATAW lpFindFileData);

// The next match of a search. FALSE with ERROR_NO_MORE_FILES after the last
// one, ERROR_INVALID_HANDLE for a handle that is not a search.
BOOL FindNextFileW(HANDLE hFindFile, LPWIN32_FIND_DATAW lpFindFileData);

// Ends a search and releases its directory. FALSE with ERROR_INVALID_HANDLE
// for a handle that is not a search.
BOOL FindClose(HANDLE hFindFile);

// The final path of an open file: its real path (symbolic links resolved),
// on the drive whose directory is the longest prefix of it (between drives
// of the same directory, the first letter), as \\?\C:\dir\file; with
// VOLUME_NAME_NONE without the \\?\ and the drive (\dir\file). The
// result follows GetFullPathNameW: the length without the terminator when the
// path fits in cchFilePath WCHARs with its terminator, otherwise the size
// needed with it, nothing being written. 0 on failure: ERROR_PATH_NOT_FOUND
// (no drive holds the file), ERROR_FILE_NOT_FOUND (removed since it was
// opened), ERROR_INVALID_HANDLE, ERROR_INVALID_FUNCTION (a pipe or terminal
// with no path), ERROR_INVALID_PARAMETER (VOLUME_NAME_GUID, VOLUME_NAME_NT).
DWORD GetFinalPathNameByHandleW(HANDLE hFile, LPWSTR lpszFilePath, DWORD cchFilePath,
                                DWORD dwFlags);

BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
               LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped);

// Reads up to nNumberOfBytesToRead bytes from a file, pipe or terminal
// handle; *lpNumberOfBytesRead gets the count, 0 at the end of a file.
// FALSE on failure: ERROR_BROKEN_PIPE at the end of a pipe whose writers
// have gone, ERROR_INVALID_HANDLE, ERROR_INVALID_PARAMETER (overlapped
// reads are not supported), or the error of the read. The first read of a
// handle that CreateFileW opened for reading alone opens the file (without
// waiting): a socket fails there with ERROR_NOT_SUPPORTED, a device node
// without its device with ERROR_NOT_READY.
BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
              LPDWORD lpNumberOfBytesRead, LPOVERLAPPED lpOverlapped);
