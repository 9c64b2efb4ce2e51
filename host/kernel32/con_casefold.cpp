// Letter case: Unicode simple case folding over the generated run table.
#include <algorithm>

#include "../internal/casefold.h"

namespace host {

namespace {

// The next code point of s at *i, advancing *i past it.
char32_t next_code_point(std::u16string_view s, size_t *i) {
  char32_t c = s[(*i)++];
  if (c >= 0xD800 && c <= 0xDBFF && *i < s.size() && s[*i] >= 0xDC00 && s[*i] <= 0xDFFF)
    c = 0x10000 + ((c - 0xD800) << 10) + (s[(*i)++] - 0xDC00);
  return c;
}

}  // namespace

char32_t simple_fold(char32_t c) {
  // Names and options are mostly ASCII: answer those without the search.
  if (c < 0x80) return c >= U'A' && c <= U'Z' ? c + 32 : c;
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

int compare_code_points(std::u16string_view a, std::u16string_view b, bool fold) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    char32_t x = next_code_point(a, &i);
    char32_t y = next_code_point(b, &j);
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

}  // namespace host
