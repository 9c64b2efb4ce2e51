// The desktop-entry parser and its Exec line: key file, string escapes,
// quoting and field codes, expansion, desktop file ids.
//
// Input: a desktop entry file; its Exec value is parsed, and so is the whole
// input taken as an Exec value. Checked:
// - a refused Exec line leaves an empty result and a reason;
// - an accepted one has a program made of literal text only, no two literal
//   pieces in a row, only the codes f F u U i c k, at most one of f F u U (the
//   one recorded), %F %U %i alone in their argument;
// - writing the parsed line back in the quoting rules and parsing it again
//   gives the same line;
// - the expansion keeps the program as the first argument, hands each
//   value on as it is, and appends the document to a line without a file code;
// - list values have no empty element;
// - the file that desktop_file_of_id finds for an id in a tree of
//   directories, files and links is the first that trying every split of
//   the id in order finds, maps back to the id, and costs at most a
//   question per directory, rest of the id and dash.
#include <algorithm>
#include <map>
#include <string>

#include "desktop_entry.h"
#include "memory_tree.h"
#include "support.h"

namespace {

using host::xdg::ExecArg;
using host::xdg::ExecLine;
using host::xdg::ExecPiece;

bool same(const ExecLine &a, const ExecLine &b) {
  if (a.file_code != b.file_code || a.args.size() != b.args.size()) return false;
  for (size_t i = 0; i < a.args.size(); ++i) {
    const ExecArg &x = a.args[i], &y = b.args[i];
    if (x.keep_empty != y.keep_empty || x.pieces.size() != y.pieces.size()) return false;
    for (size_t k = 0; k < x.pieces.size(); ++k)
      if (x.pieces[k].code != y.pieces[k].code || x.pieces[k].text != y.pieces[k].text) return false;
  }
  return true;
}

// The line in Exec syntax: literal text quoted, field codes outside quotes.
std::string write_exec(const ExecLine &line) {
  std::string out;
  for (const ExecArg &arg : line.args) {
    if (!out.empty()) out += ' ';
    for (const ExecPiece &p : arg.pieces) {
      if (p.code) {
        out += '%';
        out += p.code;
        continue;
      }
      out += '"';
      for (char c : p.text) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        out += c;
      }
      out += '"';
    }
    // Quoted text that left no literal piece ("" alone, or before codes)
    // keeps the argument even when its expansion is empty.
    bool literal = false;
    for (const ExecPiece &p : arg.pieces) literal = literal || !p.code;
    if (arg.keep_empty && !literal) out += "\"\"";
  }
  return out;
}

std::string describe(const ExecLine &line) {
  std::string out;
  for (const ExecArg &arg : line.args) {
    out += "[";
    for (const ExecPiece &p : arg.pieces) out += p.code ? std::string("%") + p.code : fuzz::show(p.text);
    out += arg.keep_empty ? " keep]" : "]";
  }
  return out;
}

void check_exec(std::string_view exec) {
  ExecLine line;
  std::string error;
  std::string context = "Exec " + fuzz::show(exec);
  if (!host::xdg::parse_exec(exec, &line, &error)) {
    FUZZ_CHECK(line.args.empty() && line.file_code == 0 && !error.empty(), context);
    return;
  }
  context += " parsed as " + describe(line);
  FUZZ_CHECK(!line.args.empty() && !line.args[0].pieces.empty(), context);
  for (const ExecPiece &p : line.args[0].pieces) FUZZ_CHECK(p.code == 0, context);
  int file_codes = 0;
  for (const ExecArg &arg : line.args) {
    FUZZ_CHECK(!arg.pieces.empty() || arg.keep_empty, context);
    for (size_t k = 0; k < arg.pieces.size(); ++k) {
      const ExecPiece &p = arg.pieces[k];
      FUZZ_CHECK(p.code == 0 || std::string_view("fFuUick").find(p.code) != std::string_view::npos, context);
      if (p.code == 0) {
        FUZZ_CHECK(!p.text.empty(), context + ": empty literal");
        FUZZ_CHECK(k == 0 || arg.pieces[k - 1].code != 0, context + ": literals in a row");
      } else {
        FUZZ_CHECK(p.text.empty(), context);
      }
      if (p.code && std::string_view("fFuU").find(p.code) != std::string_view::npos) {
        ++file_codes;
        FUZZ_CHECK(p.code == line.file_code, context);
      }
      if (p.code == 'F' || p.code == 'U' || p.code == 'i')
        FUZZ_CHECK(arg.pieces.size() == 1 && !arg.keep_empty, context + ": %" + p.code + " not alone");
    }
  }
  FUZZ_CHECK(file_codes <= 1 && (file_codes == 1) == (line.file_code != 0), context);

  std::string written = write_exec(line);
  ExecLine again;
  FUZZ_CHECK(host::xdg::parse_exec(written, &again, &error), context + ", written " + fuzz::show(written) +
                                                                 " refused: " + error);
  FUZZ_CHECK(same(line, again), context + ", written " + fuzz::show(written) + " parsed as " + describe(again));

  host::xdg::ExecValues values{"/doc/file name.txt", "file:///doc/file%20name.txt", "App \"Name\"", "icon-x",
                               "/apps/x.desktop"};
  std::vector<std::string> argv = host::xdg::expand_exec(line, values);
  std::string program;
  for (const ExecPiece &p : line.args[0].pieces) program += p.text;
  FUZZ_CHECK(!argv.empty() && argv[0] == program, context);
  if (!line.file_code) FUZZ_CHECK(argv.back() == values.file, context);
  // Each argument is made of its pieces, never split: at most one argument
  // per argument of the line, and two for %i.
  size_t most = line.args.size() + (line.file_code ? 0 : 1);
  for (const ExecArg &arg : line.args)
    if (arg.pieces.size() == 1 && arg.pieces[0].code == 'i') ++most;
  FUZZ_CHECK(argv.size() <= most, context);
}

// Every split of rest in order, the flat name first: the first file found.
std::string every_split(MemoryTree &tree, const std::string &prefix, std::string_view rest) {
  std::string flat = prefix + std::string(rest);
  if (tree.regular_file(flat)) return flat;
  for (size_t i = 1; i + 1 < rest.size(); ++i) {
    if (rest[i] != '-') continue;
    std::string sub = prefix + std::string(rest.substr(0, i));
    host::xdg::DesktopTree::Identity identity;
    if (!tree.directory(sub, &identity)) continue;
    std::string found = every_split(tree, sub + "/", rest.substr(i + 1));
    if (!found.empty()) return found;
  }
  return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string_view text = fuzz::bytes(data, size);
  host::xdg::DesktopEntry e = host::xdg::parse_desktop_entry(text);
  for (const std::string &t : e.mime_types) FUZZ_CHECK(!t.empty(), "empty MimeType element");
  check_exec(e.exec);
  check_exec(text);
  for (const std::string &t : host::xdg::split_list(text)) FUZZ_CHECK(!t.empty(), "empty list element");

  // Desktop file ids: the entry's Name is the id; the tree has the
  // directories that its Icon lists, ';'-separated, the links of its
  // TryExec ("name=target"; an empty target is the root) and the files of
  // its Path, so that the input chooses all.
  std::string id = e.name.empty() ? std::string(text.substr(0, 64)) : e.name;
  if (id.size() > 64) id.resize(64);
  MemoryTree tree;
  for (const std::string &d : host::xdg::split_list(e.icon)) tree.add(d, true);
  for (const std::string &l : host::xdg::split_list(e.try_exec)) {
    size_t eq = l.find('=');
    if (eq == std::string::npos) continue;
    std::string target = l.substr(eq + 1);
    tree.add(l.substr(0, eq), true, &target);
  }
  for (const std::string &f : host::xdg::split_list(e.path)) tree.add(f, false);
  std::string found = host::xdg::desktop_file_of_id(id, tree);
  std::string context = "id " + fuzz::show(id) + " found " + fuzz::show(found);
  size_t bound = tree.directories() * (id.size() + 1) * (id.size() + 1);
  FUZZ_CHECK(tree.queries <= bound, context + " after " + std::to_string(tree.queries) + " questions");
  if (!host::xdg::is_desktop_id(id)) {
    FUZZ_CHECK(found.empty(), context);
    return 0;
  }
  if (!found.empty()) {
    FUZZ_CHECK(host::xdg::desktop_id_from_relative(found) == id, context);
    FUZZ_CHECK(tree.regular_file(found), context);
  }
  // Trying every split costs 2^dashes: only for ids with few.
  if (std::count(id.begin(), id.end(), '-') <= 12) FUZZ_CHECK(every_split(tree, "", id) == found, context);
  return 0;
}
