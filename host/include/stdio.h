// The C runtime's narrow formatted output, beside the platform's <stdio.h>.
#pragma once

#include_next <stdio.h>

#include <stdarg.h>
#include <stddef.h>

// Option bits of __stdio_common_vsprintf.
// On overflow: no terminator, and -1 (the behaviour of _vsnprintf).
#define _CRT_INTERNAL_PRINTF_LEGACY_VSPRINTF_NULL_TERMINATION 0x0001ULL
// C99 snprintf: cut, always terminate, return the full length.
#define _CRT_INTERNAL_PRINTF_STANDARD_SNPRINTF_BEHAVIOR 0x0002ULL
// %s and %c in wide functions take wide text. The narrow functions, the only
// ones here, read %s as narrow and %S as wide either way.
#define _CRT_INTERNAL_PRINTF_LEGACY_WIDE_SPECIFIERS 0x0004ULL

typedef struct __crt_locale_pointers *_locale_t;

#ifdef __cplusplus
extern "C" {
#endif

// The runtime's narrow formatter. Writes the text that format and args give
// into buffer, at most count bytes, terminated and cut as options say (the
// _CRT_INTERNAL_PRINTF_ bits above; with none of the two overflow bits, an
// overflow gives -1 and a terminator at buffer[count - 1]). A NULL buffer
// with count 0 only measures. The result is the length of the whole text
// without the terminator, or -1 on overflow (without STANDARD_SNPRINTF) or
// when format is NULL or buffer is NULL with count > 0 (errno EINVAL), or
// -1 with errno ENOMEM when converting an argument found no memory, or -1
// with errno EOVERFLOW when the text is longer than INT_MAX (a width or
// precision beyond INT_MAX is held at INT_MAX).
//
// Conversions: the C ones (d i u o x X c s p f F e E g G a A %), with the
// flags "-+ #0", * for width and precision, and the sizes hh h l ll L j z t,
// I (pointer-sized), I32, I64. Wide arguments are WCHAR text and appear as
// UTF-8: %S, %ls, %ws (a WCHAR string; precision counts WCHARs), %C, %lc, %wc
// (one WCHAR); %hs and %hc are narrow. %p is 16 uppercase hexadecimal digits.
// A NULL string prints as "(null)". %n and unknown conversions are printed as
// written, consuming no argument. The locale is not used.
int __stdio_common_vsprintf(unsigned long long options, char *buffer, size_t count,
                            const char *format, _locale_t locale, va_list args);

// The platform's bounded formatter (exported by ntdll): writes at most count
// bytes. When the text is shorter than count it is terminated and its length
// returned; when it is exactly count bytes long, they are written without a
// terminator and count is returned; when it is longer, count bytes are written
// without a terminator and the result is -1. Same conversions as above.
int _vsnprintf(char *buffer, size_t count, const char *format, va_list args);

#ifdef __cplusplus
}
#endif
