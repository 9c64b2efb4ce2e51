// Desktop entries: key-file parsing, the Exec line, desktop file ids, and the
// process-wide cache of the entries that lookups reach.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <unordered_map>

#include "../internal/utf.h"
#include "desktop_entry.h"
#include "freedesktop.h"
#include "keyfile.h"

namespace host::xdg {

namespace {

bool is_key_char(char c) {
  return utf::is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '-';
}

bool is_exec_separator(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Neighbouring literal characters share one piece with code 0; a field code ends that piece, so
// a%fb becomes three pieces. Setting keep_empty is also how parse_exec learns that literal text
// stands beside a field code.
void append_literal(ExecArg *arg, char c) {
  if (arg->pieces.empty() || arg->pieces.back().code != 0) arg->pieces.push_back(ExecPiece{});
  arg->pieces.back().text += c;
  arg->keep_empty = true;
}

}  // namespace

// An unknown escape keeps its backslash, as does a backslash at the very end. Exec depends on
// this: its value is unescaped here first, and parse_exec then needs the backslashes that belong
// to its own quoting.
std::string unescape_value(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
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

// Splits before unescaping, since afterwards an escaped semicolon would look like a separator. For
// example, a\;b;c gives "a;b" and "c". Empty items are dropped, and the last item needs no closing
// semicolon.
std::vector<std::string> split_list(std::string_view raw) {
  std::vector<std::string> out;
  std::string cur;
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '\\' && i + 1 < raw.size()) {
      if (raw[i + 1] == ';') {
        cur += ';';
      } else {
        // Any other escape is copied as a pair, so its second character is not taken for the start
        // of a new escape: a\\;b is an escaped backslash followed by a real separator, giving "a\"
        // and "b".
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

bool parse_boolean(std::string_view value) { return value == "true" || value == "1"; }

// has_group records that the header was seen, even with no keys under it, which lets load_entry
// tell an empty entry from a file of another kind. When a key is repeated, the last one wins.
// MimeType goes to split_list raw, because that unescapes each item itself.
DesktopEntry parse_desktop_entry(std::string_view text) {
  DesktopEntry e;
  for_each_key_line(
      text, [&](std::string_view group) { e.has_group = e.has_group || group == "Desktop Entry"; },
      [&](std::string_view group, std::string_view key, std::string_view value) {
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

// Splits an already unescaped Exec value into arguments. Quoted and bare text that touch form one
// argument, so a"b c"d is "ab cd", and a percent sign inside quotes is plain text. On failure
// *line is left empty and *error gives the reason; on success *error is not touched.
bool parse_exec(std::string_view s, ExecLine *line, std::string *error) {
  *line = ExecLine{};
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
        // Set before any character is read, so that "" survives as an empty argument although it
        // adds no piece.
        arg.keep_empty = true;
        ++i;
        for (;;) {
          if (i >= s.size()) return fail("unterminated quote");
          char q = s[i];
          if (q == '"') {
            ++i;
            break;
          }
          // Inside quotes a backslash escapes just these four characters; before any other it
          // stands for itself, and both characters are kept.
          if (q == '\\' && i + 1 < s.size() &&
              (s[i + 1] == '"' || s[i + 1] == '`' || s[i + 1] == '$' || s[i + 1] == '\\')) {
            append_literal(&arg, s[i + 1]);
            i += 2;
          } else {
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
            // file_code has two uses: it refuses a second file code here, and it tells expand_exec
            // whether the document still has to be appended.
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
          case 'm': break;  // deprecated: removed
          default: return fail(std::string("unknown field code %") + code);
        }
      } else {
        append_literal(&arg, c);
        ++i;
      }
    }
    // Two pieces catch %c%F, and keep_empty catches --x=%F as well as ""%F. A deprecated code
    // leaves no piece, so %d%F still passes.
    if (whole_only && (arg.pieces.size() != 1 || arg.keep_empty))
      return fail("%F, %U and %i must stand as a whole argument");
    if (arg.pieces.empty() && !arg.keep_empty) continue;  // only deprecated codes
    line->args.push_back(std::move(arg));
  }
  if (line->args.empty()) return fail("no program");
  // load_entry joins these pieces to get the program name without expanding anything, so the first
  // argument has to be literal text.
  for (const auto &p : line->args[0].pieces)
    if (p.code) return fail("a field code in the program");
  if (line->args[0].pieces.empty()) return fail("empty program");
  return true;
}

// Values are put in after the line was split, so spaces in them never make new arguments: view %f
// with /tmp/a b gives "view" and "/tmp/a b". An icon argument is the exception to one argument in,
// at most one out: it becomes two, or none when there is no icon.
std::vector<std::string> expand_exec(const ExecLine &line, const ExecValues &values) {
  std::vector<std::string> argv;
  for (const auto &arg : line.args) {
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
    // An argument made of field codes alone disappears when their values are empty; one that had
    // quotes or literal text stays.
    if (s.empty() && !arg.keep_empty) continue;
    argv.push_back(std::move(s));
  }
  // The desktops append the document to a line without a file field code,
  // as though it ended with %f.
  if (!line.file_code) argv.push_back(values.file);
  return argv;
}

// This loses information: a/b.desktop and a-b.desktop share the id a-b.desktop. That is why
// desktop_id_paths has to offer several candidates for one id.
std::string desktop_id_from_relative(std::string_view relative) {
  std::string id(relative);
  std::replace(id.begin(), id.end(), '/', '-');
  return id;
}

// The suffix alone is not an id. A NUL is refused because a path built from the id would end there
// once it is passed as a C string.
bool is_desktop_id(std::string_view id) {
  constexpr std::string_view suffix = ".desktop";
  return id.size() > suffix.size() && id.substr(id.size() - suffix.size()) == suffix &&
         id.find('/') == std::string_view::npos && id.find('\0') == std::string_view::npos;
}

namespace {

// Tries the name as it stands, then turns each dash into a slash where the part before it is a
// directory. For a-b-c.desktop with directories a and a/b, the order is a-b-c.desktop,
// a/b-c.desktop, a/b/c.desktop. Asking has_dir first keeps an id with many dashes from branching
// into every combination.
void id_paths(const std::string &prefix, std::string_view rest,
              const std::function<bool(const std::string &)> &has_dir, std::vector<std::string> *out) {
  out->push_back(prefix + std::string(rest));
  // These bounds keep both sides of the dash non-empty, so neither a nameless directory nor a path
  // ending in a slash is produced.
  for (size_t i = 1; i + 1 < rest.size(); ++i) {
    if (rest[i] != '-') continue;
    std::string dir = prefix + std::string(rest.substr(0, i));
    if (has_dir(dir)) id_paths(dir + "/", rest.substr(i + 1), has_dir, out);
  }
}

}  // namespace

std::vector<std::string> desktop_id_paths(std::string_view id,
                                          const std::function<bool(const std::string &)> &has_dir) {
  std::vector<std::string> out;
  if (is_desktop_id(id)) id_paths(std::string(), id, has_dir, &out);
  return out;
}

// The process-wide cache of desktop entries.

namespace {

struct CachedEntry {
  EntryState state = EntryState::absent;
  const char *why = "not installed";
  int layer = -1;
  Application app;
};

// by_id remembers failed lookups too. data_dir_entries runs parallel to base_dirs().data, with
// null for a directory not asked about yet; the pointers keep each table at its address when the
// vector grows.
struct EntryCache {
  std::unordered_map<std::string, CachedEntry> by_id;
  std::vector<std::unique_ptr<MimeInfoCache>> data_dir_entries;
};

std::unique_ptr<EntryCache> entry_cache;

EntryCache &cache() {
  if (!entry_cache) entry_cache = std::make_unique<EntryCache>();
  return *entry_cache;
}

bool is_regular(const std::string &path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Looks through the data directories in order, then judges the one file it settled on. The early
// returns leave app.id and app.entry empty.
CachedEntry load_entry(const std::string &id) {
  CachedEntry c;
  const auto &data = base_dirs().data;
  for (size_t layer = 0; layer < data.size() && c.layer < 0; ++layer) {
    std::string apps = join(data[layer], "applications");
    if (!is_directory(apps)) continue;
    auto has_dir = [&](const std::string &rel) { return is_directory(join(apps, rel)); };
    for (const auto &rel : desktop_id_paths(id, has_dir)) {
      std::string path = join(apps, rel);
      if (is_regular(path)) {
        // Setting layer is what ends the outer loop; the break leaves just the list of candidate
        // paths.
        c.layer = static_cast<int>(layer);
        c.app.desktop_path = path;
        break;
      }
    }
  }
  if (c.layer < 0) return c;

  // The first file found decides, whatever it holds: an entry of a higher
  // directory hides one of the same id below it, and Hidden=true deletes it.
  std::string text;
  if (!read_file(c.app.desktop_path, &text)) {
    c.state = EntryState::unusable;
    c.why = "unreadable";
    return c;
  }
  DesktopEntry e = parse_desktop_entry(text);
  std::string why;
  // Tested before the type, so that a file holding little more than Hidden=true counts as absent
  // and not as unusable.
  if (e.has_group && e.hidden) {
    c.state = EntryState::absent;
    c.why = "hidden";
  } else if (!e.has_group || e.type != "Application") {
    c.state = EntryState::unusable;
    c.why = "not an application";
  } else if (e.exec.empty() || !parse_exec(e.exec, &c.app.exec, &why)) {
    // DBusActivatable entries start through their Exec line here (there is
    // no D-Bus activation), so one without Exec cannot be used.
    c.state = EntryState::unusable;
    c.why = "no valid Exec line";
  } else {
    std::vector<std::string> dirs = program_dirs(::getenv("PATH"));
    std::string program;
    for (const auto &p : c.app.exec.args[0].pieces) program += p.text;
    c.app.program = find_program(program, dirs);
    // TryExec usually names the program itself: no second search then.
    bool try_exec_found = e.try_exec.empty() || (e.try_exec == program ? !c.app.program.empty()
                                                                        : !find_program(e.try_exec, dirs).empty());
    // Both programs have to be found. When both are missing, the reason given is TryExec.
    c.state = try_exec_found && !c.app.program.empty() ? EntryState::usable : EntryState::not_installed;
    c.why = !try_exec_found ? "TryExec program missing" : c.app.program.empty() ? "Exec program missing" : "";
  }
  c.app.id = id;
  c.app.entry = std::move(e);
  return c;
}

// Adds the desktop files under dir (relative prefix rel) to *found, sorted
// by relative path; depth bounds symbolic-link loops.
void scan_applications(const std::string &dir, const std::string &rel, int depth,
                       std::vector<std::string> *found) {
  // The top directory is depth 0, so directories up to eight levels below it are read.
  if (depth > 8) return;
  DIR *d = ::opendir(dir.c_str());
  if (!d) return;
  std::vector<std::string> names;
  while (struct dirent *ent = ::readdir(d)) {
    // Besides hidden files this skips "." and "..", which would otherwise be scanned again as
    // subdirectories.
    if (ent->d_name[0] != '.') names.emplace_back(ent->d_name);
  }
  ::closedir(d);
  // readdir promises no order; sorting makes the id lists built from this scan repeatable. The
  // directory is already closed here, so the recursion below holds no stream open per level.
  std::sort(names.begin(), names.end());
  for (const auto &name : names) {
    std::string path = join(dir, name);
    if (is_directory(path)) {
      scan_applications(path, rel + name + "/", depth + 1, found);
    } else if (is_desktop_id(name) && is_regular(path)) {
      found->push_back(rel + name);
    }
  }
}

}  // namespace

// The first lookup of an id reads the disk; its answer, even "absent", then stands until
// reset_entry_cache. *layer is always written, so it must not be null, while app and why may be.
// *app is filled in for a usable entry and otherwise left as it was.
EntryState lookup_entry(const std::string &id, int *layer, Application *app, const char **why) {
  EntryCache &ec = cache();
  auto it = ec.by_id.find(id);
  if (it == ec.by_id.end()) it = ec.by_id.emplace(id, load_entry(id)).first;
  *layer = it->second.layer;
  if (why) *why = it->second.why;
  if (app && it->second.state == EntryState::usable) *app = it->second.app;
  return it->second.state;
}

// data_index must be below the number of data directories. The table is built on first request,
// and the returned reference holds until reset_entry_cache; growing the vector for another
// directory does not move it.
const IdTable &entries_of_data_dir(size_t data_index) {
  EntryCache &ec = cache();
  const auto &data = base_dirs().data;
  if (ec.data_dir_entries.size() < data.size()) ec.data_dir_entries.resize(data.size());
  auto &slot = ec.data_dir_entries[data_index];
  if (!slot) {
    std::string apps = join(data[data_index], "applications");
    std::string text;
    if (!read_file(join(apps, "mimeinfo.cache"), &text)) {
      // No cache: the MimeType keys of every entry in the directory, put in
      // the cache's own form.
      std::vector<std::string> found;
      scan_applications(apps, "", 0, &found);
      std::map<std::string, std::string> lists;  // type -> "id;id;"
      for (const auto &rel : found) {
        if (!read_file(join(apps, rel), &text)) continue;
        std::string id = desktop_id_from_relative(rel);
        // Characters that the cache form would read differently are left out.
        if (id.find_first_of("\n\\;") != std::string::npos) continue;
        // Hidden and Type are not looked at here; lookup_entry judges those. The loop names a
        // member of the temporary entry directly, which keeps the whole entry alive until the loop
        // ends.
        for (const auto &type : parse_desktop_entry(text).mime_types)
          if (!type.empty() && type[0] != '[' && type[0] != '#' && type.find_first_of("=\n\\;") == std::string::npos)
            lists[utf::ascii_lowered(type)] += id + ";";
      }
      // From here on a scanned directory takes the same path as one with a cache file. Two entries
      // for one type give a line such as text/plain=a.desktop;b-c.desktop; in the order of the
      // scan.
      text = "[MIME Cache]\n";
      for (const auto &[type, ids] : lists) text += type + "=" + ids + "\n";
    }
    slot = std::make_unique<MimeInfoCache>(parse_mimeinfo_cache(std::move(text)));
  }
  return slot->types;
}

// Ends the life of every table reference handed out by entries_of_data_dir; the next lookup starts
// an empty cache and reads the disk again.
void reset_entry_cache() { entry_cache.reset(); }

}  // namespace host::xdg
