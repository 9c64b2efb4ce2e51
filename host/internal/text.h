// Host-internal: text between POSIX bytes and UTF-16.
#pragma once

#include <string>
#include <string_view>

namespace host {

// Bytes from POSIX (arguments, environment, file names) as UTF-16, without
// loss: valid UTF-8 decodes as usual, and each byte that is not part of valid
// UTF-8 becomes U+DC00 plus the byte (U+DC80..U+DCFF); so does each byte of
// the DOS form of a reserved character (U+F022, ...) written as its own
// UTF-8, so that such a name never stands for the file with the reserved
// character (utf.h).
std::u16string utf16_from_posix(std::string_view bytes);

// UTF-8 text that is no name and comes from no POSIX argument or variable
// (the input of MultiByteToWideChar), as UTF-16: like utf16_from_posix, but
// every valid sequence, U+F022 and its kin included, decodes as itself.
std::u16string utf16_from_utf8_text(std::string_view bytes);

// The inverse of utf16_from_posix: U+DC80..U+DCFF go back to their bytes,
// everything else is encoded as UTF-8 (a lone surrogate in its three-byte
// form), so that posix_from_utf16(utf16_from_posix(b)) == b for all bytes b.
std::string posix_from_utf16(std::u16string_view text);

// Length of a NUL-terminated WCHAR string.
inline std::u16string_view view(const char16_t *s) {
  return s ? std::u16string_view(s) : std::u16string_view();
}

}  // namespace host
