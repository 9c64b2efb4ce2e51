// The DOS wildcard matcher of directory searches (host::dos_wildcard_match).
//
// Input: the pattern, a NUL, the name, both UTF-8 read losslessly as the
// host reads file names (without a NUL, the name is the pattern itself).
// libFuzzer's time limit holds the matcher to its bound. Checked:
// - "*" and "*.*" match every name, and every name matches itself;
// - a pattern without '*' or '?' that does not end with '.' matches exactly
//   the names equal to it ignoring case, a character that DOS names cannot
//   hold being the same as its DOS form (U+F000 plus it);
// - changing the letter case of ASCII letters in the pattern or the name
//   changes nothing;
// - has_wildcards is true exactly for a pattern with '*' or '?' or a final '.'.
#include <string>

#include "../host/internal/casefold.h"
#include "../host/internal/text.h"
#include "../host/internal/utf.h"
#include "../host/internal/wildcard.h"
#include "support.h"

namespace {

std::u16string flip_ascii_case(std::u16string s) {
  for (char16_t &c : s) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    else if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return s;
}

// Text as the matcher compares it: a reserved character as its DOS form.
std::u16string dos_form(std::u16string s) {
  for (char16_t &c : s) c = static_cast<char16_t>(host::utf::dos_char_of(c));
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<std::string_view> parts = fuzz::fields(fuzz::bytes(data, size), 2);
  std::u16string pattern = host::utf16_from_posix(parts[0]);
  std::u16string name = parts.size() > 1 ? host::utf16_from_posix(parts[1]) : pattern;
  std::string context = "pattern " + fuzz::show(pattern) + ", name " + fuzz::show(name);

  bool m = host::dos_wildcard_match(pattern, name);
  FUZZ_CHECK(host::dos_wildcard_match(u"*", name), context + ": * does not match");
  FUZZ_CHECK(host::dos_wildcard_match(u"*.*", name), context + ": *.* does not match");
  FUZZ_CHECK(host::dos_wildcard_match(name, name), context + ": the name does not match itself");
  FUZZ_CHECK(host::dos_wildcard_match(pattern, pattern), context + ": the pattern does not match itself");

  bool wild = pattern.find_first_of(u"*?") != std::u16string::npos || (!pattern.empty() && pattern.back() == u'.');
  FUZZ_CHECK(host::has_wildcards(pattern) == wild, context + ": has_wildcards");
  if (!wild)
    FUZZ_CHECK(m == host::equal_ignoring_case(dos_form(pattern), dos_form(name)),
               context + ": literal pattern gave " + std::to_string(m));

  FUZZ_CHECK(host::dos_wildcard_match(flip_ascii_case(pattern), name) == m, context + ": pattern case");
  FUZZ_CHECK(host::dos_wildcard_match(pattern, flip_ascii_case(name)) == m, context + ": name case");
  return 0;
}
