// Aliases and declared parents of MIME types, and the walks over them.
#include "relations.h"

#include <deque>
#include <iterator>
#include <unordered_set>

#include "../internal/utf.h"
#include "mime.h"

namespace host::xdg {

namespace {

using TypeSet = std::unordered_set<std::string_view, IgnoringCaseHash, IgnoringCaseEqual>;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Calls fn(alias, canonical) for each definition line of the alias texts, in
// priority and file order; a line that names a type its own alias defines
// nothing.
template <class Fn>
void for_each_alias(const std::vector<std::string_view> &texts, Fn fn) {
  for (std::string_view text : texts)
    for_each_line(text, [&](std::string_view line) {
      std::string_view alias, target;
      if (parse_type_pair(line, &alias, &target) && !utf::equal_ignoring_ascii_case(alias, target))
        fn(alias, target);
    });
}

// The same for the lines that may define an alias of one of the types
// (want_alias) or name one of them as canonical (!want_alias): the others
// are passed over with a comparison, unparsed, since a lookup scans the
// whole file for the one or two lines it needs.
template <class Fn>
void for_each_alias_of(const std::vector<std::string_view> &texts, const std::vector<std::string_view> &types,
                       bool want_alias, Fn fn) {
  auto may_name = [&](std::string_view line) {
    if (line.empty() || is_blank(line.front()) || is_blank(line.back())) return true;  // rare: parse it
    for (auto t : types) {
      if (line.size() <= t.size()) continue;
      if (want_alias ? is_blank(line[t.size()]) && utf::equal_ignoring_ascii_case(line.substr(0, t.size()), t)
                     : is_blank(line[line.size() - t.size() - 1]) &&
                           utf::equal_ignoring_ascii_case(line.substr(line.size() - t.size()), t))
        return true;
    }
    return false;
  };
  for (std::string_view text : texts)
    for_each_line(text, [&](std::string_view line) {
      if (!may_name(line)) return;
      std::string_view alias, target;
      if (parse_type_pair(line, &alias, &target) && !utf::equal_ignoring_ascii_case(alias, target))
        fn(alias, target);
    });
}

}  // namespace

size_t IgnoringCaseHash::operator()(std::string_view s) const {
  size_t h = 1469598103934665603ull;
  for (char c : s) {
    h ^= static_cast<unsigned char>(utf::ascii_lower(c));
    h *= 1099511628211ull;
  }
  return h;
}

bool IgnoringCaseEqual::operator()(std::string_view a, std::string_view b) const {
  return utf::equal_ignoring_ascii_case(a, b);
}

bool parse_type_pair(std::string_view line, std::string_view *first, std::string_view *second) {
  if (line.empty() || line[0] == '#') return false;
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
  *first = line.substr(a, b - a);
  *second = line.substr(c, d - c);
  return e == line.size() && is_mime_type(*first) && is_mime_type(*second);
}

void TypeRelations::add_aliases(std::string text) {
  texts_.push_back(std::make_unique<const std::string>(std::move(text)));
  alias_texts_.push_back(*texts_.back());
  if (aliases_indexed_) {
    aliases_indexed_ = false;
    index_aliases();
  }
}

void TypeRelations::add_subclasses(std::string text) {
  texts_.push_back(std::make_unique<const std::string>(std::move(text)));
  for_each_line(*texts_.back(), [&](std::string_view line) {
    std::string_view child, parent;
    if (!parse_type_pair(line, &child, &parent) || utf::equal_ignoring_ascii_case(child, parent)) return;
    parents_.push_back(Parent{parent, 0});
    uint32_t index = static_cast<uint32_t>(parents_.size());
    Chain &chain = children_[child];
    if (chain.last) parents_[chain.last - 1].next = index;
    else chain.first = index;
    chain.last = index;
  });
}

void TypeRelations::index_aliases() {
  if (aliases_indexed_) return;
  canonical_of_.clear();
  aliases_of_.clear();
  for_each_alias(alias_texts_, [&](std::string_view alias, std::string_view target) {
    auto [it, added] = canonical_of_.emplace(alias, target);
    // Only its first definition makes an alias a name of its type.
    if (added) aliases_of_[target].push_back(alias);
  });
  aliases_indexed_ = true;
}

std::string_view TypeRelations::canonical(std::string_view type) const {
  if (aliases_indexed_) {
    auto it = canonical_of_.find(type);
    return it == canonical_of_.end() ? std::string_view() : it->second;
  }
  std::string_view found;
  bool done = false;
  for_each_alias_of(alias_texts_, {type}, true, [&](std::string_view alias, std::string_view target) {
    if (!done && utf::equal_ignoring_ascii_case(alias, type)) {
      found = target;
      done = true;
    }
  });
  return found;
}

std::vector<std::string_view> TypeRelations::parents(std::string_view type) const {
  std::vector<std::string_view> out;
  auto it = children_.find(type);
  if (it == children_.end()) return out;
  // A short list is searched for repeats, a long one (a damaged or hostile
  // file) hashed.
  TypeSet seen;
  for (uint32_t at = it->second.first; at != 0; at = parents_[at - 1].next) {
    std::string_view p = parents_[at - 1].type;
    if (out.size() < 16) {
      bool dup = false;
      for (auto k : out) dup = dup || utf::equal_ignoring_ascii_case(k, p);
      if (dup) continue;
      out.push_back(p);
      if (out.size() == 16) seen.insert(out.begin(), out.end());
    } else if (seen.insert(p).second) {
      out.push_back(p);
    }
  }
  return out;
}

std::string TypeRelations::canonical_form(std::string_view type) const {
  std::string_view c = canonical(type);
  return std::string(c.empty() ? type : c);
}

std::vector<std::string> TypeRelations::names_of(std::string_view canonical_type) const {
  std::vector<std::string> out{std::string(canonical_type)};
  if (aliases_indexed_) {
    auto it = aliases_of_.find(canonical_type);
    if (it != aliases_of_.end())
      // Each alias has one first definition, so each comes once.
      for (auto alias : it->second) out.emplace_back(alias);
    return out;
  }
  // The aliases that name the type somewhere, then the first definition of
  // each: an alias that a higher directory defined otherwise is not a name
  // of it.
  std::vector<std::string_view> named;
  for_each_alias_of(alias_texts_, {canonical_type}, false, [&](std::string_view alias, std::string_view target) {
    if (utf::equal_ignoring_ascii_case(target, canonical_type)) named.push_back(alias);
  });
  if (named.empty()) return out;
  TypeMap<std::string_view> first;
  for (auto alias : named) first.emplace(alias, std::string_view());
  auto check = [&](std::string_view alias, std::string_view target) {
    auto it = first.find(alias);
    if (it != first.end() && it->second.empty()) it->second = target;
  };
  // Few names: the lines that may define them; many (a damaged file): all.
  if (named.size() <= 8) for_each_alias_of(alias_texts_, named, true, check);
  else for_each_alias(alias_texts_, check);
  TypeSet added;
  for (auto alias : named)
    if (utf::equal_ignoring_ascii_case(first[alias], canonical_type) && added.insert(alias).second)
      out.emplace_back(alias);
  return out;
}

std::vector<std::string> type_fallbacks(std::string_view type, const TypeRelations &rel) {
  // Breadth first: the queue is the result. Its strings stay where they
  // are (a deque), so that the set of those seen, which keeps a long walk
  // linear, holds views of them.
  std::deque<std::string> queue{rel.canonical_form(type)};
  TypeSet seen{queue[0]};
  for (size_t i = 0; i < queue.size(); ++i) {
    std::vector<std::string_view> parents = rel.parents(queue[i]);
    // The parents of an alias's own lines count too, as the files write it.
    if (i == 0 && !utf::equal_ignoring_ascii_case(type, queue[0]))
      for (auto p : rel.parents(type)) parents.push_back(p);
    for (auto p : parents) {
      std::string_view c = rel.canonical(p);
      if (c.empty()) c = p;
      if (seen.count(c)) continue;
      queue.emplace_back(c);
      seen.insert(queue.back());
    }
  }
  return std::vector<std::string>(std::make_move_iterator(queue.begin()), std::make_move_iterator(queue.end()));
}

bool is_subclass_of(std::string_view type, std::string_view base, const TypeRelations &rel) {
  std::string b = utf::ascii_lowered(rel.canonical_form(base));
  std::deque<std::string> queue{utf::ascii_lowered(rel.canonical_form(type))};
  TypeSet seen{queue[0]};
  for (size_t i = 0; i < queue.size(); ++i) {
    const std::string &t = queue[i];
    if (t == b) return true;
    if (b.size() > 2 && b.compare(b.size() - 2, 2, "/*") == 0 && t.compare(0, b.size() - 1, b, 0, b.size() - 1) == 0)
      return true;
    if (b == "text/plain" && t.rfind("text/", 0) == 0) return true;
    if (b == "application/octet-stream" && t.rfind("inode/", 0) != 0) return true;
    for (auto p : rel.parents(t)) {
      std::string_view c = rel.canonical(p);
      if (c.empty()) c = p;
      if (seen.count(c)) continue;
      queue.push_back(utf::ascii_lowered(c));
      seen.insert(queue.back());
    }
  }
  return false;
}

}  // namespace host::xdg
