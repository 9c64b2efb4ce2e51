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

  // The MIME types (as written, each once) that a file name (its last
  // component) may have by its patterns, most likely first; empty when none
  // matches. A literal pattern ("Makefile") that matches wins over every
  // wildcard; else the longest suffix pattern ("*.tar.gz" over "*.gz");
  // else every other pattern that matches. The types that remain are
  // ordered by weight, a case-sensitive pattern first among equals, then
  // the higher directory and the earlier line. When several remain, the
  // content decides (decide_type): "*.dot" is Graphviz text and a Word
  // template, and "*.key" a Keynote file (weight 80) that, when its bytes
  // are text, is a PGP key (weight 50), as gio decides it. *literal tells
  // whether a literal pattern matched.
  std::vector<std::string> matches(std::string_view name, bool *literal = nullptr) const;
  // The first of matches(name), or empty.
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

  // The canonical type of an alias (the first definition stands), as
  // written; empty when type is no alias. Types compare ignoring ASCII case
  // everywhere, and keep the case in which the database writes them.
  std::string canonical(std::string_view type) const;
  // The declared parents of type, in priority and file order.
  std::vector<std::string> parents(std::string_view type) const;
  // The type in canonical form: its canonical type when it is an alias,
  // else itself.
  std::string canonical_form(std::string_view type) const;
  // The canonical type followed by every alias that names it, each once:
  // the names under which the type may appear in a list.
  std::vector<std::string> names_of(std::string_view canonical_type) const;

 private:
  std::vector<std::unique_ptr<const std::string>> texts_;
  std::vector<std::pair<std::string_view, std::string_view>> aliases_, subclasses_;
};

// The types to try, in order, when looking for an application for type: its
// canonical form, then its declared parent types (mime/subclasses), nearest
// first, breadth first, each in canonical form and each once. The implicit
// parents (text/plain of every text/* type, application/octet-stream of
// every type) are never added: an unknown archive must not open in a
// catch-all application.
std::vector<std::string> type_fallbacks(std::string_view type, const TypeRelations &rel);

// True when type equals base or is a subclass of it, for choosing between
// types (not applications): aliases resolved, declared parents followed
// recursively, "major/*" naming every type of its major part, every text/*
// type a subclass of text/plain and every type but inode/* ones of
// application/octet-stream.
bool is_subclass_of(std::string_view type, std::string_view base, const TypeRelations &rel);

// ---- Content sniffing: mime/magic ----

// One rule line of a magic file; the views point into the file's data.
struct MagicRule {
  size_t indent = 0;
  size_t offset = 0;
  std::string_view value;
  std::string_view mask;  // empty, or as long as value
  size_t word_size = 1;   // 1, 2 or 4 (0 counts as 1)
  size_t range = 1;       // start positions offset .. offset + range - 1
  size_t next = 0;        // index of the first rule after this one's subtree
};

// One "[priority:type]" section: its rules are rules[first, end).
struct MagicSection {
  int priority = 0;  // 0..100
  std::string_view type;
  size_t first = 0, end = 0;
};

struct MagicFile {
  std::vector<MagicRule> rules;
  std::vector<MagicSection> sections;  // in file order
  std::vector<std::string_view> nomagic;  // types marked __NOMAGIC__
  // How many leading bytes of a document the rules can reach.
  size_t extent = 0;
};

// Parses a magic file (the header "MIME-Magic\0\n", then sections of rule
// lines), byte by byte, never past the data. A line that does not parse is
// skipped up to its line end; a rule that is more than one level deeper
// than the rule above it is left out; a file cut short keeps what came
// before the cut; a file without the header has no rules. Offsets and
// ranges above 2^30 make a line invalid.
MagicFile parse_magic(std::string_view data);

// Whether head (a document's first bytes) matches the section: one of its
// top-level rules matches, a rule matching when its value (masked) occurs
// at one of its start positions and, when it has child rules, one child
// matches.
bool match_magic_section(const MagicFile &file, const MagicSection &section, std::string_view head);

// The magic files of all directories.
class MagicSet {
 public:
  // Adds one directory's file; call in priority order, highest first. A
  // section of a type that a higher directory marked __NOMAGIC__ is left out.
  void add_directory(std::string data);
  // The type (as written) and priority of the first section, by priority
  // and then directory and file order, that head matches.
  bool match(std::string_view head, std::string *type, int *priority) const;
  // How many leading bytes the rules of all files can reach.
  size_t extent() const { return extent_; }

 private:
  std::vector<std::unique_ptr<const std::string>> texts_;
  std::vector<MagicFile> files_;
  std::vector<std::pair<size_t, size_t>> order_;  // (file, section), best first
  std::vector<std::string_view> blocked_;
  size_t extent_ = 0;
};

// How a document's type was found: by what kind of file it is (a directory,
// a FIFO, ...), a literal pattern of the glob files ("Makefile"), a
// wildcard pattern, the magic rules, the text test on its first bytes, or
// its being empty.
enum class TypeEvidence { file_kind, literal, glob, magic, text_test, empty };

// The checking order for a regular file's type, given what its name's globs
// gave (matches(), best first) and, when the content was needed, what magic
// gave for it: one glob type is the answer. Otherwise the content decides:
// the magic type, or without one text/plain when text_like, else
// application/octet-stream. With no glob type that is the answer. With
// several: a magic match of priority 80 or more wins; else the first glob
// type that equals the content's type or is its subclass; else the first
// glob type. A content type of application/x-desktop is never taken from
// the content of a file whose name does not say so: a desktop entry runs
// programs, and must not hide behind another name.
std::string decide_type(const std::vector<std::string> &globs, bool have_magic, const std::string &magic_type,
                        int magic_priority, bool text_like, const TypeRelations &rel,
                        TypeEvidence *evidence);

// The content test used when no glob matches a regular file: head holds its
// first bytes (all of them when complete). An empty file and valid UTF-8
// without NUL bytes are text/plain; anything else is
// application/octet-stream. When !complete, a UTF-8 sequence cut off at the
// end of head does not count against the text.
const char *sniff_type(std::string_view head, bool complete);

// How many bytes sniff_type looks at, and the most that sniffing reads.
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
