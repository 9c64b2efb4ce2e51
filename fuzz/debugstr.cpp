// Rendering of arbitrary UTF-16 text for diagnostics (zelk_dbgstr_wn).
//
// Input: one byte choosing the length argument, then the text as UTF-16LE.
// With a length the text is handed over in a block of exactly that many
// units, without a terminator, so that AddressSanitizer reports any read
// past it. Checked: the result has at most 299 characters, all printable
// ASCII, begins with L", and undoing its escapes gives back the text (up to
// its first U+0000), whole, or cut with "..." only once the room is used.
#include <string.h>

#include <memory>
#include <string>

#include <zelk/debug.h>

#include "support.h"

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Undoes the escapes of a rendering. False when it is not of the form
// L"...", optionally followed by "..." (*cut then set).
bool unescape(std::string_view r, std::u16string *text, bool *cut) {
  if (r.substr(0, 2) != "L\"") return false;
  size_t i = 2;
  for (;;) {
    if (i >= r.size()) return false;
    char c = r[i];
    if (c == '"') break;
    if (c != '\\') {
      text->push_back(static_cast<char16_t>(c));
      ++i;
      continue;
    }
    if (i + 1 >= r.size()) return false;
    char e = r[i + 1];
    switch (e) {
      case 'n': text->push_back(u'\n'); i += 2; continue;
      case 'r': text->push_back(u'\r'); i += 2; continue;
      case 't': text->push_back(u'\t'); i += 2; continue;
      case '"': text->push_back(u'"'); i += 2; continue;
      case '\\': text->push_back(u'\\'); i += 2; continue;
      default: break;
    }
    if (i + 5 > r.size()) return false;
    unsigned v = 0;
    for (size_t k = 1; k <= 4; ++k) {
      int d = hex_digit(r[i + k]);
      if (d < 0) return false;
      v = v << 4 | static_cast<unsigned>(d);
    }
    // A unit with a short escape or a printable one is never written as
    // four digits.
    if ((v >= 32 && v <= 126) || v == '\n' || v == '\r' || v == '\t') return false;
    text->push_back(static_cast<char16_t>(v));
    i += 5;
  }
  std::string_view tail = r.substr(i + 1);
  if (tail.empty()) *cut = false;
  else if (tail == "...") *cut = true;
  else return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  unsigned char mode = data[0];
  std::u16string units = fuzz::utf16le(fuzz::bytes(data + 1, size - 1));

  const char *out;
  std::u16string expected;
  if (mode & 1) {
    // Up to the terminator.
    expected = units.substr(0, units.find(u'\0'));
    std::unique_ptr<char16_t[]> block(new char16_t[expected.size() + 1]);
    memcpy(block.get(), expected.data(), expected.size() * sizeof(char16_t));
    block[expected.size()] = 0;
    out = zelk_dbgstr_wn(block.get(), -1);
  } else {
    // n units, or fewer when a terminator comes first; the mode byte may ask
    // for fewer units than the input holds.
    size_t n = units.size();
    if (mode & 2) n = std::min<size_t>(n, mode >> 2);
    std::unique_ptr<char16_t[]> block(new char16_t[n ? n : 1]);
    memcpy(block.get(), units.data(), n * sizeof(char16_t));
    expected = units.substr(0, n);
    expected = expected.substr(0, expected.find(u'\0'));
    out = zelk_dbgstr_wn(block.get(), static_cast<int>(n));
  }

  FUZZ_CHECK(out != nullptr, "no result for " + fuzz::show(expected));
  std::string r = out;
  FUZZ_CHECK(r.size() <= 299, std::to_string(r.size()) + " characters for " + fuzz::show(expected));
  for (char c : r) FUZZ_CHECK(c >= 32 && c <= 126, "character " + std::to_string(static_cast<unsigned char>(c)) +
                                                        " in " + fuzz::show(r));
  std::u16string back;
  bool cut = false;
  FUZZ_CHECK(unescape(r, &back, &cut), "malformed " + fuzz::show(r));
  if (cut) {
    FUZZ_CHECK(back.size() < expected.size() && expected.compare(0, back.size(), back) == 0,
               fuzz::show(r) + " is no prefix of " + fuzz::show(expected));
    // Cut only when the next unit could not have been written.
    FUZZ_CHECK(r.size() >= 295, "cut early: " + fuzz::show(r));
  } else {
    FUZZ_CHECK(back == expected, fuzz::show(r) + " for " + fuzz::show(expected));
  }
  return 0;
}
