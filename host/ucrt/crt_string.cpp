// The runtime's narrow string functions that the C library lacks.
#include <errno.h>
#include <string.h>

#include <cstdlib>

extern "C" char *_strdup(const char *s) {
  size_t n = strlen(s) + 1;
  auto *copy = static_cast<char *>(malloc(n));
  if (!copy) {
    errno = ENOMEM;
    return nullptr;
  }
  return static_cast<char *>(memcpy(copy, s, n));
}
