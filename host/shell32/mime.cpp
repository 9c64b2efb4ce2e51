// MIME types of documents: the shared-mime-info glob files, aliases and
// subclasses, the content test, URL schemes and file: URLs.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "../internal/sys.h"
#include "../internal/utf.h"
#include "freedesktop.h"
#include "mime.h"

namespace host::xdg {

namespace {

// Calls fn for each line of text, without its line end ("\n" or "\r\n").
template <class Fn>
void for_each_line(std::string_view text, Fn fn) {
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    fn(line);
    // Stop here when the last line has no line end. A text that does end in one leaves nothing
    // over, so "a\n\nb\n" gives "a", "" and "b" with no empty line after them, and an empty text
    // gives no call.
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
}

// One character of a name: a UTF-8 sequence, or a lone byte that begins none
// (kept apart from every code point, so that no range of a pattern holds it).
size_t next_char(std::string_view s, size_t i, char32_t *cp) {
  // The caller keeps i below s.size(). The result is at least 1, so a loop that adds it always
  // advances: a lone 0xE9 byte gives length 1 and the value 0x800000E9, above the last code point
  // 0x10FFFF.
  if (size_t n = utf::utf8_sequence(s, i, cp)) return n;
  *cp = 0x80000000u | static_cast<unsigned char>(s[i]);
  return 1;
}

bool contains_ignoring_case(const std::vector<std::string> &list, std::string_view s) {
  for (const auto &e : list)
    if (utf::equal_ignoring_ascii_case(e, s)) return true;
  return false;
}

// Checks the shape only: exactly one '/' with text on both sides, and no blank, control character,
// ':' or ';'. The cast to unsigned char keeps bytes from 0x80 up from counting as negative, so
// they pass.
bool is_mime_type(std::string_view t) {
  size_t slash = t.find('/');
  if (slash == 0 || slash == std::string_view::npos || slash + 1 == t.size()) return false;
  if (t.find('/', slash + 1) != std::string_view::npos) return false;
  for (char c : t)
    if (static_cast<unsigned char>(c) <= ' ' || c == ':' || c == ';') return false;
  return true;
}

// The tail may be the whole of s: the name ".txt" matches "*.txt".
bool ends_with(std::string_view s, std::string_view tail, bool cs) {
  if (s.size() < tail.size()) return false;
  std::string_view end = s.substr(s.size() - tail.size());
  return cs ? end == tail : utf::equal_ignoring_ascii_case(end, tail);
}

// Matches one "[...]" set at p[pi] against the character c. *end receives
// the index after the closing ']', or npos when the set is not closed (the
// '[' is then an ordinary character).
bool match_set(std::string_view p, size_t pi, char32_t c, size_t *end) {
  size_t i = pi + 1;
  bool negate = false;
  if (i < p.size() && (p[i] == '!' || p[i] == '^')) {
    negate = true;
    ++i;
  }
  bool matched = false;
  bool first = true;
  // A ']' straight after the opening (or after the negation sign) is a member, not the end: "[]a]"
  // holds ']' and 'a'.
  while (i < p.size() && (p[i] != ']' || first)) {
    first = false;
    char32_t lo;
    if (p[i] == '\\' && i + 1 < p.size()) ++i;
    i += next_char(p, i, &lo);
    char32_t hi = lo;
    // A '-' makes a range only when a character other than the closing ']' follows it, so "[a-]"
    // holds 'a' and '-'. A range written backwards, such as "[z-a]", holds nothing.
    if (i + 1 < p.size() && p[i] == '-' && p[i + 1] != ']') {
      ++i;
      if (p[i] == '\\' && i + 1 < p.size()) ++i;
      i += next_char(p, i, &hi);
    }
    if (c >= lo && c <= hi) matched = true;
  }
  // An unclosed set reports no match even if a member matched on the way; the caller goes by *end
  // and compares the '[' itself.
  if (i >= p.size()) {
    *end = std::string_view::npos;
    return false;
  }
  *end = i + 1;
  return matched != negate;
}

}  // namespace

// The views put in *rule point into line, so the text behind it must outlive the rule. On false
// neither *rule nor *noglobs is written.
bool parse_glob_line(std::string_view line, GlobFormat format, GlobRule *rule, bool *noglobs) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty() || line[0] == '#') return false;
  std::string_view type, pattern, flags;
  int weight = 50;
  if (format == GlobFormat::globs) {
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return false;
    type = line.substr(0, colon);
    pattern = line.substr(colon + 1);
  } else {
    // weight:type:pattern[:flags[:fields that a later version may add]]
    size_t c1 = line.find(':');
    // At most six characters of weight: that keeps the sum below within an int (999999 at most)
    // before it is capped at 100.
    if (c1 == std::string_view::npos || c1 == 0 || c1 > 6) return false;
    size_t c2 = line.find(':', c1 + 1);
    if (c2 == std::string_view::npos) return false;
    size_t c3 = line.find(':', c2 + 1);
    // For "50:text/x-csrc:*.c:cs" the colons are at 2, 14 and 18: the type is the 11 characters
    // from 3, the pattern the 3 characters from 15, and the flags start at 19.
    type = line.substr(c1 + 1, c2 - c1 - 1);
    pattern = line.substr(c2 + 1, c3 == std::string_view::npos ? std::string_view::npos : c3 - c2 - 1);
    if (c3 != std::string_view::npos) {
      flags = line.substr(c3 + 1);
      // Whatever follows a fourth colon is dropped, so that added fields do not run into the last
      // flag.
      flags = flags.substr(0, flags.find(':'));
    }
    weight = 0;
    for (char c : line.substr(0, c1)) {
      if (c < '0' || c > '9') return false;
      weight = weight * 10 + (c - '0');
    }
    weight = std::min(weight, 100);
  }
  if (!is_mime_type(type) || pattern.empty()) return false;
  bool cs = false;
  // The flags are a comma-separated list; "cs" makes the pattern case-sensitive, and flags with
  // other names are passed over without rejecting the line.
  while (!flags.empty()) {
    size_t comma = flags.find(',');
    if (flags.substr(0, comma) == "cs") cs = true;
    if (comma == std::string_view::npos) break;
    flags.remove_prefix(comma + 1);
  }
  *rule = GlobRule{type, pattern, weight, cs};
  *noglobs = pattern == "__NOGLOBS__";
  return true;
}

GlobFile parse_glob_file(std::string_view text, GlobFormat format) {
  GlobFile file;
  for_each_line(text, [&](std::string_view line) {
    GlobRule rule;
    bool noglobs;
    if (!parse_glob_line(line, format, &rule, &noglobs)) return;
    if (noglobs)
      file.noglobs.push_back(rule.type);
    else
      file.rules.push_back(rule);
  });
  return file;
}

// Matches the whole name without recursion. Only the last '*' is remembered, as the place to go
// back to. "a*bc" on "abbc": the star first takes nothing, 'b' matches and 'c' fails on the second
// 'b'; the star then takes one 'b', and "bc" matches the rest.
bool glob_match(std::string_view p, std::string_view s) {
  size_t pi = 0, si = 0;
  size_t star_p = std::string_view::npos, star_s = 0;
  while (si < s.size() || pi < p.size()) {
    if (pi < p.size()) {
      char pc = p[pi];
      if (pc == '*') {
        // The star starts by taking nothing: star_s is where its text would end, and star_p is the
        // pattern position after it. An earlier star needs no second try once a later one is
        // reached.
        star_p = ++pi;
        star_s = si;
        continue;
      }
      // With the name used up and pattern left over, only a '*' could still match; anything else
      // falls through to the mismatch handling.
      if (si < s.size()) {
        char32_t c;
        size_t len = next_char(s, si, &c);
        if (pc == '?') {
          ++pi;
          si += len;
          continue;
        }
        if (pc == '[') {
          size_t end;
          bool m = match_set(p, pi, c, &end);
          if (end != std::string_view::npos) {
            if (m) {
              pi = end;
              si += len;
              continue;
            }
            // A closed set that does not hold the character is a real mismatch. Falling through
            // would compare the '[' literally, which is meant only for an unclosed one.
            goto mismatch;
          }
          // An unclosed '[' is an ordinary character.
        }
        // A backslash makes the next pattern character ordinary; one at the very end stands for
        // itself. The comparison is by bytes, which is enough for literal UTF-8 text because equal
        // characters have equal bytes.
        if (pc == '\\' && pi + 1 < p.size()) ++pi;
        if (p[pi] == s[si]) {
          ++pi;
          ++si;
          continue;
        }
      }
    }
  mismatch:
    // Let the last '*' take one more character and try again.
    if (star_p == std::string_view::npos || star_s >= s.size()) return false;
    char32_t ignored;
    // Advance by a whole character, so that a '?' or a set after the star never starts in the
    // middle of a UTF-8 sequence.
    star_s += next_char(s, star_s, &ignored);
    si = star_s;
    pi = star_p;
  }
  return true;
}

// Nothing is parsed here: the text is kept and matches() scans it on every call. Add directories
// highest priority first, since __NOGLOBS__ in one affects only those added after it, and ties
// keep this order.
void GlobSet::add_directory(std::string text, GlobFormat format) {
  dirs_.push_back(Dir{std::move(text), format});
}

namespace {

// The values index found[] in GlobSet::matches, which prefers the lower ones, so their order is
// part of the matching rules.
enum class PatternKind { literal, suffix, other };

// "makefile" is literal, "*.tar.gz" a suffix and "*.[ch]" other. A lone "*" counts as a suffix
// with an empty tail. A backslash makes a pattern other, since only glob_match undoes escapes.
PatternKind pattern_kind(std::string_view p) {
  bool star_first = false;
  for (size_t i = 0; i < p.size(); ++i) {
    char c = p[i];
    if (c == '*' || c == '?' || c == '[' || c == '\\') {
      if (i == 0 && c == '*') {
        star_first = true;
        continue;
      }
      return PatternKind::other;
    }
  }
  return star_first ? PatternKind::suffix : PatternKind::literal;
}

// The pattern field of a glob-file line, found without reading the rest, so
// that the lines whose pattern cannot match are passed over cheaply.
std::string_view pattern_field(std::string_view line, GlobFormat format) {
  // The line as parse_glob_line reads it, so that both see one pattern.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty() || line[0] == '#') return {};
  size_t colons[3];
  // A globs line needs only its first colon, and the pattern is all that follows it, further
  // colons included. A globs2 line needs up to three, the third being optional.
  size_t n = 0, want = format == GlobFormat::globs ? 1 : 3;
  for (size_t i = 0; i < line.size() && n < want; ++i)
    if (line[i] == ':') colons[n++] = i;
  if (format == GlobFormat::globs) return n == 1 ? line.substr(colons[0] + 1) : std::string_view();
  if (n < 2) return {};
  size_t end = n == 3 ? colons[2] : line.size();
  return line.substr(colons[1] + 1, end - colons[1] - 1);
}

}  // namespace

// Scans each directory's text line by line with the cheap tests first. The kind of pattern decides
// before the weight: a literal match beats a heavier suffix, and a suffix beats a heavier general
// pattern. More than one type in the result means that the name alone does not settle it.
std::vector<std::string> GlobSet::matches(std::string_view name, bool *literal) const {
  // The matches of each kind of pattern: literal, suffix ("*.ext", only the
  // longest kept) and any other.
  std::vector<GlobRule> found[3];
  auto consider = [&](PatternKind kind, const GlobRule &a) {
    std::vector<GlobRule> &f = found[static_cast<int>(kind)];
    if (kind == PatternKind::suffix && !f.empty()) {
      // For "x.tar.gz", "*.tar.gz" (8 characters) throws out an earlier "*.gz" (4), and a later
      // "*.gz" is turned away. Suffixes of equal length are all kept, for the weights to order.
      if (a.pattern.size() < f.front().pattern.size()) return;
      if (a.pattern.size() > f.front().pattern.size()) f.clear();
    }
    f.push_back(a);
  };
  // glob_match compares exactly, so ignoring case needs both sides lowered. The name is lowered
  // once for the call, and folded is a buffer used again for each pattern.
  std::string lower = utf::ascii_lowered(name), folded;
  auto matches = [&](std::string_view p, PatternKind kind, bool cs) {
    switch (kind) {
      case PatternKind::literal: return cs ? p == name : utf::equal_ignoring_ascii_case(p, name);
      case PatternKind::suffix: return ends_with(name, p.substr(1), cs);
      case PatternKind::other: break;
    }
    if (cs) return glob_match(p, name);
    folded = utf::ascii_lowered(p);
    return glob_match(folded, lower);
  };
  // Types named by __NOGLOBS__ wait in blocked_here until their directory is done: the directory's
  // own patterns for the type still count, wherever the line stands, and only later directories
  // lose theirs.
  std::vector<std::string_view> blocked, blocked_here;
  auto is_blocked = [&](std::string_view type) {
    for (auto b : blocked)
      if (utf::equal_ignoring_ascii_case(b, type)) return true;
    return false;
  };
  for (const Dir &dir : dirs_) {
    for_each_line(dir.text, [&](std::string_view line) {
      std::string_view p = pattern_field(line, dir.format);
      if (p.empty()) return;
      GlobRule r;
      bool noglobs;
      if (p == "__NOGLOBS__") {
        if (parse_glob_line(line, dir.format, &r, &noglobs)) blocked_here.push_back(r.type);
        return;
      }
      PatternKind kind = pattern_kind(p);
      // Once a literal matched, no wildcard can win.
      if (kind != PatternKind::literal && !found[0].empty()) return;
      // Ignoring case first: a case-sensitive match is also one ignoring
      // case, and most lines fail here before the rest is read.
      if (!matches(p, kind, false)) return;
      if (!parse_glob_line(line, dir.format, &r, &noglobs) || is_blocked(r.type)) return;
      if (r.case_sensitive && !matches(p, kind, true)) return;
      consider(kind, r);
    });
    blocked.insert(blocked.end(), blocked_here.begin(), blocked_here.end());
    blocked_here.clear();
  }
  // Only one kind goes on; matches of the other kinds are dropped, not appended as weaker
  // candidates.
  std::vector<GlobRule> &won = !found[0].empty() ? found[0] : !found[1].empty() ? found[1] : found[2];
  if (literal) *literal = !found[0].empty();
  // The heavier pattern first; on equal weights a case-sensitive one, being
  // the more specific ("*.C" over "*.c" for "x.C"), then priority order.
  std::stable_sort(won.begin(), won.end(), [](const GlobRule &a, const GlobRule &b) {
    return a.weight != b.weight ? a.weight > b.weight : a.case_sensitive && !b.case_sensitive;
  });
  std::vector<std::string> types;
  for (const GlobRule &r : won)
    if (!contains_ignoring_case(types, r.type)) types.emplace_back(r.type);
  return types;
}

std::string GlobSet::match(std::string_view name) const {
  std::vector<std::string> types = matches(name);
  return types.empty() ? std::string() : types.front();
}

// The pairs are views into text, so it must outlive them. A line counts only when it has exactly
// two words, both shaped like MIME types; blanks around them are allowed.
std::vector<std::pair<std::string_view, std::string_view>> parse_type_pairs(std::string_view text) {
  std::vector<std::pair<std::string_view, std::string_view>> pairs;
  for_each_line(text, [&](std::string_view line) {
    if (line.empty() || line[0] == '#') return;
    auto is_space = [](char c) { return c == ' ' || c == '\t'; };
    size_t a = 0;
    while (a < line.size() && is_space(line[a])) ++a;
    size_t b = a;
    while (b < line.size() && !is_space(line[b])) ++b;
    size_t c = b;
    while (c < line.size() && is_space(line[c])) ++c;
    size_t d = c;
    while (d < line.size() && !is_space(line[d])) ++d;
    size_t e = d;
    while (e < line.size() && is_space(line[e])) ++e;
    std::string_view first = line.substr(a, b - a), second = line.substr(c, d - c);
    // e stops short of the line end when there is a third word, and the line is then skipped
    // whole.
    if (e != line.size() || !is_mime_type(first) || !is_mime_type(second)) return;
    pairs.emplace_back(first, second);
  });
  return pairs;
}

void TypeRelations::add_aliases(std::string text) {
  // The pairs view this text. It is held through a pointer so that growing texts_ does not move
  // the characters, as moving a short std::string would.
  texts_.push_back(std::make_unique<const std::string>(std::move(text)));
  for (const auto &p : parse_type_pairs(*texts_.back())) aliases_.push_back(p);
}

void TypeRelations::add_subclasses(std::string text) {
  texts_.push_back(std::make_unique<const std::string>(std::move(text)));
  for (const auto &p : parse_type_pairs(*texts_.back())) subclasses_.push_back(p);
}

// The first pair that fits wins, so the directory added first decides. One step only: with a to b
// and b to c, the result for a is b. Empty when type is no alias; an alias naming itself is
// ignored.
std::string TypeRelations::canonical(std::string_view type) const {
  for (const auto &[alias, target] : aliases_)
    if (utf::equal_ignoring_ascii_case(alias, type) && !utf::equal_ignoring_ascii_case(target, type)) return std::string(target);
  return {};
}

// Direct parents only, as the files spell them, gathered from all directories and not turned into
// canonical names. A type listed as its own parent is left out.
std::vector<std::string> TypeRelations::parents(std::string_view type) const {
  std::vector<std::string> out;
  for (const auto &[child, parent] : subclasses_) {
    if (!utf::equal_ignoring_ascii_case(child, type) || utf::equal_ignoring_ascii_case(parent, type)) continue;
    if (!contains_ignoring_case(out, parent)) out.emplace_back(parent);
  }
  return out;
}

std::string TypeRelations::canonical_form(std::string_view type) const {
  std::string c = canonical(type);
  return c.empty() ? std::string(type) : c;
}

std::vector<std::string> TypeRelations::names_of(std::string_view canonical_type) const {
  std::vector<std::string> out{std::string(canonical_type)};
  for (const auto &[alias, target] : aliases_) {
    if (!utf::equal_ignoring_ascii_case(target, canonical_type)) continue;
    // An alias that a higher directory defined otherwise is not a name of it.
    if (!utf::equal_ignoring_ascii_case(canonical_form(alias), canonical_type)) continue;
    if (!contains_ignoring_case(out, alias)) out.emplace_back(alias);
  }
  return out;
}

std::vector<std::string> type_fallbacks(std::string_view type, const TypeRelations &rel) {
  // The first element is the canonical type itself, then its parents, then theirs. Only names not
  // yet in out are added, so a cycle in the files ends the walk instead of looping.
  std::vector<std::string> out{rel.canonical_form(type)};
  // Breadth first: out doubles as the queue.
  for (size_t i = 0; i < out.size(); ++i) {
    std::vector<std::string> parents = rel.parents(out[i]);
    // The parents of an alias's own lines count too, as the files write it.
    if (i == 0 && !utf::equal_ignoring_ascii_case(type, out[0]))
      for (auto &p : rel.parents(type)) parents.push_back(std::move(p));
    for (const auto &p : parents) {
      std::string c = rel.canonical_form(p);
      if (!contains_ignoring_case(out, c)) out.push_back(std::move(c));
    }
  }
  return out;
}

bool is_subclass_of(std::string_view type, std::string_view base, const TypeRelations &rel) {
  // All names are lowered here, so the comparisons below can be exact.
  std::string b = utf::ascii_lowered(rel.canonical_form(base));
  std::vector<std::string> seen{utf::ascii_lowered(rel.canonical_form(type))};
  for (size_t i = 0; i < seen.size(); ++i) {
    // A copy, not a reference: the push_back below may move the elements of seen.
    std::string t = seen[i];
    if (t == b) return true;
    if (b.size() > 2 && b.compare(b.size() - 2, 2, "/*") == 0 && t.compare(0, b.size() - 1, b, 0, b.size() - 1) == 0)
      return true;
    // These two implicit parents are tested for each ancestor as well, so a type whose declared
    // parent is some text/ type also counts as text/plain.
    if (b == "text/plain" && t.rfind("text/", 0) == 0) return true;
    if (b == "application/octet-stream" && t.rfind("inode/", 0) != 0) return true;
    for (const auto &p : rel.parents(t)) {
      std::string c = utf::ascii_lowered(rel.canonical_form(p));
      if (std::find(seen.begin(), seen.end(), c) == seen.end()) seen.push_back(std::move(c));
    }
  }
  return false;
}

std::string decide_type(const std::vector<std::string> &globs, bool have_magic, const std::string &magic_type,
                        int magic_priority, bool text_like, const TypeRelations &rel,
                        TypeEvidence *evidence) {
  // A single name settles it, whatever the content says.
  if (globs.size() == 1) {
    *evidence = TypeEvidence::glob;
    return globs[0];
  }
  std::string content = have_magic ? magic_type : text_like ? "text/plain" : "application/octet-stream";
  TypeEvidence content_evidence = have_magic ? TypeEvidence::magic : TypeEvidence::text_test;
  // Content alone never makes a file application/x-desktop here; only its name can. The evidence
  // still says how the content was recognised.
  if (utf::equal_ignoring_ascii_case(content, "application/x-desktop")) content = "text/plain";
  if (globs.empty()) {
    *evidence = content_evidence;
    return content;
  }
  // Strong magic outranks names that disagree with each other. At 79 or less the content only
  // chooses among the names.
  if (have_magic && magic_priority >= 80) {
    *evidence = TypeEvidence::magic;
    return content;
  }
  // Binary content that no rule knows tells nothing between the names.
  if (!utf::equal_ignoring_ascii_case(content, "application/octet-stream"))
    for (const auto &g : globs)
      if (is_subclass_of(g, content, rel)) {
        *evidence = content_evidence;
        return g;
      }
  *evidence = TypeEvidence::glob;
  return globs[0];
}

// Text means valid UTF-8 without a NUL; other control characters do not matter, and an empty head
// is text. complete tells whether head reaches the end of the file.
const char *sniff_type(std::string_view head, bool complete) {
  if (head.find('\0') != std::string_view::npos) return "application/octet-stream";
  for (size_t i = 0; i < head.size();) {
    char32_t cp;
    size_t n = utf::utf8_sequence(head, i, &cp);
    if (n == 0) {
      // A sequence cut off by the end of the buffer is no sign of binary data when the file goes
      // on; in a complete file it is.
      if (!complete && utf::is_cut_utf8_sequence(head, i)) break;
      return "application/octet-stream";
    }
    i += n;
  }
  return "text/plain";
}

std::string url_scheme(std::string_view s) {
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (s.empty() || !utf::is_ascii_letter(s[0])) return {};
  size_t i = 1;
  while (i < s.size() && (utf::is_ascii_letter(s[i]) || digit(s[i]) || s[i] == '+' || s[i] == '-' || s[i] == '.')) ++i;
  // At least two characters before the ':', so that a drive path such as "C:\x" is not taken for a
  // URL.
  if (i < 2 || i >= s.size() || s[i] != ':') return {};
  return utf::ascii_lowered(s.substr(0, i));
}

bool local_path_from_file_url(std::string_view url, std::string *path) {
  if (url_scheme(url) != "file") return false;
  std::string_view rest = url.substr(5);
  // The query and fragment are cut before decoding, so an escaped "%3F" or "%23" stays part of the
  // path.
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
  std::string out;
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '%') {
      out += rest[i];
      continue;
    }
    if (i + 2 >= rest.size()) return false;
    int h = hex(rest[i + 1]), l = hex(rest[i + 2]);
    // "%41" gives 4 * 16 + 1 = 65, 'A'. "%00" is refused because a NUL would end the path early in
    // a C call. *path is written only after the whole URL has decoded.
    if (h < 0 || l < 0 || (h == 0 && l == 0)) return false;
    out += static_cast<char>(h * 16 + l);
    i += 2;
  }
  *path = std::move(out);
  return true;
}

std::string file_url_from_path(std::string_view path) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out = "file://";
  for (char ch : path) {
    unsigned char c = static_cast<unsigned char>(ch);
    bool keep = utf::is_ascii_letter(c) || (c >= '0' && c <= '9') ||
                (c != 0 && std::string_view("-._~/!$&'()*+,;=:@").find(ch) != std::string_view::npos);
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

// The process-wide MIME data, read on first need.

namespace {

// Each flag means that reading was tried, not that a file was found, so missing files are not
// looked for again until reset_mime_cache(). Aliases and subclasses have separate flags but fill
// one TypeRelations.
struct MimeCache {
  bool have_globs = false;
  GlobSet globs;
  bool have_aliases = false, have_subclasses = false;
  TypeRelations relations;
  bool have_magic = false;
  MagicSet magic;
};

std::unique_ptr<MimeCache> mime_cache;

MimeCache &cache() {
  if (!mime_cache) mime_cache = std::make_unique<MimeCache>();
  return *mime_cache;
}

const GlobSet &glob_set() {
  MimeCache &c = cache();
  if (!c.have_globs) {
    c.have_globs = true;
    std::string text;
    // The order of base_dirs().data is the priority order that GlobSet relies on for __NOGLOBS__
    // and for ties.
    for (const auto &dir : base_dirs().data) {
      // Each directory uses its globs2 when it has one, else the older globs.
      if (read_file(join(dir, "mime/globs2"), &text))
        c.globs.add_directory(std::move(text), GlobFormat::globs2);
      else if (read_file(join(dir, "mime/globs"), &text))
        c.globs.add_directory(std::move(text), GlobFormat::globs);
    }
  }
  return c.globs;
}

const MagicSet &magic_set() {
  MimeCache &c = cache();
  if (!c.have_magic) {
    c.have_magic = true;
    std::string data;
    // Here too the order matters: a directory's __NOMAGIC__ types block the sections of
    // directories added later.
    for (const auto &dir : base_dirs().data)
      if (read_file(join(dir, "mime/magic"), &data)) c.magic.add_directory(std::move(data));
  }
  return c.magic;
}

}  // namespace

const TypeRelations &type_aliases() {
  MimeCache &c = cache();
  if (!c.have_aliases) {
    c.have_aliases = true;
    std::string text;
    for (const auto &dir : base_dirs().data)
      if (read_file(join(dir, "mime/aliases"), &text)) c.relations.add_aliases(std::move(text));
  }
  return c.relations;
}

const TypeRelations &type_relations() {
  MimeCache &c = cache();
  // The aliases are loaded first because walking the parents turns each name into its canonical
  // form.
  type_aliases();
  if (!c.have_subclasses) {
    c.have_subclasses = true;
    std::string text;
    for (const auto &dir : base_dirs().data)
      if (read_file(join(dir, "mime/subclasses"), &text)) c.relations.add_subclasses(std::move(text));
  }
  return c.relations;
}

size_t sniff_length() {
  size_t extent = magic_set().extent();
  return extent == 0 || extent > kSniffBytes ? kSniffBytes : extent;
}

std::string mime_type_of_file(const std::string &posix_path, mode_t mode, TypeEvidence *evidence) {
  *evidence = TypeEvidence::file_kind;
  if (S_ISDIR(mode)) return "inode/directory";
  if (S_ISFIFO(mode)) return "inode/fifo";
  if (S_ISCHR(mode)) return "inode/chardevice";
  if (S_ISBLK(mode)) return "inode/blockdevice";
  if (S_ISSOCK(mode)) return "inode/socket";
  size_t slash = posix_path.find_last_of('/');
  std::string_view name = std::string_view(posix_path).substr(slash == std::string::npos ? 0 : slash + 1);
  bool literal = false;
  std::vector<std::string> globs = glob_set().matches(name, &literal);
  // The common case: one name settles the type, and neither the document nor the magic files are
  // opened.
  if (globs.size() == 1) {
    *evidence = literal ? TypeEvidence::literal : TypeEvidence::glob;
    return globs[0];
  }

  // The content decides. Opened without blocking (a FIFO put in the file's
  // place between the caller's stat and this open must not hang the
  // lookup), and read only when it is still a regular file: one read of as
  // many bytes as the magic rules can reach.
  std::string head;
  bool complete = false, readable = false;
  int fd = host::sys.openat(AT_FDCWD, posix_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0);
  if (fd >= 0) {
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
      // An empty file with several names goes on instead: its empty head passes the text test, so
      // a text type among the names is preferred.
      if (st.st_size == 0 && globs.empty()) {
        ::close(fd);
        // An empty file is most likely meant to be written in.
        *evidence = TypeEvidence::empty;
        return "text/plain";
      }
      head.resize(sniff_length());
      ssize_t n = host::robust_read(fd, head.data(), head.size());
      if (n >= 0) {
        readable = true;
        // A short read means that the end of the file was seen. A read that fills the buffer
        // counts as incomplete even if the file ends right there, which only makes sniff_type
        // tolerate a cut last character.
        complete = static_cast<size_t>(n) < head.size();
        head.resize(static_cast<size_t>(n));
      }
    }
    ::close(fd);
  }
  if (!readable) {
    // No bytes to test: the best name, else nothing is known.
    *evidence = globs.empty() ? TypeEvidence::text_test : TypeEvidence::glob;
    return globs.empty() ? "application/octet-stream" : globs[0];
  }
  std::string magic_type;
  int priority = 0;
  bool have_magic = magic_set().match(head, &magic_type, &priority);
  // The string_view makes this compare the characters; two const char pointers would be compared
  // as addresses.
  bool text_like = std::string_view(sniff_type(head, complete)) == "text/plain";
  // Type relations only choose between several names.
  TypeRelations none;
  // With no names decide_type returns before it looks at the relations, so the empty set spares
  // reading the alias and subclass files.
  return decide_type(globs, have_magic, magic_type, priority, text_like, globs.empty() ? none : type_relations(),
                     evidence);
}

// References handed out by type_aliases() and type_relations() end here; the next lookup builds a
// new cache and reads the files again.
void reset_mime_cache() { mime_cache.reset(); }

}  // namespace host::xdg
