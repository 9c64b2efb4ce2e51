// Desktop entries: their keys, the Exec line and desktop file ids.
#include "desktop_entry.h"

#include <algorithm>
#include <set>
#include <tuple>

#include "../internal/utf.h"

namespace host::xdg {

namespace {

bool is_key_char(char c) {
  return utf::is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '-';
}

// Line ends count because the value arrives unescaped: an escaped tab or newline in the file is a
// real one by now and splits arguments like a space.
bool is_exec_separator(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Extends the last piece when it is literal, otherwise starts a new one, so literal pieces never
// stand side by side: a%fb becomes the three pieces "a", f, "b". Setting keep_empty also lets
// parse_exec see that an argument holds more than a field code.
void append_literal(ExecArg *arg, char c) {
  if (arg->pieces.empty() || arg->pieces.back().code != 0) arg->pieces.push_back(ExecPiece{});
  arg->pieces.back().text += c;
  arg->keep_empty = true;
}

}  // namespace

DesktopEntry parse_desktop_entry(std::string_view text) {
  DesktopEntry e;
  for_each_key_line(
      text, [&](std::string_view group) { e.has_group = e.has_group || group == "Desktop Entry"; },
      [&](std::string_view group, std::string_view key, std::string_view value) {
        // Keys of other groups, such as desktop actions, must not overwrite the main entry's Name
        // or Exec.
        if (group != "Desktop Entry") return;
        // Localised keys (Name[de]) and malformed keys are not read.
        if (key.empty() || !std::all_of(key.begin(), key.end(), is_key_char)) return;
        if (key == "Type") e.type = unescape_value(value);
        else if (key == "Name") e.name = unescape_value(value);
        else if (key == "Icon") e.icon = unescape_value(value);
        else if (key == "Exec") e.exec = unescape_value(value);
        else if (key == "TryExec") e.try_exec = unescape_value(value);
        else if (key == "Path") e.path = unescape_value(value);
        else if (key == "MimeType") e.mime_types = split_list(value);
        else if (key == "Hidden") e.hidden = parse_boolean(value);
        else if (key == "Terminal") e.terminal = parse_boolean(value);
        else if (key == "DBusActivatable") e.dbus_activatable = parse_boolean(value);
      });
  return e;
}

bool parse_exec(std::string_view s, ExecLine *line, std::string *error) {
  *line = ExecLine{};
  // Clears the line on failure, so that a caller never sees half-parsed arguments or a stale
  // file_code.
  auto fail = [&](std::string why) {
    *error = std::move(why);
    *line = ExecLine{};
    return false;
  };
  size_t i = 0;
  while (i < s.size()) {
    if (is_exec_separator(s[i])) {
      ++i;
      continue;
    }
    ExecArg arg;
    bool whole_only = false;  // holds %F, %U or %i
    while (i < s.size() && !is_exec_separator(s[i])) {
      char c = s[i];
      if (c == '"') {
        // Set at the opening quote, because "" adds no piece and would otherwise vanish as an
        // argument.
        arg.keep_empty = true;
        ++i;
        for (;;) {
          if (i >= s.size()) return fail("unterminated quote");
          char q = s[i];
          if (q == '"') {
            ++i;
            break;
          }
          if (q == '\\' && i + 1 < s.size() &&
              (s[i + 1] == '"' || s[i + 1] == '`' || s[i + 1] == '$' || s[i + 1] == '\\')) {
            append_literal(&arg, s[i + 1]);
            i += 2;
          } else {
            // A '%' also ends up here, which is what keeps field codes literal inside quotes; so
            // does a backslash before any other character, as in "a\b".
            append_literal(&arg, q);
            ++i;
          }
        }
      } else if (c == '%') {
        if (i + 1 >= s.size()) return fail("'%' at the end of the line");
        char code = s[i + 1];
        i += 2;
        switch (code) {
          case '%': append_literal(&arg, '%'); break;
          case 'f':
          case 'F':
          case 'u':
          case 'U':
            // The test covers the whole line, not just this argument: "%f %u" fails although each
            // code stands alone.
            if (line->file_code) return fail("more than one of %f %F %u %U");
            line->file_code = code;
            if (code == 'F' || code == 'U') whole_only = true;
            arg.pieces.push_back(ExecPiece{code, {}});
            break;
          case 'i':
            whole_only = true;
            arg.pieces.push_back(ExecPiece{code, {}});
            break;
          case 'c':
          case 'k': arg.pieces.push_back(ExecPiece{code, {}}); break;
          case 'd':
          case 'D':
          case 'n':
          case 'N':
          case 'v':
          // No piece is added and keep_empty stays as it was, so that an argument made only of
          // these codes can be told from "".
          case 'm': break;  // deprecated: removed
          default: return fail(std::string("unknown field code %") + code);
        }
      } else {
        append_literal(&arg, c);
        ++i;
      }
    }
    // Both tests are needed: --x=%F has two pieces, while ""%F has one piece and shows its quotes
    // only through keep_empty.
    if (whole_only && (arg.pieces.size() != 1 || arg.keep_empty))
      return fail("%F, %U and %i must stand as a whole argument");
    // Such an argument takes no place in args: in "%d prog", prog becomes args[0] and so the
    // program.
    if (arg.pieces.empty() && !arg.keep_empty) continue;  // only deprecated codes
    line->args.push_back(std::move(arg));
  }
  if (line->args.empty()) return fail("no program");
  for (const auto &p : line->args[0].pieces)
    if (p.code) return fail("a field code in the program");
  // Reached by a quoted "" in first place, which has no pieces. Past this check args[0] is exactly
  // one literal piece with text in it.
  if (line->args[0].pieces.empty()) return fail("empty program");
  return true;
}

std::vector<std::string> expand_exec(const ExecLine &line, const ExecValues &values) {
  std::vector<std::string> argv;
  for (const auto &arg : line.args) {
    // parse_exec lets %i stand only as a whole argument, so the switch below never has to expand
    // it.
    if (arg.pieces.size() == 1 && arg.pieces[0].code == 'i') {
      if (!values.icon.empty()) {
        argv.emplace_back("--icon");
        argv.push_back(values.icon);
      }
      continue;
    }
    std::string s;
    for (const auto &p : arg.pieces) {
      switch (p.code) {
        case 0: s += p.text; break;
        case 'f':
        case 'F': s += values.file; break;
        case 'u':
        case 'U': s += values.url; break;
        case 'c': s += values.name; break;
        case 'k': s += values.location; break;
        default: break;
      }
    }
    // With an empty name, a lone %c is dropped, but --name=%c stays as "--name=" and "" stays as
    // an empty argument.
    if (s.empty() && !arg.keep_empty) continue;
    argv.push_back(std::move(s));
  }
  // The desktops append the document to a line without a file field code,
  // as though it ended with %f.
  if (!line.file_code) argv.push_back(values.file);
  return argv;
}

// The mapping loses information: a/b-c.desktop and a-b/c.desktop both give a-b-c.desktop, which is
// why the way back has to search.
std::string desktop_id_from_relative(std::string_view relative) {
  std::string id(relative);
  std::replace(id.begin(), id.end(), '/', '-');
  return id;
}

bool is_desktop_id(std::string_view id) {
  constexpr std::string_view suffix = ".desktop";
  return id.size() > suffix.size() && id.substr(id.size() - suffix.size()) == suffix &&
         id.find('/') == std::string_view::npos && id.find('\0') == std::string_view::npos;
}

namespace {

// Serves one desktop_file_of_id call: it borrows the id and the tree, and its failures hold only
// while the tree is taken as unchanged.
struct IdSearch {
  std::string_view id;
  DesktopTree &tree;
  // (device, inode, offset into the id) of the searches made in vain.
  std::set<std::tuple<unsigned long long, unsigned long long, size_t>> failed;

  // The prefix is left out of the key because it changes only the path returned, not whether the
  // rest of the id is found below this directory.
  bool tried(const DesktopTree::Identity &dir, size_t offset) const {
    return failed.count({dir.device, dir.inode, offset}) > 0;
  }

  // The file for id[offset..] under the directory prefix (its identity dir).
  std::string search(const std::string &prefix, const DesktopTree::Identity &dir, size_t offset) {
    if (tried(dir, offset)) return {};
    std::string_view rest = id.substr(offset);
    std::string flat = prefix + std::string(rest);
    if (tree.regular_file(flat)) return flat;
    // The bounds keep both the directory name and the remainder non-empty. For a-b-c.desktop, i =
    // 1 tries directory a with offset 2 (b-c.desktop), and i = 3 tries directory a-b with offset 4
    // (c.desktop).
    for (size_t i = 1; i + 1 < rest.size(); ++i) {
      if (rest[i] != '-') continue;
      std::string sub = prefix + std::string(rest.substr(0, i));
      DesktopTree::Identity identity;
      if (!tree.directory(sub, &identity)) continue;
      std::string found = search(sub + "/", identity, offset + i + 1);
      if (!found.empty()) return found;
    }
    // Recorded only once the flat name and every split have failed; a success returns straight up
    // through all levels.
    failed.emplace(dir.device, dir.inode, offset);
    return {};
  }
};

}  // namespace

std::string desktop_file_of_id(std::string_view id, DesktopTree &tree) {
  DesktopTree::Identity root;
  // The length limit also bounds the recursion: each level uses up at least two characters of the
  // id, so even links that form a cycle come to an end.
  if (!is_desktop_id(id) || id.size() > kMaxDesktopIdLength || !tree.directory("", &root)) return {};
  IdSearch s{id, tree, {}};
  return s.search("", root, 0);
}

}  // namespace host::xdg
