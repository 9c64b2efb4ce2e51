// The glob lists of a mime.cache, read in place.
#include "mime_cache.h"

#include <algorithm>
#include <cstring>

#include "../internal/utf.h"
#include "mime.h"

namespace host::xdg {

namespace {

// The header's fields: versions (two 16-bit numbers), then the offsets of
// the lists, each 32 bits, all big-endian.
constexpr size_t kLiteralListAt = 12, kSuffixTreeAt = 16, kGlobListAt = 20, kHeaderSize = 40;
// A list entry: pattern, type, weight (low 8 bits) and flags.
constexpr size_t kEntrySize = 12;
constexpr uint32_t kCaseSensitive = 0x100;

}  // namespace

MimeCache::MimeCache(std::string_view data) : data_(data) {
  if (data_.size() < kHeaderSize) return;
  if (static_cast<unsigned char>(data_[0]) != 0 || static_cast<unsigned char>(data_[1]) != 1) return;
  literals_ = u32(kLiteralListAt);
  tree_ = u32(kSuffixTreeAt);
  globs_ = u32(kGlobListAt);
  valid_ = in_range(literals_, 1, 4) && in_range(literals_ + size_t{4}, u32(literals_), kEntrySize) &&
           in_range(tree_, 1, 8) && in_range(globs_, 1, 4) &&
           in_range(globs_ + size_t{4}, u32(globs_), kEntrySize);
}

uint32_t MimeCache::u32(size_t at) const {
  unsigned char b[4];
  std::memcpy(b, data_.data() + at, 4);
  return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
}

bool MimeCache::in_range(size_t at, size_t count, size_t size) const {
  return at <= data_.size() && count <= (data_.size() - at) / size;
}

std::string_view MimeCache::string_at(uint32_t offset) const {
  if (offset >= data_.size()) return {};
  const void *nul = std::memchr(data_.data() + offset, '\0', data_.size() - offset);
  if (!nul) return {};
  return data_.substr(offset, static_cast<size_t>(static_cast<const char *>(nul) - data_.data()) - offset);
}

bool MimeCache::entry_rule(size_t at, GlobRule *rule) const {
  std::string_view pattern = string_at(u32(at)), type = string_at(u32(at + 4));
  if (pattern.empty() || !is_mime_type(type)) return false;
  uint32_t weight = u32(at + 8);
  *rule = GlobRule{type, pattern, static_cast<int>(std::min<uint32_t>(weight & 0xff, 100)),
                   (weight & kCaseSensitive) != 0};
  return true;
}

void MimeCache::literal_run(std::string_view key, bool case_sensitive, std::vector<Match> *out) const {
  // The list is sorted by the literals' bytes.
  size_t lo = 0, hi = u32(literals_);
  const size_t base = literals_ + size_t{4};
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    if (string_at(u32(base + mid * kEntrySize)) < key) lo = mid + 1;
    else hi = mid;
  }
  for (size_t i = lo, n = u32(literals_); i < n; ++i) {
    GlobRule r;
    if (string_at(u32(base + i * kEntrySize)) != key) break;
    if (entry_rule(base + i * kEntrySize, &r) && r.case_sensitive == case_sensitive) out->push_back(Match{r, 0});
  }
}

void MimeCache::literals(std::string_view name, std::string_view lower, std::vector<Match> *out) const {
  if (!valid_) return;
  literal_run(name, true, out);
  literal_run(lower, false, out);
}

void MimeCache::walk(std::string_view name, bool exact, std::vector<Match> *out) const {
  size_t pos = name.size();
  size_t count = u32(tree_), first = u32(tree_ + 4);
  // One level of the tree per character of the name, from its end: the
  // leaves (character 0, sorted first) of a level end a suffix there.
  for (;;) {
    if (!in_range(first, count, kEntrySize)) return;
    size_t nodes = 0;
    for (; nodes < count && u32(first + nodes * kEntrySize) == 0; ++nodes) {
      size_t at = first + nodes * kEntrySize;
      std::string_view type = string_at(u32(at + 4));
      uint32_t weight = u32(at + 8);
      if (((weight & kCaseSensitive) != 0) != exact || !is_mime_type(type)) continue;
      out->push_back(Match{GlobRule{type, name.substr(pos), static_cast<int>(std::min<uint32_t>(weight & 0xff, 100)),
                                    exact},
                           pos});
    }
    if (pos == 0) return;
    // The character before pos: a UTF-8 sequence, which the tree keeps as
    // its code point; a byte that ends none is in no pattern.
    size_t start = pos - 1;
    while (start > 0 && pos - start < 4 && (static_cast<unsigned char>(name[start]) & 0xc0) == 0x80) --start;
    char32_t c;
    if (utf::utf8_sequence(name, start, &c) != pos - start) return;
    // The other nodes are sorted by character.
    size_t lo = nodes, hi = count;
    while (lo < hi) {
      size_t mid = lo + (hi - lo) / 2;
      if (u32(first + mid * kEntrySize) < c) lo = mid + 1;
      else hi = mid;
    }
    if (lo == count || u32(first + lo * kEntrySize) != c) return;
    size_t node = first + lo * kEntrySize;
    count = u32(node + 4);
    first = u32(node + 8);
    pos = start;
  }
}

void MimeCache::suffixes(std::string_view name, std::string_view lower, std::vector<Match> *out) const {
  if (!valid_) return;
  walk(name, true, out);
  walk(lower, false, out);
}

void MimeCache::others(std::string_view name, std::string_view lower, std::vector<Match> *out) const {
  if (!valid_) return;
  const size_t base = globs_ + size_t{4};
  for (size_t i = 0, n = u32(globs_); i < n; ++i) {
    GlobRule r;
    if (entry_rule(base + i * kEntrySize, &r) && glob_match(r.pattern, r.case_sensitive ? name : lower))
      out->push_back(Match{r, 0});
  }
}

std::vector<std::string_view> MimeCache::noglobs() const {
  std::vector<std::string_view> out;
  if (!valid_) return out;
  std::vector<Match> found;
  literal_run("__NOGLOBS__", false, &found);
  literal_run("__NOGLOBS__", true, &found);
  for (const auto &m : found) out.push_back(m.rule.type);
  return out;
}

}  // namespace host::xdg
