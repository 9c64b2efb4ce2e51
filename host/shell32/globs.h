// Host-internal: the glob files of the Shared MIME-info Database: their
// lines, shell-style patterns, and the patterns of all data directories
// indexed for typing a file by its name.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace host::xdg {

class MappedFile;
class MimeCache;

// One pattern of a glob file; the views point into the file's text.
struct GlobRule {
  std::string_view type;  // as written; types compare ignoring ASCII case
  std::string_view pattern;
  int weight = 50;  // 0..100
  bool case_sensitive = false;
};

enum class GlobFormat {
  // mime/globs2: "weight:type:pattern[:flags[:...]]". A weight above 100
  // counts as 100; the flag "cs" (in the comma-separated flags field) makes
  // the pattern case-sensitive, other flags are ignored.
  globs2,
  // mime/globs, the older form: "type:pattern", weight 50, case-insensitive.
  globs,
};

// Reads one line of a glob file into *rule. False for a comment, a blank
// line, and a malformed one (no type, no pattern, a weight that is not a
// number). *noglobs tells whether the pattern is __NOGLOBS__.
bool parse_glob_line(std::string_view line, GlobFormat format, GlobRule *rule, bool *noglobs);

// Shell-style pattern match of a whole name: '*' any run, '?' one character,
// "[...]" one character of a set with ranges ("[!...]" or "[^...]" negates),
// '\\' takes the next character literally. A character is one UTF-8
// sequence (a byte that begins none counts alone). Letter case is compared
// exactly; callers fold it.
bool glob_match(std::string_view pattern, std::string_view name);

// What a pattern is: a literal name, "*" and a literal suffix, or another
// pattern.
enum class PatternKind : uint8_t { literal, suffix, other };

// The glob files of all directories. Adding a file indexes its literal
// names ("Makefile") and its suffix patterns ("*.txt", nearly all of a
// real file) by their text ignoring ASCII case, so that typing a name asks
// the index once per suffix of the name instead of trying every pattern;
// the few other patterns are tried in turn. The lines themselves are parsed
// only when their pattern matches.
class GlobSet {
 public:
  GlobSet();
  ~GlobSet();
  GlobSet(GlobSet &&) noexcept;

  // Adds one directory's file. Call in priority order, highest first: the
  // patterns of a type that a higher directory marked __NOGLOBS__ are
  // discarded.
  void add_directory(std::string text, GlobFormat format);
  // Adds one directory's mime.cache in the place of its text (the caller
  // has checked that it is not older than the text): its lists are read in
  // place when a name is asked, nothing is indexed. False, and nothing
  // added, when the file is not a cache that can be read.
  bool add_cache(std::unique_ptr<MappedFile> file);

  // The MIME types (as written, each once) that a file name (its last
  // component) may have by its patterns, most likely first; empty when none
  // matches. A line of the same type and pattern as one before it (in
  // priority and line order) is ignored, whatever its weight and flags: so
  // "*.gs:cs" followed by "*.gs", as update-mime-database writes a
  // case-sensitive glob, keeps its case rule. A literal pattern
  // ("Makefile") that matches wins over every wildcard; else the longest suffix pattern ("*.tar.gz" over "*.gz");
  // else every other pattern that matches. The types that remain are
  // ordered by weight, a case-sensitive pattern first among equals, then
  // the higher directory and the earlier line. When several remain, the
  // content decides (decide_type): "*.dot" is Graphviz text and a Word
  // template, and "*.key" a Keynote file (weight 80) that, when its bytes
  // are text, is a PGP key (weight 50), as gio decides it. *literal tells
  // whether a literal pattern matched.
  std::vector<std::string> matches(std::string_view name, bool *literal = nullptr) const;

 private:
  // 24 bytes, read by the index's every question; a line longer than 64
  // KiB (none of a real file) is left out.
  struct Pattern {
    uint32_t line_at;         // in its directory's text
    uint16_t line_size;
    uint16_t key_at, key_size;  // in the line: a literal's name, a suffix pattern's text after '*'
    uint16_t dir;
    uint32_t hash;  // of the key in lower case
    uint32_t next;  // the next pattern of the same bucket, plus one; 0 ends
    PatternKind kind;
  };
  struct Dir {
    std::unique_ptr<const std::string> text;  // null for a cache
    GlobFormat format = GlobFormat::globs2;
    std::vector<std::string_view> noglobs;
    std::unique_ptr<MappedFile> mapped;
    std::unique_ptr<MimeCache> cache;
  };
  // A rule that matches a name ignoring case, from the text or a cache;
  // key is its pattern as compared with others of its kind, exact whether
  // it matches in the name's own case.
  struct Candidate {
    GlobRule rule;
    std::string_view key;
    uint32_t dir;
    bool exact;
  };
  std::string_view line_of(const Pattern &p) const {
    return std::string_view(*dirs_[p.dir].text).substr(p.line_at, p.line_size);
  }
  std::string_view key_of(const Pattern &p) const { return line_of(p).substr(p.key_at, p.key_size); }
  bool blocked(std::string_view type, uint32_t dir) const;
  void rebuild_buckets();
  // Appends the candidates of the text's patterns of kind in the bucket of
  // hash whose key equals key ignoring case.
  void collect(PatternKind kind, uint32_t hash, std::string_view key, std::vector<Candidate> *out) const;
  // Moves the candidates that stand into *won, in priority order: not
  // discarded by __NOGLOBS__ above them, the first of their type and
  // pattern, and in the name's case when case-sensitive.
  void settle(std::vector<Candidate> *found, std::vector<GlobRule> *won) const;

  std::vector<Dir> dirs_;
  std::vector<Pattern> patterns_;  // in priority and line order
  std::vector<uint32_t> buckets_;  // the first pattern of each, plus one
  std::vector<uint32_t> others_;   // the other patterns, in order
};

}  // namespace host::xdg
