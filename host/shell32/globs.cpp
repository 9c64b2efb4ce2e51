// The glob files: their lines, shell-style patterns, and the index of the
// patterns of all directories.
#include "globs.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "../internal/utf.h"
#include "mime.h"
#include "mime_cache.h"
#include "xdg_dirs.h"

namespace host::xdg {

namespace {

// One character of a name: a UTF-8 sequence, or a lone byte that begins none
// (kept apart from every code point, so that no range of a pattern holds it).
size_t next_char(std::string_view s, size_t i, char32_t *cp) {
  if (size_t n = utf::utf8_sequence(s, i, cp)) return n;
  *cp = 0x80000000u | static_cast<unsigned char>(s[i]);
  return 1;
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
  while (i < p.size() && (p[i] != ']' || first)) {
    first = false;
    char32_t lo;
    if (p[i] == '\\' && i + 1 < p.size()) ++i;
    i += next_char(p, i, &lo);
    char32_t hi = lo;
    if (i + 1 < p.size() && p[i] == '-' && p[i + 1] != ']') {
      ++i;
      if (p[i] == '\\' && i + 1 < p.size()) ++i;
      i += next_char(p, i, &hi);
    }
    if (c >= lo && c <= hi) matched = true;
  }
  if (i >= p.size()) {
    *end = std::string_view::npos;
    return false;
  }
  *end = i + 1;
  return matched != negate;
}


// The hash of s in lower case (FNV-1a).
uint32_t lowered_hash(std::string_view s) {
  uint32_t h = 2166136261u;
  for (char c : s) {
    h ^= static_cast<unsigned char>(utf::ascii_lower(c));
    h *= 16777619u;
  }
  return h;
}

// The index of the first byte from at on that is a or b, or size: eight
// bytes at a time, for the one pass over every line of the glob files.
[[gnu::always_inline]] inline size_t find_either(const char *s, size_t at, size_t size, char a, char b) {
  constexpr uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
  const uint64_t wa = ones * static_cast<unsigned char>(a), wb = ones * static_cast<unsigned char>(b);
  for (; at + 8 <= size; at += 8) {
    uint64_t w;
    std::memcpy(&w, s + at, 8);
    uint64_t xa = w ^ wa, xb = w ^ wb;
    // A byte of x is zero where w holds the byte sought; the lowest byte
    // flagged is exact (only bytes above a real match can be flagged wrongly).
    uint64_t hit = ((xa - ones) & ~xa & highs) | ((xb - ones) & ~xb & highs);
    if (hit) {
      if constexpr (std::endian::native == std::endian::little) return at + static_cast<size_t>(std::countr_zero(hit)) / 8;
      for (size_t i = at;; ++i)
        if (s[i] == a || s[i] == b) return i;
    }
  }
  for (; at < size; ++at)
    if (s[at] == a || s[at] == b) return at;
  return size;
}

}  // namespace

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
    if (c1 == std::string_view::npos || c1 == 0 || c1 > 6) return false;
    size_t c2 = line.find(':', c1 + 1);
    if (c2 == std::string_view::npos) return false;
    size_t c3 = line.find(':', c2 + 1);
    type = line.substr(c1 + 1, c2 - c1 - 1);
    pattern = line.substr(c2 + 1, c3 == std::string_view::npos ? std::string_view::npos : c3 - c2 - 1);
    if (c3 != std::string_view::npos) {
      flags = line.substr(c3 + 1);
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

bool glob_match(std::string_view p, std::string_view s) {
  size_t pi = 0, si = 0;
  size_t star_p = std::string_view::npos, star_s = 0;
  while (si < s.size() || pi < p.size()) {
    if (pi < p.size()) {
      char pc = p[pi];
      if (pc == '*') {
        star_p = ++pi;
        star_s = si;
        continue;
      }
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
            goto mismatch;
          }
          // An unclosed '[' is an ordinary character.
        }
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
    star_s += next_char(s, star_s, &ignored);
    si = star_s;
    pi = star_p;
  }
  return true;
}

namespace {

}  // namespace

GlobSet::GlobSet() = default;
GlobSet::~GlobSet() = default;
GlobSet::GlobSet(GlobSet &&) noexcept = default;

void GlobSet::add_directory(std::string text, GlobFormat format) {
  // A pattern keeps its directory in 16 bits; no system has more.
  if (dirs_.size() > UINT16_MAX) return;
  Dir &dir = dirs_.emplace_back();
  dir.text = std::make_unique<const std::string>(std::move(text));
  dir.format = format;
  uint16_t index = static_cast<uint16_t>(dirs_.size() - 1);
  std::string_view all = *dir.text;
  // This loop runs for every line of the system's glob files in each
  // launcher run that types a file, so it parses no line: the colons before
  // the pattern and the line end are found eight bytes at a time, the
  // pattern's few bytes are read once for its kind and hash together, and
  // the patterns are made in room made at once (real lines are 28 bytes
  // and more).
  patterns_.reserve(patterns_.size() + all.size() / 28 + 1);
  const char *s = all.data();
  const size_t size = all.size();
  for (size_t at = 0; at < size;) {
    // The line, and its first colons, found in one scan of its bytes.
    size_t colons[2], n = 0, want = format == GlobFormat::globs ? 1 : 2, i = at;
    while (n < want) {
      i = find_either(s, i, size, ':', '\n');
      if (i == size || s[i] == '\n') break;
      colons[n++] = i++;
    }
    if (i < size && s[i] != '\n') i = find_either(s, i, size, '\n', '\n');
    std::string_view line(s + at, i - at);
    size_t line_at = at;
    at = i + 1;
    // The line as parse_glob_line reads it, so that both see one pattern:
    // without the CR of a "\r\n" line end, and then without one more.
    for (int cr = 0; cr < 2 && !line.empty() && line.back() == '\r'; ++cr) line.remove_suffix(1);
    if (line.empty() || line[0] == '#' || n < want || line.size() > UINT16_MAX) continue;
    // globs2: weight:type:pattern[:flags]; globs: type:pattern (the whole
    // rest of the line).
    size_t begin = colons[want - 1] + 1 - line_at;
    size_t end = begin;
    size_t star = begin < line.size() && line[begin] == '*' ? 1 : 0;
    uint32_t hash = 2166136261u;
    PatternKind kind = star ? PatternKind::suffix : PatternKind::literal;
    for (end += star; end < line.size(); ++end) {
      char c = line[end];
      if (c == ':' && format == GlobFormat::globs2) break;
      if (c == '*' || c == '?' || c == '[' || c == '\\') kind = PatternKind::other;
      hash = (hash ^ static_cast<unsigned char>(utf::ascii_lower(c))) * 16777619u;
    }
    if (end == begin) continue;
    std::string_view p = line.substr(begin, end - begin);
    if (p == "__NOGLOBS__") {
      GlobRule r;
      bool noglobs;
      if (parse_glob_line(line, format, &r, &noglobs)) dir.noglobs.push_back(r.type);
      continue;
    }
    // Another pattern is matched whole; a suffix pattern's key is what
    // follows its '*'.
    size_t skip = kind == PatternKind::suffix ? 1 : 0;
    Pattern pat;
    pat.line_at = static_cast<uint32_t>(line_at);
    pat.line_size = static_cast<uint16_t>(line.size());
    pat.key_at = static_cast<uint16_t>(begin + skip);
    pat.key_size = static_cast<uint16_t>(end - begin - skip);
    pat.dir = index;
    pat.hash = kind == PatternKind::other ? 0 : hash;
    pat.next = 0;
    pat.kind = kind;
    patterns_.push_back(pat);
  }
  rebuild_buckets();
}

void GlobSet::rebuild_buckets() {
  size_t size = 16;
  while (size < patterns_.size()) size *= 2;
  buckets_.assign(size, 0);
  others_.clear();
  // From the last pattern to the first, each put at the head of its
  // bucket, so that every bucket lists its patterns in priority order.
  for (size_t i = patterns_.size(); i-- > 0;) {
    Pattern &p = patterns_[i];
    if (p.kind == PatternKind::other) continue;
    uint32_t &head = buckets_[p.hash & (size - 1)];
    p.next = head;
    head = static_cast<uint32_t>(i + 1);
  }
  for (size_t i = 0; i < patterns_.size(); ++i)
    if (patterns_[i].kind == PatternKind::other) others_.push_back(static_cast<uint32_t>(i));
}

bool GlobSet::blocked(std::string_view type, uint32_t dir) const {
  for (uint32_t d = 0; d < dir; ++d)
    for (auto b : dirs_[d].noglobs)
      if (utf::equal_ignoring_ascii_case(b, type)) return true;
  return false;
}

bool GlobSet::add_cache(std::unique_ptr<MappedFile> file) {
  if (dirs_.size() > UINT16_MAX) return false;
  auto cache = std::make_unique<MimeCache>(file->data());
  if (!cache->valid()) return false;
  Dir &dir = dirs_.emplace_back();
  dir.noglobs = cache->noglobs();
  dir.cache = std::move(cache);
  dir.mapped = std::move(file);
  return true;
}

void GlobSet::collect(PatternKind kind, uint32_t hash, std::string_view key, std::vector<Candidate> *out) const {
  if (buckets_.empty()) return;
  for (uint32_t at = buckets_[hash & (buckets_.size() - 1)]; at != 0; at = patterns_[at - 1].next) {
    const Pattern &p = patterns_[at - 1];
    if (p.kind != kind || p.hash != hash || !utf::equal_ignoring_ascii_case(key_of(p), key)) continue;
    GlobRule r;
    bool noglobs;
    if (parse_glob_line(line_of(p), dirs_[p.dir].format, &r, &noglobs))
      out->push_back(Candidate{r, key_of(p), p.dir, key_of(p) == key});
  }
}

void GlobSet::settle(std::vector<Candidate> *found, std::vector<GlobRule> *won) const {
  if (found->empty()) return;
  // In priority order: the text's patterns come in it, a cache's after them.
  auto by_dir = [](const Candidate &a, const Candidate &b) { return a.dir < b.dir; };
  if (!std::is_sorted(found->begin(), found->end(), by_dir)) std::stable_sort(found->begin(), found->end(), by_dir);
  std::vector<const Candidate *> seen;
  for (const Candidate &c : *found) {
    if (blocked(c.rule.type, c.dir)) continue;
    // Only the first line of a type and pattern stands, whatever the weight
    // and flags of a later one. update-mime-database writes each
    // case-sensitive glob twice, with ":cs" and then without it for older
    // readers: the first keeps its case rule, as gio reads the files.
    bool again = false;
    for (const Candidate *s : seen) again = again || (s->key == c.key && utf::equal_ignoring_ascii_case(s->rule.type, c.rule.type));
    if (again) continue;
    seen.push_back(&c);
    if (c.rule.case_sensitive && !c.exact) continue;
    won->push_back(c.rule);
  }
  found->clear();
}

std::vector<std::string> GlobSet::matches(std::string_view name, bool *literal) const {
  std::vector<GlobRule> won;
  std::vector<Candidate> found;
  const std::string lower = utf::ascii_lowered(name);
  // What one list of every cache gives the name, each with its directory.
  using List = void (MimeCache::*)(std::string_view, std::string_view, std::vector<MimeCache::Match> *) const;
  auto from_caches = [&](List list) {
    std::vector<std::pair<uint16_t, MimeCache::Match>> out;
    std::vector<MimeCache::Match> matches;
    for (uint16_t d = 0; d < dirs_.size(); ++d)
      if (dirs_[d].cache) {
        matches.clear();
        (dirs_[d].cache.get()->*list)(name, lower, &matches);
        for (const auto &m : matches) out.emplace_back(d, m);
      }
    return out;
  };
  // A cache's matches hold in the name's case already.
  auto add_cached = [&](const std::pair<uint16_t, MimeCache::Match> &dm) {
    found.push_back(Candidate{dm.second.rule, dm.second.rule.pattern, dm.first, true});
  };

  collect(PatternKind::literal, lowered_hash(lower), name, &found);
  for (const auto &dm : from_caches(&MimeCache::literals)) add_cached(dm);
  settle(&found, &won);
  if (literal) *literal = !won.empty();

  if (won.empty()) {
    // The longest suffix first: the first one that some pattern names wins.
    auto suffixes = from_caches(&MimeCache::suffixes);
    for (size_t i = 0; won.empty() && i <= name.size(); ++i) {
      collect(PatternKind::suffix, lowered_hash(std::string_view(lower).substr(i)), name.substr(i), &found);
      for (const auto &dm : suffixes)
        if (dm.second.start == i) add_cached(dm);
      settle(&found, &won);
    }
  }

  if (won.empty()) {
    std::string folded;
    for (uint32_t i : others_) {
      const Pattern &p = patterns_[i];
      folded = utf::ascii_lowered(key_of(p));
      if (!glob_match(folded, lower)) continue;
      GlobRule r;
      bool noglobs;
      if (parse_glob_line(line_of(p), dirs_[p.dir].format, &r, &noglobs))
        found.push_back(Candidate{r, key_of(p), p.dir, !r.case_sensitive || glob_match(key_of(p), name)});
    }
    for (const auto &dm : from_caches(&MimeCache::others)) add_cached(dm);
    settle(&found, &won);
  }
  // The heavier pattern first; on equal weights a case-sensitive one, being
  // the more specific ("*.C" over "*.c" for "x.C"), then priority order.
  std::stable_sort(won.begin(), won.end(), [](const GlobRule &a, const GlobRule &b) {
    return a.weight != b.weight ? a.weight > b.weight : a.case_sensitive && !b.case_sensitive;
  });
  std::vector<std::string> types;
  for (const GlobRule &r : won) {
    bool seen = false;
    for (const auto &t : types) seen = seen || utf::equal_ignoring_ascii_case(t, r.type);
    if (!seen) types.emplace_back(r.type);
  }
  return types;
}

}  // namespace host::xdg
