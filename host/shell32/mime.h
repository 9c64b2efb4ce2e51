// Host-internal: MIME types of documents by the Shared MIME-info Database
// rules (glob files, aliases, subclasses), plus the simple content test of
// this host and URL schemes.
//
// The parsers are pure functions of the file text: malformed lines are
// skipped, nothing throws, so that they can be table-tested and fuzzed.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace host::xdg {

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

// The patterns of one glob file, in file order, and the types that it marks
// with __NOGLOBS__; views into text.
struct GlobFile {
  std::vector<GlobRule> rules;
  std::vector<std::string_view> noglobs;
};
GlobFile parse_glob_file(std::string_view text, GlobFormat format);

// Shell-style pattern match of a whole name: '*' any run, '?' one character,
// "[...]" one character of a set with ranges ("[!...]" or "[^...]" negates),
// '\\' takes the next character literally. A character is one UTF-8
// sequence (a byte that begins none counts alone). Letter case is compared
// exactly; callers fold it.
bool glob_match(std::string_view pattern, std::string_view name);

// The glob files of all directories, kept as their text. A match reads them
// through once: a thousand lines, nearly all "*.ext", take microseconds,
// less than building any index would cost a process that types a document
// or two.
class GlobSet {
 public:
  // Adds one directory's file. Call in priority order, highest first: the
  // patterns of a type that a higher directory marked __NOGLOBS__ are
  // discarded.
  void add_directory(std::string text, GlobFormat format);

  // The MIME type (lower-cased) for a file name (its last component), or
  // empty. Literal patterns are tried first; among the patterns that match,
  // the highest weight wins, then the longest pattern, then a case-sensitive
  // one, then the earlier one (higher directory, then earlier line).
  std::string match(std::string_view name) const;

 private:
  struct Dir {
    std::string text;
    GlobFormat format;
  };
  std::vector<Dir> dirs_;
};

// Pairs of MIME types, one pair a line separated by white space: mime/aliases
// ("alias canonical") and mime/subclasses ("type parent"). Views into text.
std::vector<std::pair<std::string_view, std::string_view>> parse_type_pairs(std::string_view text);

// Aliases and parent types of all directories, kept as their files' text.
class TypeRelations {
 public:
  // Adds one directory's file; call in priority order, highest first.
  void add_aliases(std::string text);
  void add_subclasses(std::string text);

  // The canonical type of an alias (the first definition stands), lower-cased;
  // empty when type is no alias.
  std::string canonical(std::string_view type) const;
  // The declared parents of type, lower-cased, in priority and file order.
  std::vector<std::string> parents(std::string_view type) const;

 private:
  std::vector<std::unique_ptr<const std::string>> texts_;
  std::vector<std::pair<std::string_view, std::string_view>> aliases_, subclasses_;
};

// The types to try, in order, when looking for an application for type: the
// type itself, its canonical type when it is an alias, then its parent types
// breadth first (declared parents, then text/plain for every other text/*
// type), and last application/octet-stream, the parent of every type except
// the inode/* and x-scheme-handler/* ones. Each type appears once.
std::vector<std::string> type_fallbacks(std::string_view type, const TypeRelations &rel);

// The content test used when no glob matches a regular file: head holds its
// first bytes (all of them when complete). An empty file and valid UTF-8
// without NUL bytes are text/plain; anything else is
// application/octet-stream. When !complete, a UTF-8 sequence cut off at the
// end of head does not count against the text.
const char *sniff_type(std::string_view head, bool complete);

// How many bytes sniff_type looks at.
constexpr size_t kSniffBytes = 4096;

// The URL scheme of s, lower-cased, when s begins with one: a letter, then
// letters, digits, '+', '-' or '.', then ':', two characters at least so that
// a drive letter ("C:\x") is no scheme. Empty otherwise.
std::string url_scheme(std::string_view s);

// A file: URL's local path, percent-decoding undone: "file:///p",
// "file://localhost/p" or "file:/p". False for another host, a relative
// path or an encoded NUL.
bool local_path_from_file_url(std::string_view url, std::string *path);

// The file: URL of an absolute POSIX path: every byte except the unreserved
// characters, '/' and the sub-delimiters !$&'()*+,;=:@ percent-encoded.
std::string file_url_from_path(std::string_view path);

}  // namespace host::xdg
