// Host-internal: desktop entries by the freedesktop.org Desktop Entry
// Specification: key-file parsing, the string escapes, the Exec line with its
// quoting and field codes, and desktop file ids.
//
// The parsers are pure functions of their text: malformed lines are skipped,
// nothing throws, so that they can be table-tested and fuzzed.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace host::xdg {

// The general escapes of string values: \s space, \n newline, \t tab, \r
// carriage return, \\ backslash. Any other backslash is kept with the
// character after it, so that the Exec quoting rules still see "\$" or "\"".
std::string unescape_value(std::string_view raw);

// A string-list value: elements separated by ';' ("\;" is a semicolon inside
// an element), each then unescaped. Empty elements are dropped.
std::vector<std::string> split_list(std::string_view raw);

// The keys of the [Desktop Entry] group that opening a document reads,
// string values unescaped. Localised keys (Name[de]) are not read.
struct DesktopEntry {
  bool has_group = false;  // a [Desktop Entry] group was seen
  std::string type;
  std::string name;
  std::string icon;
  std::string exec;
  std::string try_exec;
  std::string path;
  std::vector<std::string> mime_types;
  bool hidden = false;
  bool terminal = false;
  bool dbus_activatable = false;
};

// Parses a desktop entry file. Lines are "[Group]", "Key=Value" (white space
// around '=' ignored), comments ("#...") and blank lines; other lines are
// skipped. When a key appears twice in the group, the later one counts.
DesktopEntry parse_desktop_entry(std::string_view text);

// A boolean value: "true" (or the old "1") is true, anything else false.
bool parse_boolean(std::string_view value);

// One piece of an Exec argument: literal text, or a field code to expand.
struct ExecPiece {
  char code = 0;  // 0: literal text; else one of f F u U i c k
  std::string text;
};

// One argument of an Exec line.
struct ExecArg {
  std::vector<ExecPiece> pieces;
  // The argument had literal or quoted text, so it stays even when its
  // expansion is empty ("" is an empty argument; a lone %i without an icon
  // is none).
  bool keep_empty = false;
};

struct ExecLine {
  std::vector<ExecArg> args;  // args[0] is the program: literal text only
  char file_code = 0;         // the one of f F u U that the line holds, or 0
};

// Parses an Exec value whose general escapes are already undone. Arguments
// are separated by spaces (tabs and line ends also separate). Double quotes
// group; inside them a backslash escapes '"', '`', '$' and '\', any other
// backslash is literal, and the text is taken literally: field codes are
// never expanded inside quotes. Outside quotes, %f %F %u %U %i %c %k are
// field codes, %% is '%', %d %D %n %N %v %m are removed. The line is invalid
// (false, with the reason in *error) for an unknown field code, a '%' at the
// end, an unterminated quote, more than one of %f %F %u %U, %F %U or %i
// inside a longer argument, an empty line, or a field code in the program.
bool parse_exec(std::string_view exec, ExecLine *line, std::string *error);

// What the field codes expand to.
struct ExecValues {
  std::string file;      // %f %F: the document's POSIX path (a URL: the URL)
  std::string url;       // %u %U: the document's file: URL, or the URL itself
  std::string name;      // %c
  std::string icon;      // %i: "--icon" and this, nothing when empty
  std::string location;  // %k: the desktop file's path
};

// The argument vector of an Exec line: each field code expands to exactly
// one argument or part of one (never split, never interpreted), %i to two or
// none. An argument made only of field codes whose expansion is empty is
// left out. A line with no file field code gets values.file appended.
std::vector<std::string> expand_exec(const ExecLine &line, const ExecValues &values);

// The desktop file id of a path relative to an applications directory:
// "foo/bar.desktop" is "foo-bar.desktop".
std::string desktop_id_from_relative(std::string_view relative);

// True for a well-formed desktop file id: ends with ".desktop", has no '/'
// and no NUL, and is not just ".desktop".
bool is_desktop_id(std::string_view id);

// The relative paths under an applications directory that an id may name,
// the flat file first: for "a-b.desktop", "a-b.desktop" then "a/b.desktop".
// has_dir(prefix) tells whether a subdirectory exists, so that only the
// splittings that can exist are produced.
std::vector<std::string> desktop_id_paths(std::string_view id,
                                          const std::function<bool(const std::string &)> &has_dir);

}  // namespace host::xdg
