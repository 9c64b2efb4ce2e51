// Host-internal: the DOS wildcard rules of directory searches.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "utf.h"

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
// - any other character matches itself; a character that DOS names cannot
//   hold (utf.h) matches the same whether written as it stands or in its DOS
//   form, so U+F02A matches a '*' of the name and is no wildcard.
// Time and memory are bounded by the product of the two lengths.
bool dos_wildcard_match(std::u16string_view pattern, std::u16string_view name);

// True when the pattern holds a wildcard ('*' or '?') or ends with '.', so
// that it cannot be looked up as one exact name.
bool has_wildcards(std::u16string_view pattern);

// A pattern taken apart once, to match many names as dos_wildcard_match
// does: a directory search matches every name of its directory against it.
class Matcher {
 public:
  explicit Matcher(std::u16string_view pattern);

  bool matches(std::u16string_view name);

  // A POSIX name, in its DOS form (utf.h): a '*' or '?' that it holds is a
  // character like any other, never a wildcard. A name too short for the
  // pattern's literals, or whose first ASCII bytes differ from the pattern's
  // first literals, is ruled out before it is decoded.
  bool matches_posix(std::string_view name) {
    // Most names of a directory differ from the pattern in their first
    // byte: those are ruled out here, before anything else is done.
    if (first_ascii_ >= 0 && !name.empty()) {
      auto b = static_cast<unsigned char>(name[0]);
      if (b < 0x80 && utf::ascii_lower(b) != first_ascii_) return false;
    }
    return matches_posix_name(name);
  }

  // The pattern's elements, each literal folded once.
  enum class Op { kLiteral, kStar, kStarBeforeDot, kQuestion, kDot };
  struct Token {
    Op op;
    char32_t folded;  // kLiteral
  };

 private:
  bool run();
  bool matches_posix_name(std::string_view name);

  std::vector<Token> tokens_;
  // For a quick test before the full match: the number of literals, each of
  // which takes one character, and the ASCII literals that begin the pattern.
  size_t literals_ = 0;
  std::string leading_ascii_;
  int first_ascii_ = -1;  // the first of them, -1 when the pattern begins otherwise
  std::vector<char> states_, next_;
  std::vector<char32_t> name_;
};

}  // namespace host
