// Lossless conversion between POSIX bytes and UTF-16.
#include "../internal/text.h"

#include "../internal/utf.h"

namespace host {

std::u16string utf16_from_posix(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) utf::append_utf16(&out, utf::next_posix(bytes, &i));
  return out;
}

std::u16string utf16_from_utf8_text(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    char32_t c = 0;
    size_t n = utf::utf8_sequence(bytes, i, &c);
    if (n == 0) {
      c = utf::stray_byte_unit(static_cast<unsigned char>(bytes[i]));
      n = 1;
    }
    utf::append_utf16(&out, c);
    i += n;
  }
  return out;
}

std::string posix_from_utf16(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    char32_t c = utf::next_utf16(text, &i);
    // A stray byte goes back as that one byte, not as the UTF-8 form of the unit that carries it;
    // this is what makes the trip through utf16_from_posix and back lossless.
    if (utf::is_stray_byte_unit(c)) out.push_back(utf::stray_byte_of(c));
    else utf::append_utf8(&out, c);
  }
  return out;
}

}  // namespace host
