// Miscellaneous base services: executable kinds, system messages, local memory.
#pragma once

#include <cstdarg>

#include "windef.h"

#define SCS_32BIT_BINARY 0u
#define SCS_DOS_BINARY 1u
#define SCS_WOW_BINARY 2u
#define SCS_PIF_BINARY 3u
#define SCS_POSIX_BINARY 4u
#define SCS_OS216_BINARY 5u
#define SCS_64BIT_BINARY 6u

#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100u
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200u
#define FORMAT_MESSAGE_FROM_STRING 0x00000400u
#define FORMAT_MESSAGE_FROM_HMODULE 0x00000800u
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000u
#define FORMAT_MESSAGE_ARGUMENT_ARRAY 0x00002000u
#define FORMAT_MESSAGE_MAX_WIDTH_MASK 0x000000FFu

#define LMEM_FIXED 0x0000u
#define LMEM_ZEROINIT 0x0040u
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)

BOOL GetBinaryTypeW(LPCWSTR lpApplicationName, LPDWORD lpBinaryType);

DWORD FormatMessageW(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId,
                     LPWSTR lpBuffer, DWORD nSize, va_list *Arguments);

HLOCAL LocalAlloc(UINT uFlags, SIZE_T uBytes);
HLOCAL LocalFree(HLOCAL hMem);

BOOL IsBadStringPtrW(LPCWSTR lpsz, UINT_PTR ucchMax);
