// The resource-script reader of zrc: a resource script (UTF-8 text) in, the
// string tables it defines out. The format it accepts is described in
// docs/host/resources.md.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace zrc {

// The string tables of a script: language id -> string id -> text (UTF-16).
// An entry given as "" is kept, so that a duplicate of it is still caught.
struct StringTables {
  std::map<uint16_t, std::map<uint16_t, std::u16string>> languages;
};

// What went wrong, and where: the file name as given to parse_script and a
// 1-based line number.
struct Diagnostic {
  std::string file;
  int line = 0;
  std::string message;

  // "file:line: error: message", the form compilers use, so that editors jump to it.
  std::string str() const;
};

// Reads a whole script. Returns true and fills *out, or returns false and
// fills *error with the first error found. Any input is safe: malformed or
// hostile text gives an error, never a crash, an unbounded recursion or an
// exception escaping.
bool parse_script(std::string_view source, std::string_view file_name, StringTables *out,
                  Diagnostic *error);

// The value of a built-in LANG_* / SUBLANG_* name, or -1 when the name is not
// one of them. The names a script may use in LANGUAGE statements without
// defining them.
long builtin_symbol(std::string_view name);

}  // namespace zrc
