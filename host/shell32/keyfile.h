// Host-internal: the key-file format shared by desktop entries,
// mimeapps.list and mimeinfo.cache: "[group]" headers, "key=value" lines,
// the general string escapes and string lists.
//
// Pure functions of the text: malformed lines are skipped, nothing throws.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace host::xdg {

// Calls on_group(name) for each "[name]" line and on_key(group, key, value)
// for each "key=value" line, with the blanks around "=" removed. Comments,
// blank lines and lines that are neither are passed over; a CR before the
// line end is dropped.
template <class OnGroup, class OnKey>
void for_each_key_line(std::string_view text, OnGroup on_group, OnKey on_key) {
  std::string_view group;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    while (!line.empty() && (line[0] == ' ' || line[0] == '\t')) line.remove_prefix(1);
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      size_t close = line.find(']');
      if (close == std::string_view::npos) continue;
      group = line.substr(1, close - 1);
      on_group(group);
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = line.substr(0, eq), value = line.substr(eq + 1);
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.remove_suffix(1);
    while (!value.empty() && (value[0] == ' ' || value[0] == '\t')) value.remove_prefix(1);
    on_key(group, key, value);
  }
}

// The general escapes of string values: \s space, \n newline, \t tab, \r
// carriage return, \\ backslash. Any other backslash is kept with the
// character after it, so that the Exec quoting rules still see "\$" or "\"".
std::string unescape_value(std::string_view raw);

// A string-list value: elements separated by ';' ("\;" is a semicolon inside
// an element), each then unescaped. Empty elements are dropped.
std::vector<std::string> split_list(std::string_view raw);

// Appends element to a string-list value, escaped so that split_list gives
// it back unchanged, followed by ';'.
void append_list_element(std::string *raw, std::string_view element);

// A boolean value: "true" (or the old "1") is true, anything else false.
bool parse_boolean(std::string_view value);

}  // namespace host::xdg
