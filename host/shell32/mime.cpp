// MIME type names, URL schemes and file: URLs.
#include "mime.h"

#include "../internal/utf.h"

namespace host::xdg {

// Checks MIME type names and converts between absolute paths and file: URLs. Decoding relies on
// the scheme parser, accepts only an empty or localhost host and then undoes the %XX escapes.
// Encoding goes through the general percent encoder with a list of bytes to leave plain.
bool is_mime_type(std::string_view t) {
  size_t slash = t.find('/');
  if (slash == 0 || slash == std::string_view::npos || slash + 1 == t.size()) return false;
  if (t.find('/', slash + 1) != std::string_view::npos) return false;
  for (char c : t)
    if (static_cast<unsigned char>(c) <= ' ' || c == ':' || c == ';') return false;
  return true;
}

std::string url_scheme(std::string_view s) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (s.empty() || !utf::is_ascii_letter(s[0])) return {};
  size_t i = 1;
  while (i < s.size() && (utf::is_ascii_letter(s[i]) || digit(s[i]) || s[i] == '+' || s[i] == '-' || s[i] == '.')) ++i;
  if (i < 2 || i >= s.size() || s[i] != ':') return {};
  return utf::ascii_lowered(s.substr(0, i));
}

bool local_path_from_file_url(std::string_view url, std::string *path) {
  if (url_scheme(url) != "file") return false;
  std::string_view rest = url.substr(5);
  // Cut before decoding, so that an encoded %3F or %23 stays in the path as a plain ? or #.
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return false;
    std::string host = utf::ascii_lowered(rest.substr(0, slash));
    if (!host.empty() && host != "localhost") return false;
    rest.remove_prefix(slash);
  }
  if (rest.empty() || rest[0] != '/') return false;
  auto hex = [](char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
  };
  // Built aside, so that *path is untouched when a later escape fails.
  std::string out;
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '%') {
      out += rest[i];
      continue;
    }
    // Both digits must be there: /a%4 fails, /a%41 gives /aA.
    if (i + 2 >= rest.size()) return false;
    int h = hex(rest[i + 1]), l = hex(rest[i + 2]);
    if (h < 0 || l < 0 || (h == 0 && l == 0)) return false;
    out += static_cast<char>(h * 16 + l);
    i += 2;
  }
  *path = std::move(out);
  return true;
}

std::string file_url_from_path(std::string_view path) {
  return "file://" + percent_encoded(path, "-._~/!$&'()*+,;=:@");
}

std::string percent_encoded(std::string_view bytes, std::string_view plain) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : bytes) {
    // Unsigned, so that the shift below stays within 0..15: byte 0xE9 gives %E9, where a negative
    // char would index before the table.
    unsigned char c = static_cast<unsigned char>(ch);
    bool keep = utf::is_ascii_letter(c) || (c >= '0' && c <= '9') ||
                (c != 0 && plain.find(ch) != std::string_view::npos);
    if (keep) {
      out += ch;
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

}  // namespace host::xdg
