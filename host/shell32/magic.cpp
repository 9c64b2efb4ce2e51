// The shared-mime-info magic file: its parser and the content matcher.
//
// The file is binary and is read byte by byte: a value is raw bytes of a
// stated length and may hold a line end, so the text is never split into
// lines first. Every length is checked against what is left before it is
// used, so a damaged or hostile file cannot make the parser or the matcher
// read past the data.
#include <algorithm>
#include <bit>

#include "../internal/utf.h"
#include "magic.h"

namespace host::xdg {

namespace {

constexpr std::string_view kMagicHeader("MIME-Magic\0\n", 12);

// The largest number a decimal field may hold. Offsets and ranges far beyond
// any file header are not meaningful, and the bound keeps offset + range +
// length well inside size_t.
constexpr size_t kMaxField = size_t(1) << 30;

// Reads decimal digits at *pos into *value. False when there is no digit or
// the number exceeds kMaxField; *pos is then past the digits read.
bool read_number(std::string_view s, size_t *pos, size_t *value) {
  size_t start = *pos, v = 0;
  bool too_big = false;
  for (; *pos < s.size() && s[*pos] >= '0' && s[*pos] <= '9'; ++*pos) {
    v = v * 10 + static_cast<size_t>(s[*pos] - '0');
    if (v > kMaxField) {
      too_big = true;
      v = kMaxField;
    }
  }
  *value = v;
  return *pos > start && !too_big;
}

// Moves *pos past the next line end (or to the end of s).
void skip_line(std::string_view s, size_t *pos) {
  size_t nl = s.find('\n', *pos);
  *pos = nl == std::string_view::npos ? s.size() : nl + 1;
}

enum class LineResult { rule, skipped, truncated };

// Parses one rule line at *pos ("[indent]>offset=LLvalue[&mask][~size][+range]\n").
LineResult parse_rule(std::string_view s, size_t *pos, MagicRule *rule) {
  size_t p = *pos, indent = 0;
  if (p < s.size() && s[p] != '>' && !read_number(s, &p, &indent)) {
    *pos = p;
    skip_line(s, pos);
    return LineResult::skipped;
  }
  if (p >= s.size()) return LineResult::truncated;
  if (s[p] != '>') {
    *pos = p;
    skip_line(s, pos);
    return LineResult::skipped;
  }
  ++p;
  size_t offset;
  bool ok = read_number(s, &p, &offset);
  if (p >= s.size()) return LineResult::truncated;
  if (!ok || s[p] != '=') {
    *pos = p;
    skip_line(s, pos);
    return LineResult::skipped;
  }
  ++p;
  if (s.size() - p < 2) return LineResult::truncated;
  size_t length = static_cast<size_t>(static_cast<unsigned char>(s[p])) << 8 |
                  static_cast<unsigned char>(s[p + 1]);
  p += 2;
  if (s.size() - p < length) return LineResult::truncated;
  // Filled in place: this runs for every line of a file of thousands.
  MagicRule &r = *rule;
  r.indent = indent;
  r.offset = offset;
  r.value = s.substr(p, length);
  p += length;
  bool valid = length > 0;
  if (p < s.size() && s[p] == '&') {
    ++p;
    if (s.size() - p < length) return LineResult::truncated;
    r.mask = s.substr(p, length);
    p += length;
  }
  if (p < s.size() && s[p] == '~') {
    ++p;
    size_t size;
    if (!read_number(s, &p, &size) || (size != 0 && size != 1 && size != 2 && size != 4)) valid = false;
    else r.word_size = size;
  }
  if (p < s.size() && s[p] == '+') {
    ++p;
    if (!read_number(s, &p, &r.range)) valid = false;
  }
  if (p >= s.size()) return LineResult::truncated;
  if (s[p] != '\n') valid = false;  // an extension this parser does not know
  *pos = p;
  if (!valid || (r.word_size > 1 && length % r.word_size != 0)) {
    skip_line(s, pos);
    return LineResult::skipped;
  }
  ++*pos;
  return LineResult::rule;
}

// Byte j of the value (or mask) as this host compares it: with a word size of
// 2 or 4 the file holds big-endian words, which a little-endian host reads
// with their bytes swapped.
unsigned char unit_byte(std::string_view v, size_t j, size_t word_size) {
  if (word_size > 1 && std::endian::native == std::endian::little)
    j = j / word_size * word_size + (word_size - 1 - j % word_size);
  return static_cast<unsigned char>(v[j]);
}

bool rule_test(const MagicRule &r, std::string_view head) {
  size_t len = r.value.size();
  if (r.offset >= head.size() || head.size() - r.offset < len) return false;
  // The last start that leaves room for the whole value.
  size_t last = std::min(r.offset + (r.range ? r.range : 1) - 1, head.size() - len);
  if (r.range == 0) return false;
  bool plain = r.mask.empty() && (r.word_size <= 1 || std::endian::native == std::endian::big);
  for (size_t at = r.offset; at <= last; ++at) {
    if (plain) {
      if (head.compare(at, len, r.value) == 0) return true;
      continue;
    }
    size_t j = 0;
    for (; j < len; ++j) {
      unsigned char m = r.mask.empty() ? 0xff : unit_byte(r.mask, j, r.word_size);
      if ((static_cast<unsigned char>(head[at + j]) & m) != (unit_byte(r.value, j, r.word_size) & m)) break;
    }
    if (j == len) return true;
  }
  return false;
}

// A rule and its subtree match: its own test, and when it has children, one
// child's subtree. Walked with an explicit stack, so that a file of deeply
// indented rules cannot exhaust the call stack.
bool subtree_matches(const std::vector<MagicRule> &rules, size_t root, std::string_view head,
                     std::vector<std::pair<size_t, size_t>> *stack) {
  if (!rule_test(rules[root], head)) return false;
  if (rules[root].next == root + 1) return true;
  stack->clear();
  stack->emplace_back(root, root + 1);  // (parent, the child to try next)
  while (!stack->empty()) {
    auto &[parent, child] = stack->back();
    if (child >= rules[parent].next) {
      stack->pop_back();
      if (stack->empty()) return false;
      stack->back().second = rules[stack->back().second].next;
      continue;
    }
    if (!rule_test(rules[child], head)) {
      child = rules[child].next;
      continue;
    }
    // A leaf that matches completes the chain of matching ancestors.
    if (rules[child].next == child + 1) return true;
    size_t c = child;
    stack->emplace_back(c, c + 1);
  }
  return false;
}

}  // namespace

MagicFile parse_magic(std::string_view s) {
  MagicFile file;
  if (s.substr(0, kMagicHeader.size()) != kMagicHeader) return file;
  size_t pos = kMagicHeader.size();
  // A rule line takes some 25 bytes, a section some 65: one allocation each
  // for a real file.
  file.rules.reserve(s.size() / 24);
  file.sections.reserve(s.size() / 48);
  bool in_section = false;
  // The indents of the open rules of the current section, for the subtree
  // ends and the check that a rule refines the one above it.
  std::vector<size_t> open;
  // Ends the subtrees of the open rules of at least that indent at end.
  auto close_down_to = [&](size_t indent, size_t end) {
    while (!open.empty() && file.rules[open.back()].indent >= indent) {
      file.rules[open.back()].next = end;
      open.pop_back();
    }
  };
  auto end_section = [&] {
    close_down_to(0, file.rules.size());
    if (in_section) file.sections.back().end = file.rules.size();
    in_section = false;
  };
  while (pos < s.size()) {
    if (s[pos] == '[') {
      end_section();
      size_t p = pos + 1, priority;
      bool ok = read_number(s, &p, &priority) && p < s.size() && s[p] == ':';
      size_t close = p + 1;
      while (ok && close < s.size() && s[close] != ']' && s[close] != '\n') ++close;
      if (ok && close < s.size() && s[close] == ']' && close + 1 < s.size() &&
          s[close + 1] == '\n' && close > p + 1) {
        file.sections.push_back(MagicSection{static_cast<int>(std::min<size_t>(priority, 100)),
                                             s.substr(p + 1, close - p - 1), file.rules.size(),
                                             file.rules.size()});
        in_section = true;
        pos = close + 2;
      } else {
        pos = p;
        skip_line(s, &pos);
      }
      continue;
    }
    constexpr std::string_view nomagic = "__NOMAGIC__\n";
    if (s[pos] == '_' && s.substr(pos, nomagic.size()) == nomagic) {
      if (in_section) file.nomagic.push_back(file.sections.back().type);
      pos += nomagic.size();
      continue;
    }
    MagicRule &rule = file.rules.emplace_back();
    size_t index = file.rules.size() - 1;
    LineResult got = parse_rule(s, &pos, &rule);
    // A rule refines the rule above it at most one level deeper; one that
    // skips a level has nothing to refine and is left out.
    size_t depth = open.empty() ? 0 : file.rules[open.back()].indent + 1;
    if (got != LineResult::rule || !in_section || rule.indent > depth) {
      file.rules.pop_back();
      if (got == LineResult::truncated) break;
      continue;
    }
    file.extent = std::max(file.extent, rule.offset + std::max<size_t>(rule.range, 1) - 1 + rule.value.size());
    close_down_to(rule.indent, index);
    open.push_back(index);
  }
  end_section();
  return file;
}

namespace {

bool section_matches(const MagicFile &file, const MagicSection &section, std::string_view head,
                     std::vector<std::pair<size_t, size_t>> *stack) {
  for (size_t i = section.first; i < section.end; i = file.rules[i].next)
    if (subtree_matches(file.rules, i, head, stack)) return true;
  return false;
}

}  // namespace

void MagicSet::add_directory(std::string text) {
  texts_.push_back(std::make_unique<const std::string>(std::move(text)));
  files_.push_back(parse_magic(*texts_.back()));
  const MagicFile &f = files_.back();
  extent_ = std::max(extent_, f.extent);
  size_t dir = files_.size() - 1;
  for (size_t i = 0; i < f.sections.size(); ++i) {
    bool blocked = false;
    for (auto type : blocked_)
      if (utf::equal_ignoring_ascii_case(type, f.sections[i].type)) blocked = true;
    if (!blocked) order_.emplace_back(dir, i);
  }
  for (auto type : f.nomagic) blocked_.push_back(type);
  // Highest priority first; on a tie the higher directory, then file order.
  std::stable_sort(order_.begin(), order_.end(), [&](const auto &a, const auto &b) {
    return files_[a.first].sections[a.second].priority > files_[b.first].sections[b.second].priority;
  });
}

bool MagicSet::match(std::string_view head, std::string *type, int *priority) const {
  std::vector<std::pair<size_t, size_t>> stack;
  for (const auto &[dir, i] : order_) {
    const MagicSection &section = files_[dir].sections[i];
    if (section_matches(files_[dir], section, head, &stack)) {
      *type = std::string(section.type);
      *priority = section.priority;
      return true;
    }
  }
  return false;
}

}  // namespace host::xdg
