// Host-internal: the DOS wildcard rules of directory searches.
#pragma once

#include <string_view>

namespace host {

// True when name matches the DOS wildcard pattern, letter case ignored
// (simple case folding of each code point):
// - '?' matches one character other than '.'; at a '.' or at the end of
//   the name it matches nothing, so "a??" matches "a", "ab" and "abc";
// - '*' matches any run of characters; directly before a '.' it cannot take
//   the name's last '.', so "*.txt" is a file ending in ".txt";
// - a '.' that ends the pattern or comes before '?' or '*' matches a '.' or
//   the end of the name, so "name.*" matches "name" too and "*." matches a
//   name without extension; "*.*" therefore matches every name;
// - any other character matches itself.
// Time and memory are bounded by the product of the two lengths.
bool dos_wildcard_match(std::u16string_view pattern, std::u16string_view name);

// True when the pattern holds a wildcard ('*' or '?') or ends with '.', so
// that it cannot be looked up as one exact name.
bool has_wildcards(std::u16string_view pattern);

}  // namespace host
