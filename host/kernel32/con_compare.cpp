// CompareStringW: ordering by code point, letter case ignored on request.
#include <windows.h>

#include "../internal/casefold.h"
#include "../internal/error.h"

namespace {

constexpr DWORD known_flags = NORM_IGNORECASE | LINGUISTIC_IGNORECASE;

// A negative count means the string runs to its terminator.
std::u16string_view counted(PCWSTR s, int count) {
  return count < 0 ? std::u16string_view(s) : std::u16string_view(s, static_cast<size_t>(count));
}

}  // namespace

int CompareStringW(LCID /*Locale*/, DWORD dwCmpFlags, PCWSTR lpString1, int cchCount1,
                   PCWSTR lpString2, int cchCount2) {
  if (!lpString1 || !lpString2) return host::fail(ERROR_INVALID_PARAMETER, 0);
  if (dwCmpFlags & ~known_flags) return host::fail(ERROR_INVALID_FLAGS, 0);
  bool fold = (dwCmpFlags & known_flags) != 0;
  int order = host::compare_code_points(counted(lpString1, cchCount1),
                                        counted(lpString2, cchCount2), fold);
  return order < 0 ? CSTR_LESS_THAN : order > 0 ? CSTR_GREATER_THAN : CSTR_EQUAL;
}
