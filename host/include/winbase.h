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

// Formats a message: the pattern lpSource (FORMAT_MESSAGE_FROM_STRING) or the
// host's English text for the error code dwMessageId
// (FORMAT_MESSAGE_FROM_SYSTEM; every text ends with "\n"; dwLanguageId 0,
// neutral or English). In the pattern %1..%99 take the inserts from
// Arguments, a DWORD_PTR array with FORMAT_MESSAGE_ARGUMENT_ARRAY, else a
// va_list; an insert is a WCHAR string unless a printf format such as
// %1!d! or %1!-8s! follows it (no floating point, no *). A system text takes
// only %1, and an insert beyond the ones given (all of them when Arguments
// is NULL or with FORMAT_MESSAGE_IGNORE_INSERTS) is left as written. %0 ends
// the message, %n is "\n", %r "\r", %t a tab, %% %. %! and %space the
// character. A width in FORMAT_MESSAGE_MAX_WIDTH_MASK turns the pattern's own
// line ends into spaces and, below 0xFF, breaks lines at that width. With
// FORMAT_MESSAGE_ALLOCATE_BUFFER, lpBuffer is a LPWSTR * that receives a
// LocalAlloc buffer of at least nSize WCHARs (free it with LocalFree);
// otherwise the text and its NUL must fit in nSize WCHARs. Returns the
// length without the NUL. 0 on failure: ERROR_MR_MID_NOT_FOUND for a code
// without a text, ERROR_RESOURCE_LANG_NOT_FOUND for another language,
// ERROR_RESOURCE_TYPE_NOT_FOUND for FORMAT_MESSAGE_FROM_HMODULE alone (no
// module has a message table), ERROR_INSUFFICIENT_BUFFER,
// ERROR_NOT_ENOUGH_MEMORY, ERROR_INVALID_FLAGS for unknown flags,
// ERROR_INVALID_PARAMETER for a NULL buffer or source or no source flag. An
// empty result also gives 0, with ERROR_SUCCESS and nothing allocated.
DWORD FormatMessageW(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId,
                     LPWSTR lpBuffer, DWORD nSize, va_list *Arguments);

// Allocates uBytes of fixed memory (LMEM_FIXED, zeroed with LMEM_ZEROINIT);
// the handle is the pointer. NULL on failure, with ERROR_NOT_ENOUGH_MEMORY,
// or ERROR_INVALID_PARAMETER for other flags (movable memory is not offered).
HLOCAL LocalAlloc(UINT uFlags, SIZE_T uBytes);
// Frees memory from LocalAlloc (NULL is allowed). Returns NULL.
HLOCAL LocalFree(HLOCAL hMem);

// TRUE when any WCHAR of the string at lpsz, up to its terminator or to
// ucchMax WCHARs, whichever comes first, cannot be read; FALSE when all can
// (and always for ucchMax 0). The memory is probed by the kernel, so an
// unreadable string is reported and never faults. The last error is left
// unchanged.
BOOL IsBadStringPtrW(LPCWSTR lpsz, UINT_PTR ucchMax);
