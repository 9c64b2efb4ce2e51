// Host-internal: letter case as the DOS namespace and string comparison ignore it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace host {

// The simple case folding of one code point (the C and S mappings of the
// Unicode case-folding data); a code point without one folds to itself.
char32_t simple_fold(char32_t c);

// True when a and b are equal after simple case folding of every code point.
// Surrogate pairs are folded as the code point they encode; a lone surrogate
// stands for itself.
bool equal_ignoring_case(std::u16string_view a, std::u16string_view b);

// The same for a POSIX name, read in the host's lossless form (a byte that
// is not valid UTF-8 as U+DC00 plus the byte), without converting it.
bool equal_ignoring_case(std::string_view posix_name, std::u16string_view b);

// Orders a and b by their code points (surrogate pairs decoded, a lone
// surrogate as its own value), after simple case folding when fold is true:
// negative, 0 or positive as a comes before, equals or comes after b. A
// string that is a prefix of the other comes first.
int compare_code_points(std::u16string_view a, std::u16string_view b, bool fold);

// The table generated from the Unicode data at build time. Each run maps
// first, first + stride, ... (length code points) to code point + delta.
// Runs are sorted by first and never overlap.
namespace casefold_data {

struct FoldRun {
  uint32_t first;
  uint16_t length;
  uint16_t stride;
  int32_t delta;
};

extern const FoldRun runs[];
extern const size_t run_count;

}  // namespace casefold_data

}  // namespace host
