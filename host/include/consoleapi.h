// The console.
#pragma once

#include "windef.h"

#define CTRL_C_EVENT 0u
#define CTRL_BREAK_EVENT 1u

typedef BOOL (*PHANDLER_ROUTINE)(DWORD CtrlType);

BOOL WriteConsoleW(HANDLE hConsoleOutput, const void *lpBuffer, DWORD nNumberOfCharsToWrite,
                   LPDWORD lpNumberOfCharsWritten, LPVOID lpReserved);
BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE HandlerRoutine, BOOL Add);
BOOL GetConsoleMode(HANDLE hConsoleHandle, LPDWORD lpMode);
