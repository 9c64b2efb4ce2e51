// Letter case: Unicode simple case folding over the generated run table.
#include <algorithm>

#include "../internal/casefold.h"
#include "../internal/utf.h"

namespace host {

// Finds the last run that starts at or before c, then checks that c is one of its members. For a
// run with first 0x100, stride 2, length 3 and delta 1, 0x104 is at offset 4, index 2, and folds
// to 0x105; 0x103 is off the stride and 0x106 is past the end, so both come back unchanged.
char32_t simple_fold(char32_t c) {
  // Names and options are mostly ASCII: answer those without the search.
  if (c < 0x80) return utf::ascii_lower(c);
  using casefold_data::FoldRun;
  const FoldRun *begin = casefold_data::runs;
  const FoldRun *end = begin + casefold_data::run_count;
  const FoldRun *after =
      std::upper_bound(begin, end, c, [](char32_t v, const FoldRun &r) { return v < r.first; });
  if (after == begin) return c;
  const FoldRun &r = after[-1];
  char32_t offset = c - r.first;
  if (offset % r.stride != 0 || offset / r.stride >= r.length) return c;
  return static_cast<char32_t>(static_cast<int32_t>(c) + r.delta);
}

// Orders by code point, not by UTF-16 unit, so a surrogate pair sorts after U+FFFF. A string that
// is a prefix of the other sorts first.
int compare_code_points(std::u16string_view a, std::u16string_view b, bool fold) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    char32_t x = utf::next_utf16(a, &i);
    char32_t y = utf::next_utf16(b, &j);
    if (fold) {
      x = simple_fold(x);
      y = simple_fold(y);
    }
    if (x != y) return x < y ? -1 : 1;
  }
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

bool equal_ignoring_case(std::u16string_view a, std::u16string_view b) {
  return compare_code_points(a, b, true) == 0;
}

bool equal_ignoring_case(std::string_view posix_name, std::u16string_view b) {
  size_t i = 0, j = 0;
  while (i < posix_name.size() && j < b.size())
    if (simple_fold(utf::next_posix(posix_name, &i)) != simple_fold(utf::next_utf16(b, &j))) return false;
  return i == posix_name.size() && j == b.size();
}

}  // namespace host
