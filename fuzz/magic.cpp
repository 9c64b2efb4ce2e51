// The shared-mime-info magic file: its parser and the content matcher.
//
// Input: a document head, a NUL, then the magic file's data (without a NUL,
// the whole input is the data, after the header, and the head is its first
// bytes). Checked:
// - nothing is read outside the data (the sanitizers watch every access);
// - every rule's value and mask are views into the data, a mask as long as
//   its value, a word size of 1, 2 or 4 that divides the value's length;
// - every rule refines one at most one level above it, and its subtree ends
//   within its section;
// - every section's rules lie within the rules, and its type in the data;
// - the extent covers every rule's reach;
// - a match names a section's type, and the head cut to the extent matches
//   the same way (sniffing never needs more than the extent).
#include <algorithm>
#include <string>

#include "magic.h"
#include "support.h"

namespace {

bool inside(std::string_view part, std::string_view text) {
  return part.empty() ||
         (part.data() >= text.data() && part.data() + part.size() <= text.data() + text.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string_view input = fuzz::bytes(data, size);
  std::vector<std::string_view> parts = fuzz::fields(input, 2);
  std::string magic;
  std::string_view head;
  if (parts.size() > 1) {
    head = parts[0];
    magic = std::string(parts[1]);
  } else {
    magic = std::string("MIME-Magic\0\n", 12) + std::string(input);
    head = input.substr(0, 64);
  }

  host::xdg::MagicFile file = host::xdg::parse_magic(magic);
  for (const auto &section : file.sections) {
    std::string context = "section " + fuzz::show(section.type);
    FUZZ_CHECK(inside(section.type, magic) && !section.type.empty(), context);
    FUZZ_CHECK(section.first <= section.end && section.end <= file.rules.size(), context);
    FUZZ_CHECK(section.priority >= 0 && section.priority <= 100, context);
    for (size_t i = section.first; i < section.end; ++i) {
      const host::xdg::MagicRule &r = file.rules[i];
      std::string rc = context + " rule " + std::to_string(i);
      FUZZ_CHECK(inside(r.value, magic) && inside(r.mask, magic), rc);
      FUZZ_CHECK(r.mask.empty() || r.mask.size() == r.value.size(), rc);
      FUZZ_CHECK(r.word_size <= 1 || (r.word_size == 2 || r.word_size == 4), rc);
      FUZZ_CHECK(r.word_size <= 1 || r.value.size() % r.word_size == 0, rc);
      FUZZ_CHECK(i == section.first ? r.indent == 0 : r.indent <= file.rules[i - 1].indent + 1, rc);
      FUZZ_CHECK(r.next > i && r.next <= section.end, rc);
      FUZZ_CHECK(r.offset + std::max<size_t>(r.range, 1) - 1 + r.value.size() <= file.extent, rc);
    }
  }

  host::xdg::MagicSet set;
  set.add_directory(magic);
  FUZZ_CHECK(set.extent() == file.extent, "extent");
  std::string type;
  int priority = -1;
  bool found = set.match(head, &type, &priority);
  if (found) {
    bool named = false;
    for (const auto &section : file.sections) named = named || section.type == type;
    FUZZ_CHECK(named, "match " + fuzz::show(type));
  }
  std::string cut_type;
  int cut_priority;
  bool cut_found = set.match(head.substr(0, set.extent()), &cut_type, &cut_priority);
  FUZZ_CHECK(cut_found == found && cut_type == type, "the extent changes the match of " + fuzz::show(head));
  return 0;
}
