// The C runtime's wide-string functions for WCHAR (UTF-16) text.
// The platform's own <wchar.h> comes first; these overloads take char16_t.
#pragma once

#include_next <wchar.h>

#ifdef __cplusplus
#include <cstdarg>
#include <cstddef>

#include "windef.h"

size_t wcslen(const WCHAR *s);
size_t wcsnlen(const WCHAR *s, size_t max);
WCHAR *wcscpy(WCHAR *dst, const WCHAR *src);
WCHAR *wcsncpy(WCHAR *dst, const WCHAR *src, size_t n);
WCHAR *wcscat(WCHAR *dst, const WCHAR *src);
int wcscmp(const WCHAR *a, const WCHAR *b);
int wcsncmp(const WCHAR *a, const WCHAR *b, size_t n);
const WCHAR *wcschr(const WCHAR *s, WCHAR c);
WCHAR *wcschr(WCHAR *s, WCHAR c);
const WCHAR *wcsrchr(const WCHAR *s, WCHAR c);
WCHAR *wcsrchr(WCHAR *s, WCHAR c);
const WCHAR *wcspbrk(const WCHAR *s, const WCHAR *set);
WCHAR *wcspbrk(WCHAR *s, const WCHAR *set);
const WCHAR *wcsstr(const WCHAR *s, const WCHAR *needle);
WCHAR *wcsstr(WCHAR *s, const WCHAR *needle);
// A malloc copy of s; NULL when memory cannot be had.
WCHAR *_wcsdup(const WCHAR *s);
// Compares ignoring ASCII letter case.
int _wcsicmp(const WCHAR *a, const WCHAR *b);
int _wcsnicmp(const WCHAR *a, const WCHAR *b, size_t n);

// Formatted output into at most count WCHARs, the terminator included.
// The conversions, flags and sizes are those of __stdio_common_vsprintf
// (<stdio.h>), read by the same parser; in a wide format %s and %c take
// WCHAR text and %S and %C narrow text, which is read as the host reads
// POSIX bytes (UTF-8, other bytes as U+DC00 plus the byte). Widths count
// WCHARs. The result is the number of WCHARs written without the
// terminator, or -1 when the output did not fit, when format is NULL or
// buffer is NULL or count 0 (errno EINVAL), or when converting an argument
// found no memory (ENOMEM); the buffer is terminated whenever count is not
// 0.
int swprintf(WCHAR *buffer, size_t count, const WCHAR *format, ...);
int vswprintf(WCHAR *buffer, size_t count, const WCHAR *format, va_list args);
#endif
