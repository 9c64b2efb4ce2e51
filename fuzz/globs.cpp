// The shared-mime-info glob files (globs2 and the older globs), the
// pattern matcher, the alias and subclass files and the type fallbacks.
//
// Input: a file name, a NUL, then the file text (without a NUL, the whole
// input is the text and the names are taken from its patterns). The text is
// read in both formats, and also as the aliases and subclasses files.
// Checked:
// - every rule read has a type of the form major/minor, a pattern, a weight
//   from 0 to 100, and views into the text;
// - a literal pattern matches itself in glob_match, and a rule whose pattern
//   is literal makes the glob set find a type for that name;
// - a type found is, lower-cased, the type of a rule of the file;
// - a name with every byte escaped matches exactly that name;
// - the type fallbacks start with the type's canonical form, hold each type
//   once, and add only declared parents.
#include <algorithm>
#include <string>

#include "globs.h"
#include "mime.h"
#include "relations.h"
#include "support.h"

namespace {

using host::xdg::GlobFormat;

std::string lower(std::string_view s) {
  std::string out(s);
  for (char &c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool inside(std::string_view part, std::string_view text) {
  return part.data() >= text.data() && part.data() + part.size() <= text.data() + text.size();
}

bool is_literal(std::string_view p) { return p.find_first_of("*?[\\") == std::string_view::npos; }

std::string escaped(std::string_view s) {
  std::string out;
  for (char c : s) {
    out += '\\';
    out += c;
  }
  return out;
}

void check_format(std::string_view text, GlobFormat format, const std::vector<std::string_view> &names) {
  std::vector<host::xdg::GlobRule> rules;
  std::vector<std::string_view> noglobs;
  host::xdg::for_each_line(text, [&](std::string_view line) {
    host::xdg::GlobRule rule;
    bool is_noglobs;
    if (!host::xdg::parse_glob_line(line, format, &rule, &is_noglobs)) return;
    if (is_noglobs) noglobs.push_back(rule.type);
    else rules.push_back(rule);
  });
  std::vector<std::string> types;
  for (const auto &r : rules) {
    std::string context = "rule " + fuzz::show(r.type) + " " + fuzz::show(r.pattern);
    FUZZ_CHECK(inside(r.type, text) && inside(r.pattern, text), context);
    FUZZ_CHECK(r.weight >= 0 && r.weight <= 100, context);
    size_t slash = r.type.find('/');
    FUZZ_CHECK(slash != std::string_view::npos && slash > 0 && slash + 1 < r.type.size(), context);
    FUZZ_CHECK(!r.pattern.empty() && r.pattern != "__NOGLOBS__", context);
    if (is_literal(r.pattern)) FUZZ_CHECK(host::xdg::glob_match(r.pattern, r.pattern), context);
    types.push_back(lower(r.type));
  }
  for (auto t : noglobs) FUZZ_CHECK(inside(t, text), "noglobs " + fuzz::show(t));

  host::xdg::GlobSet set;
  set.add_directory(std::string(text), format);
  auto check_match = [&](std::string_view name) {
    std::vector<std::string> found = set.matches(name);
    for (const auto &type : found)
      FUZZ_CHECK(std::find(types.begin(), types.end(), lower(type)) != types.end(),
                 "name " + fuzz::show(name) + " gave " + fuzz::show(type));
    return found.empty() ? std::string() : found.front();
  };
  for (std::string_view name : names) check_match(name);
  // In a single directory nothing is blocked: a literal pattern finds a type.
  size_t tried = 0;
  for (const auto &r : rules) {
    if (tried++ == 16) break;
    if (is_literal(r.pattern))
      FUZZ_CHECK(!check_match(r.pattern).empty(), "literal " + fuzz::show(r.pattern) + " finds nothing");
  }
}

// The pairs of a relations file, as its parser reads them.
std::vector<std::pair<std::string_view, std::string_view>> type_pairs(std::string_view text) {
  std::vector<std::pair<std::string_view, std::string_view>> pairs;
  host::xdg::for_each_line(text, [&](std::string_view line) {
    std::string_view a, b;
    if (host::xdg::parse_type_pair(line, &a, &b)) pairs.emplace_back(a, b);
  });
  return pairs;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string_view input = fuzz::bytes(data, size);
  std::vector<std::string_view> parts = fuzz::fields(input, 2);
  std::string_view text = parts.size() > 1 ? parts[1] : parts[0];
  std::vector<std::string_view> names;
  if (parts.size() > 1) names.push_back(parts[0]);
  names.push_back("x.txt");
  names.push_back("README");

  check_format(text, GlobFormat::globs2, names);
  check_format(text, GlobFormat::globs, names);

  for (std::string_view name : names) {
    std::string e = escaped(name);
    FUZZ_CHECK(host::xdg::glob_match(e, name), "escaped " + fuzz::show(name));
    FUZZ_CHECK(host::xdg::glob_match("*", name), "* and " + fuzz::show(name));
    if (!name.empty()) FUZZ_CHECK(!host::xdg::glob_match(e, name.substr(1)), "escaped " + fuzz::show(name));
    FUZZ_CHECK(host::xdg::glob_match(parts[0], parts[0]) || !is_literal(parts[0]), "literal " + fuzz::show(parts[0]));
  }

  host::xdg::TypeRelations rel;
  rel.add_aliases(std::string(text));
  rel.add_subclasses(std::string(text));
  for (const auto &[a, b] : type_pairs(text)) {
    FUZZ_CHECK(inside(a, text) && inside(b, text), "pair");
    for (std::string_view type : {a, b}) {
      std::vector<std::string> chain = host::xdg::type_fallbacks(type, rel);
      std::string context = "type " + fuzz::show(type) + " falls back to " + fuzz::show_list(chain);
      FUZZ_CHECK(!chain.empty() && lower(chain[0]) == lower(rel.canonical_form(type)), context);
      std::vector<std::string> lowered;
      for (const auto &c : chain) lowered.push_back(lower(c));
      for (const auto &c : lowered) FUZZ_CHECK(std::count(lowered.begin(), lowered.end(), c) == 1, context);
      // Only declared parents follow, never an implicit one.
      for (size_t i = 1; i < chain.size(); ++i) {
        bool declared = false;
        for (const auto &[child, parent] : type_pairs(text))
          if (lower(rel.canonical_form(parent)) == lowered[i]) declared = true;
        FUZZ_CHECK(declared, context);
      }
    }
  }
  return 0;
}
