// Helpers of the fuzz targets: cutting an input into fields, text in the
// forms the code under test takes, and the check that ends a run when an
// invariant does not hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

// Prints what broke and aborts, which libFuzzer reports as a crash and saves
// the input for.
[[noreturn]] inline void broken(const char *file, int line, const char *what, const std::string &detail) {
  std::fprintf(stderr, "%s:%d: invariant broken: %s\n  %s\n", file, line, what, detail.c_str());
  std::fflush(stderr);
  std::abort();
}

// The detail is built only when the check fails.
#define FUZZ_CHECK(cond, detail)                                           \
  do {                                                                     \
    if (!(cond)) ::fuzz::broken(__FILE__, __LINE__, #cond, (detail));      \
  } while (0)

inline std::string_view bytes(const uint8_t *data, size_t size) {
  return std::string_view(reinterpret_cast<const char *>(data), size);
}

// The fields of text separated by NUL bytes, at most max_fields of them: the
// last one takes the rest, NUL bytes included.
inline std::vector<std::string_view> fields(std::string_view text, size_t max_fields) {
  std::vector<std::string_view> out;
  while (out.size() + 1 < max_fields) {
    size_t nul = text.find('\0');
    if (nul == std::string_view::npos) break;
    out.push_back(text.substr(0, nul));
    text.remove_prefix(nul + 1);
  }
  out.push_back(text);
  return out;
}

// UTF-16 units from little-endian byte pairs; an odd last byte is dropped.
inline std::u16string utf16le(std::string_view b) {
  std::u16string out;
  for (size_t i = 0; i + 1 < b.size(); i += 2)
    out.push_back(static_cast<char16_t>(static_cast<unsigned char>(b[i]) |
                                        static_cast<unsigned char>(b[i + 1]) << 8));
  return out;
}

// A readable form of text for the messages: printable ASCII as it is, every
// other unit as \uXXXX.
inline std::string show(std::u16string_view s) {
  std::string out = "\"";
  char buf[8];
  for (char16_t c : s) {
    if (c >= 0x20 && c < 0x7f && c != u'\\' && c != u'"') {
      out += static_cast<char>(c);
    } else {
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
      out += buf;
    }
  }
  return out + "\"";
}

inline std::string show(std::string_view s) {
  std::string out = "\"";
  char buf[8];
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7f && c != '\\' && c != '"') {
      out += c;
    } else {
      std::snprintf(buf, sizeof buf, "\\x%02x", u);
      out += buf;
    }
  }
  return out + "\"";
}

template <class T>
std::string show_list(const std::vector<T> &items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + show(items[i]);
  return out + "]";
}

}  // namespace fuzz
