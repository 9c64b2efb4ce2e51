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

// The length of the UTF-8 sequence that a lead byte begins (1 to 4), or 0
// for a byte that begins none.
constexpr size_t utf8_length_of_lead(unsigned char c) {
  return c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
}

// The length of the valid UTF-8 sequence at s[i], with *out its code point,
// or 0 when the byte there does not begin one (overlong forms, surrogates
// and values above U+10FFFF are not valid).
constexpr size_t utf8_sequence(std::string_view s, size_t i, char32_t *out) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  unsigned char c = b(0);
  size_t need = utf8_length_of_lead(c);
  if (need == 1) {
    *out = c;
    return 1;
  }
  if (need == 0 || i + need > s.size()) return 0;
  char32_t cp = c & (0x7F >> need);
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

constexpr bool is_dos_mapped(char32_t c);

// The code point of POSIX bytes at *i in the host's lossless form, advancing
// *i past it: valid UTF-8 as usual, a byte that is not part of valid UTF-8
// as U+DC00 plus the byte (U+DC80..U+DCFF). This is the one way in from the
// POSIX side (arguments, the environment, names read from the disk): the
// DOS form of a reserved character (U+F022 for '"', below) that arrives as
// its own UTF-8 bytes takes the stray-byte form too, its first byte here and
// the others, which begin no sequence, at the next calls. So a name typed
// with those bytes names the file of those bytes, never the one with the
// reserved character.
constexpr char32_t next_posix(std::string_view s, size_t *i) {
  char32_t c = 0;
  size_t n = utf8_sequence(s, *i, &c);
  if (n == 0 || is_dos_mapped(c)) return stray_byte_unit(static_cast<unsigned char>(s[(*i)++]));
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

// ---- File names between POSIX and the DOS namespace ----
//
// A POSIX file name may hold characters that a DOS name cannot: " * : < > ?
// \ | and the controls 1 to 31. In the DOS form of a name each of them is
// U+F000 plus the character (U+F022 for ", U+F05C for \), so that a DOS path
// never holds a '"', a '\' in it always separates components, and a '*' or
// '?' in a file name is never a wildcard. A name that holds one of those
// private-use characters itself (U+F022 as its UTF-8 bytes) writes its bytes
// in the stray-byte form instead, so that no two POSIX names share a DOS
// form. Together with the stray-byte form, every POSIX name survives the
// round trip. Arguments and the environment are not file names: they keep
// their characters (utf16_from_posix in text.h), but for the DOS forms
// themselves, which take the stray-byte form wherever they come in from.

constexpr char32_t kDosMappedBase = 0xF000;

// Whether c is a character that a DOS name cannot hold.
constexpr bool is_dos_reserved(char32_t c) {
  return (c >= 1 && c <= 31) || c == U'"' || c == U'*' || c == U':' || c == U'<' || c == U'>' ||
         c == U'?' || c == U'\\' || c == U'|';
}

// Whether c is the DOS form of such a character.
constexpr bool is_dos_mapped(char32_t c) {
  return c >= kDosMappedBase && c < kDosMappedBase + 0x80 && is_dos_reserved(c - kDosMappedBase);
}

// The character that c of a DOS name stands for in a POSIX name: the
// reserved character for its DOS form; any other character is itself, so a
// name typed with the POSIX character as it stands ("a:b") names that file too.
constexpr char32_t posix_char_of_dos(char32_t c) { return is_dos_mapped(c) ? c - kDosMappedBase : c; }

// The DOS form of one character of a name: a reserved character as U+F000
// plus it, any other as itself. (A search pattern keeps its '*' and '?' as
// wildcards and passes only its other characters through this.)
constexpr char32_t dos_char_of(char32_t c) { return is_dos_reserved(c) ? kDosMappedBase + c : c; }

// Calls emit with each code point of the DOS form of the POSIX name (bytes,
// read in the host's lossless form). '/' is kept, so that a whole path maps
// component by component.
// A name that holds the DOS form itself has its bytes as stray bytes
// (next_posix), so no two POSIX names share a DOS form.
template <class Emit>
constexpr void for_each_dos_code_point(std::string_view posix_name, Emit &&emit) {
  for (size_t i = 0; i < posix_name.size();) {
    auto b = static_cast<unsigned char>(posix_name[i]);
    if (b < 0x80) {
      ++i;
      emit(dos_char_of(b));
    } else {
      emit(dos_char_of(next_posix(posix_name, &i)));
    }
  }
}

// Appends the DOS form of a POSIX name (or, '/' being kept, of a POSIX
// path) to out.
inline void append_dos_name_from_posix(std::u16string *out, std::string_view posix_name) {
  for_each_dos_code_point(posix_name, [out](char32_t c) { append_utf16(out, c); });
}

// The DOS form of a POSIX name (or, '/' being kept, of a POSIX path).
inline std::u16string dos_name_from_posix(std::string_view posix_name) {
  std::u16string out;
  out.reserve(posix_name.size());
  append_dos_name_from_posix(&out, posix_name);
  return out;
}

// Appends the POSIX bytes of a DOS name to out: the inverse of
// dos_name_from_posix. The DOS form of a reserved character goes back to
// it, a stray-byte unit to its byte, everything else is encoded as UTF-8.
inline void append_posix_name_from_dos(std::string *out, std::u16string_view dos_name) {
  for (size_t i = 0; i < dos_name.size();) {
    if (dos_name[i] < 0x80) {
      out->push_back(static_cast<char>(dos_name[i++]));
      continue;
    }
    char32_t c = next_utf16(dos_name, &i);
    if (is_stray_byte_unit(c)) out->push_back(stray_byte_of(c));
    else append_utf8(out, posix_char_of_dos(c));
  }
}

// The POSIX bytes of a DOS name.
inline std::string posix_name_from_dos(std::u16string_view dos_name) {
  std::string out;
  out.reserve(dos_name.size());
  append_posix_name_from_dos(&out, dos_name);
  return out;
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

// The same for narrow text, so that strings and literals convert.
inline bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return equal_ignoring_ascii_case<char>(a, b);
}

// An ASCII lower-case copy of narrow text; other bytes stay.
inline std::string ascii_lowered(std::string_view s) {
  std::string out(s);
  for (char &c : out) c = ascii_lower(c);
  return out;
}

}  // namespace host::utf
