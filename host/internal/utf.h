// Host-internal: the one place for UTF-8 and UTF-16 code units, surrogate
// pairs and ASCII letter case. Header-only, so that every module of the
// host can use it without a link dependency.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace host::utf {

constexpr bool is_high_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
constexpr bool is_low_surrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }
constexpr bool is_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// The code point of UTF-16 text at *i, advancing *i past it: a surrogate
// pair gives the code point it encodes, a lone surrogate itself.
constexpr char32_t next_utf16(std::u16string_view s, size_t *i) {
  char32_t c = s[(*i)++];
  if (is_high_surrogate(c) && *i < s.size() && is_low_surrogate(s[*i]))
    c = 0x10000 + ((c - 0xD800) << 10) + (s[(*i)++] - 0xDC00);
  return c;
}

// The length of the valid UTF-8 sequence at s[i], with *out its code point,
// or 0 when the byte there does not begin one (overlong forms, surrogates
// and values above U+10FFFF are not valid).
constexpr size_t utf8_sequence(std::string_view s, size_t i, char32_t *out) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  unsigned char c = b(0);
  size_t need = 0;
  char32_t cp = 0;
  if (c < 0x80) {
    *out = c;
    return 1;
  } else if (c >= 0xC2 && c <= 0xDF) {
    need = 2, cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 3, cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 4, cp = c & 0x07;
  } else {
    return 0;
  }
  if (i + need > s.size()) return 0;
  for (size_t k = 1; k < need; ++k) {
    if ((b(k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(k) & 0x3F);
  }
  if (need == 3 && (cp < 0x800 || is_surrogate(cp))) return 0;
  if (need == 4 && (cp < 0x10000 || cp > 0x10FFFF)) return 0;
  *out = cp;
  return need;
}

// The host's lossless form of a byte that is not part of valid UTF-8:
// U+DC00 plus the byte (U+DC80..U+DCFF, lone low surrogates, which valid
// UTF-8 never encodes), and the way back.
constexpr char16_t stray_byte_unit(unsigned char byte) { return static_cast<char16_t>(0xDC00 + byte); }
constexpr bool is_stray_byte_unit(char32_t c) { return c >= 0xDC80 && c <= 0xDCFF; }
constexpr char stray_byte_of(char32_t c) { return static_cast<char>(c - 0xDC00); }

// The code point of POSIX bytes at *i in the host's lossless form, advancing
// *i past it: valid UTF-8 as usual, a byte that is not part of valid UTF-8
// as U+DC00 plus the byte (U+DC80..U+DCFF).
constexpr char32_t next_posix(std::string_view s, size_t *i) {
  char32_t c = 0;
  size_t n = utf8_sequence(s, *i, &c);
  if (n == 0) return stray_byte_unit(static_cast<unsigned char>(s[(*i)++]));
  *i += n;
  return c;
}

// Appends c in UTF-8; a surrogate takes its three-byte form.
inline void append_utf8(std::string *out, char32_t c) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Appends c in UTF-16: a code point above U+FFFF as a surrogate pair.
inline void append_utf16(std::u16string *out, char32_t c) {
  if (c >= 0x10000) {
    c -= 0x10000;
    out->push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
    out->push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
  } else {
    out->push_back(static_cast<char16_t>(c));
  }
}

// ASCII letter case, for any character type; other characters stay.
template <class C>
constexpr C ascii_lower(C c) {
  return c >= C('A') && c <= C('Z') ? C(c - C('A') + C('a')) : c;
}
template <class C>
constexpr C ascii_upper(C c) {
  return c >= C('a') && c <= C('z') ? C(c - C('a') + C('A')) : c;
}
template <class C>
constexpr bool is_ascii_letter(C c) {
  return (c >= C('A') && c <= C('Z')) || (c >= C('a') && c <= C('z'));
}

// Whether a and b are equal when only ASCII letters ignore case.
template <class C>
constexpr bool equal_ignoring_ascii_case(std::basic_string_view<C> a, std::basic_string_view<C> b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

// Whether s begins with prefix when only ASCII letters ignore case.
template <class C>
constexpr bool starts_with_ignoring_ascii_case(std::basic_string_view<C> s, std::basic_string_view<C> prefix) {
  return s.size() >= prefix.size() && equal_ignoring_ascii_case(s.substr(0, prefix.size()), prefix);
}

}  // namespace host::utf
