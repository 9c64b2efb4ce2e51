// The process environment, current directory and standard handles.
#pragma once

#include "windef.h"

#define STD_INPUT_HANDLE ((DWORD)-10)
#define STD_OUTPUT_HANDLE ((DWORD)-11)
#define STD_ERROR_HANDLE ((DWORD)-12)

DWORD GetEnvironmentVariableW(LPCWSTR lpName, LPWSTR lpBuffer, DWORD nSize);
BOOL SetEnvironmentVariableW(LPCWSTR lpName, LPCWSTR lpValue);
DWORD GetCurrentDirectoryW(DWORD nBufferLength, LPWSTR lpBuffer);
HANDLE GetStdHandle(DWORD nStdHandle);
