// The C runtime's narrow string functions, beside the platform's <string.h>.
#pragma once

#include_next <string.h>

#ifdef __cplusplus
extern "C" {
#endif

// A malloc copy of s, to be released with free; NULL (errno ENOMEM) when
// memory cannot be had.
char *_strdup(const char *s);

#ifdef __cplusplus
}
#endif
