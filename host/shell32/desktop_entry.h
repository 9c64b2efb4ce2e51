// Host-internal: desktop entries by the freedesktop.org Desktop Entry
// Specification: the keys that opening reads, the Exec line with its
// quoting and field codes, and desktop file ids and their search.
//
// The parsers are pure functions of their text: malformed lines are skipped,
// nothing throws, so that they can be table-tested and fuzzed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "keyfile.h"

namespace host::xdg {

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

// What the search for a desktop file id asks of an applications directory.
// Relative paths, "" being the directory itself; symbolic links followed.
class DesktopTree {
 public:
  struct Identity {
    unsigned long long device = 0, inode = 0;
    bool operator==(const Identity &) const = default;
  };
  virtual ~DesktopTree() = default;
  // True, with *identity set, when rel is a directory.
  virtual bool directory(const std::string &rel, Identity *identity) = 0;
  // True when rel is a regular file.
  virtual bool regular_file(const std::string &rel) = 0;
};

// The longest desktop file id that desktop_file_of_id looks for: a longer
// one cannot name a file.
constexpr size_t kMaxDesktopIdLength = 4096;

// The path relative to the tree of the file that a desktop file id names,
// or empty when there is none: the flat name first ("a-b-c.desktop"), then
// the subdirectory forms in the order of their first dash ("a/b-c.desktop",
// "a/b/c.desktop", "a-b/c.desktop"), a directory being tried only where one
// exists. What remains of the id is tried once per directory (by device and
// inode): links that make many prefixes the same directory cost what the
// id's length costs, not the number of its splits.
std::string desktop_file_of_id(std::string_view id, DesktopTree &tree);

}  // namespace host::xdg
