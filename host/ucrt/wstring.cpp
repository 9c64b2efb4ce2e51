// The runtime's wide-string functions on WCHAR text.
#include <wchar.h>

#include <cstdlib>
#include <cstring>

#include "../internal/utf.h"

namespace {

using host::utf::ascii_lower;

}  // namespace

size_t wcslen(const WCHAR *s) {
  const WCHAR *p = s;
  while (*p) ++p;
  return static_cast<size_t>(p - s);
}

// The bound is tested before the unit is read, so s[max] is never touched and s may lack a
// terminator.
size_t wcsnlen(const WCHAR *s, size_t max) {
  size_t n = 0;
  while (n < max && s[n]) ++n;
  return n;
}

WCHAR *wcscpy(WCHAR *dst, const WCHAR *src) {
  WCHAR *d = dst;
  while ((*d++ = *src++)) {
  }
  return dst;
}

WCHAR *wcsncpy(WCHAR *dst, const WCHAR *src, size_t n) {
  size_t i = 0;
  for (; i < n && src[i]; ++i) dst[i] = src[i];
  // The rest of dst is filled with zeros. A src of n or more units leaves no terminator in dst.
  for (; i < n; ++i) dst[i] = 0;
  return dst;
}

WCHAR *wcscat(WCHAR *dst, const WCHAR *src) {
  wcscpy(dst + wcslen(dst), src);
  return dst;
}

int wcscmp(const WCHAR *a, const WCHAR *b) {
  while (*a && *a == *b) ++a, ++b;
  return (*a > *b) - (*a < *b);
}

int wcsncmp(const WCHAR *a, const WCHAR *b, size_t n) {
  for (; n; --n, ++a, ++b) {
    // Equal units that are both zero end the comparison with 0, so nothing past the terminators is
    // read.
    if (*a != *b || !*a) return (*a > *b) - (*a < *b);
  }
  return 0;
}

const WCHAR *wcschr(const WCHAR *s, WCHAR c) {
  for (;; ++s) {
    // Tested before the end of the text, so searching for 0 finds the terminator.
    if (*s == c) return s;
    if (!*s) return nullptr;
  }
}
// The cast selects the const overload; without it this function would call itself forever.
WCHAR *wcschr(WCHAR *s, WCHAR c) { return const_cast<WCHAR *>(wcschr(const_cast<const WCHAR *>(s), c)); }

const WCHAR *wcsrchr(const WCHAR *s, WCHAR c) {
  const WCHAR *last = nullptr;
  for (;; ++s) {
    if (*s == c) last = s;
    if (!*s) return last;
  }
}
WCHAR *wcsrchr(WCHAR *s, WCHAR c) { return const_cast<WCHAR *>(wcsrchr(const_cast<const WCHAR *>(s), c)); }

const WCHAR *wcspbrk(const WCHAR *s, const WCHAR *set) {
  for (; *s; ++s) {
    for (const WCHAR *p = set; *p; ++p)
      if (*p == *s) return s;
  }
  return nullptr;
}
WCHAR *wcspbrk(WCHAR *s, const WCHAR *set) {
  return const_cast<WCHAR *>(wcspbrk(const_cast<const WCHAR *>(s), set));
}

const WCHAR *wcsstr(const WCHAR *s, const WCHAR *needle) {
  size_t n = wcslen(needle);
  // An empty needle matches even an empty s, which the loop below would miss.
  if (!n) return s;
  for (; *s; ++s)
    if (wcsncmp(s, needle, n) == 0) return s;
  return nullptr;
}
WCHAR *wcsstr(WCHAR *s, const WCHAR *needle) {
  return const_cast<WCHAR *>(wcsstr(const_cast<const WCHAR *>(s), needle));
}

// The caller frees the copy; the result is null when malloc fails.
WCHAR *_wcsdup(const WCHAR *s) {
  size_t bytes = (wcslen(s) + 1) * sizeof(WCHAR);
  auto *copy = static_cast<WCHAR *>(malloc(bytes));
  if (copy) memcpy(copy, s, bytes);
  return copy;
}

int _wcsicmp(const WCHAR *a, const WCHAR *b) {
  while (*a && ascii_lower(*a) == ascii_lower(*b)) ++a, ++b;
  // Order follows the lower-case forms: "_" (0x5F) sorts before "A", taken as 0x61, while wcscmp
  // puts it after.
  WCHAR x = ascii_lower(*a), y = ascii_lower(*b);
  return (x > y) - (x < y);
}

int _wcsnicmp(const WCHAR *a, const WCHAR *b, size_t n) {
  for (; n; --n, ++a, ++b) {
    WCHAR x = ascii_lower(*a), y = ascii_lower(*b);
    if (x != y || !x) return (x > y) - (x < y);
  }
  return 0;
}
