// Host-internal: the magic file of the Shared MIME-info Database (content
// sniffing): its parser and the matcher over the files of all directories.
//
// The parser is a pure function of the file's bytes: a damaged or hostile
// file uses what parses and ignores the rest, and nothing is read past the
// data, so that it can be table-tested and fuzzed.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace host::xdg {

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

}  // namespace host::xdg
