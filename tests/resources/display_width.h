// Test helper: the columns a text takes on a terminal, by the C library's
// character widths under a UTF-8 locale (East Asian wide and fullwidth
// characters take two, combining marks none).
#pragma once

#include <clocale>
#include <cwchar>
#include <string_view>

#include "internal/utf.h"

// Whether the UTF-8 character widths are in force; without them every
// character outside ASCII has no width, and a check of widths would pass
// for the wrong reason.
inline bool utf8_widths() {
  static const bool ok = setlocale(LC_CTYPE, "C.UTF-8") != nullptr;
  return ok;
}

// Columns of s; a character without a width (a control character) counts one.
inline int display_width(std::u16string_view s) {
  utf8_widths();
  int w = 0;
  for (size_t i = 0; i < s.size();) {
    int cw = wcwidth(static_cast<wchar_t>(host::utf::next_utf16(s, &i)));
    w += cw < 0 ? 1 : cw;
  }
  return w;
}

// Whether s holds a character that has no width on a terminal.
inline bool has_unprintable(std::u16string_view s) {
  utf8_widths();
  for (size_t i = 0; i < s.size();)
    if (wcwidth(static_cast<wchar_t>(host::utf::next_utf16(s, &i))) < 0) return true;
  return false;
}
