// ntdll's bounded formatter: the runtime's one formatter, with the
// platform's overflow behaviour: no terminator and -1 when the text does not
// fit.
#include <stdio.h>

extern "C" int _vsnprintf(char *buffer, size_t count, const char *format, va_list args) {
  return __stdio_common_vsprintf(_CRT_INTERNAL_PRINTF_LEGACY_VSPRINTF_NULL_TERMINATION, buffer, count,
                                 format, nullptr, args);
}
