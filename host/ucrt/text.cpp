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

std::string posix_from_utf16(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    char32_t c = utf::next_utf16(text, &i);
    // U+DC80..U+DCFF stand for the bytes that were not valid UTF-8.
    if (c >= 0xDC80 && c <= 0xDCFF) out.push_back(static_cast<char>(c - 0xDC00));
    else utf::append_utf8(&out, c);
  }
  return out;
}

}  // namespace host
