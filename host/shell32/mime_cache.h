// Host-internal: the glob lists of a mime.cache, the binary form of a
// Shared MIME-info directory that update-mime-database writes beside its
// text files (and that gio reads): the literal names, the reverse suffix
// tree and the other patterns, read in place.
//
// A pure reader of the file's bytes, which the caller keeps: every offset
// and count is checked against the data before it is used, a walk is never
// deeper than the name asked for, and a file that is not a cache of major
// version 1 whose glob lists lie inside it is not used at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "globs.h"

namespace host::xdg {

class MimeCache {
 public:
  // A rule of the cache that matches a name: its type and weight, whether it
  // is case-sensitive, and its pattern as the cache keeps it (a case-
  // insensitive one in lower case; of a suffix, the suffix without '*', a
  // view into the name asked for).
  struct Match {
    GlobRule rule;
    size_t start = 0;  // of a suffix: the byte of the name where it begins
  };

  explicit MimeCache(std::string_view data);
  // The data is a cache whose glob lists can be read.
  bool valid() const { return valid_; }

  // The rules that match name (lower is name with ASCII letters in lower
  // case): a case-sensitive one in the name's own case, another in lower
  // case (the cache keeps those patterns in lower case). Literal names;
  // suffixes, of every length that a leaf of the tree gives; other
  // patterns. Each in the cache's order.
  void literals(std::string_view name, std::string_view lower, std::vector<Match> *out) const;
  void suffixes(std::string_view name, std::string_view lower, std::vector<Match> *out) const;
  void others(std::string_view name, std::string_view lower, std::vector<Match> *out) const;

  // The types whose patterns the directory discards below it (a literal
  // "__NOGLOBS__").
  std::vector<std::string_view> noglobs() const;

 private:
  uint32_t u32(size_t at) const;
  // count records of size bytes from at lie inside the data.
  bool in_range(size_t at, size_t count, size_t size) const;
  // A NUL-terminated string at offset, or an empty view when it does not end
  // inside the data.
  std::string_view string_at(uint32_t offset) const;
  // The rule of a list entry (pattern, type, weight and flags at at); false
  // when its strings do not lie inside the data.
  bool entry_rule(size_t at, GlobRule *rule) const;
  // The entries of the literal list whose literal is key, in order.
  void literal_run(std::string_view key, bool case_sensitive, std::vector<Match> *out) const;
  // The leaves reached by walking the suffix tree over name backwards,
  // taking only case-sensitive leaves (exact) or only the others.
  void walk(std::string_view name, bool exact, std::vector<Match> *out) const;

  std::string_view data_;
  bool valid_ = false;
  uint32_t literals_ = 0, tree_ = 0, globs_ = 0;
};

}  // namespace host::xdg
