// The console.
#pragma once

#include "windef.h"

#define CTRL_C_EVENT 0u
#define CTRL_BREAK_EVENT 1u

#define ENABLE_PROCESSED_INPUT 0x0001u
#define ENABLE_LINE_INPUT 0x0002u
#define ENABLE_ECHO_INPUT 0x0004u
#define ENABLE_PROCESSED_OUTPUT 0x0001u
#define ENABLE_WRAP_AT_EOL_OUTPUT 0x0002u
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004u

typedef BOOL (*PHANDLER_ROUTINE)(DWORD CtrlType);

// Writes nNumberOfCharsToWrite UTF-16 characters to the terminal behind
// hConsoleOutput, in the locale's character set (as GetOEMCP names it): the
// whole text is converted first and goes out in one write, waited for until
// it is all written. *lpNumberOfCharsWritten (when not NULL) gets the number
// of characters written. Returns TRUE on success; FALSE with
// ERROR_INVALID_HANDLE when the handle is not a terminal (a file, a pipe, no
// handle), ERROR_NOACCESS for a NULL buffer, else the error of the write.
BOOL WriteConsoleW(HANDLE hConsoleOutput, const void *lpBuffer, DWORD nNumberOfCharsToWrite,
                   LPDWORD lpNumberOfCharsWritten, LPVOID lpReserved);
BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE HandlerRoutine, BOOL Add);
// TRUE when hConsoleHandle is a terminal, with *lpMode its mode: for
// standard input (or a read-only terminal) ENABLE_PROCESSED_INPUT,
// ENABLE_LINE_INPUT and ENABLE_ECHO_INPUT as the terminal's signal, canonical
// and echo settings are on; for any other terminal ENABLE_PROCESSED_OUTPUT |
// ENABLE_WRAP_AT_EOL_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING. FALSE with
// ERROR_INVALID_HANDLE for anything that is not a terminal,
// ERROR_INVALID_PARAMETER for a NULL lpMode.
BOOL GetConsoleMode(HANDLE hConsoleHandle, LPDWORD lpMode);
