// The key-file format: string escapes and string lists.
#include "keyfile.h"

namespace host::xdg {

// Handles the two layers of backslash escaping in key-file values. A list is first cut at its bare
// semicolons and each piece is then unescaped, so the splitter must leave escapes other than \;
// intact for that second pass.
std::string unescape_value(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    // A backslash that ends the value has nothing to escape and is kept.
    if (raw[i] != '\\' || i + 1 == raw.size()) {
      out += raw[i];
      continue;
    }
    char c = raw[++i];
    switch (c) {
      case 's': out += ' '; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case '\\': out += '\\'; break;
      default:
        out += '\\';
        out += c;
    }
  }
  return out;
}

std::vector<std::string> split_list(std::string_view raw) {
  std::vector<std::string> out;
  std::string cur;
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '\\' && i + 1 < raw.size()) {
      if (raw[i + 1] == ';') {
        cur += ';';
      } else {
        cur += c;
        cur += raw[i + 1];
      }
      ++i;
    } else if (c == ';') {
      if (!cur.empty()) out.push_back(unescape_value(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(unescape_value(cur));
  return out;
}

void append_list_element(std::string *raw, std::string_view element) {
  for (char c : element) {
    // "\;" is the semicolon; a backslash is doubled so that unescaping gives
    // it back alone.
    if (c == ';' || c == '\\') *raw += '\\';
    *raw += c;
  }
  *raw += ';';
}

bool parse_boolean(std::string_view value) { return value == "true" || value == "1"; }

}  // namespace host::xdg
