// The DOS wildcard rules of directory searches.
#include <algorithm>
#include <vector>

#include "../internal/casefold.h"
#include "../internal/utf.h"
#include "../internal/wildcard.h"

namespace host {

namespace {

using Op = Matcher::Op;
using Token = Matcher::Token;

std::vector<Token> tokens_of(std::u16string_view pattern) {
  std::vector<Token> tokens;
  tokens.reserve(pattern.size());
  size_t i = 0;
  char32_t c = i < pattern.size() ? utf::next_utf16(pattern, &i) : 0;
  for (bool more = !pattern.empty(); more;) {
    more = i < pattern.size();
    char32_t next = more ? utf::next_utf16(pattern, &i) : 0;
    switch (c) {
      case U'*': tokens.push_back({next == U'.' ? Op::kStarBeforeDot : Op::kStar, 0}); break;
      case U'?': tokens.push_back({Op::kQuestion, 0}); break;
      case U'.':
        if (!more || next == U'?' || next == U'*')
          tokens.push_back({Op::kDot, 0});
        else
          tokens.push_back({Op::kLiteral, U'.'});
        break;
      // A reserved character written as it stands means the same as its DOS
      // form, which is how the names of the directory come to be compared.
      default: tokens.push_back({Op::kLiteral, simple_fold(utf::dos_char_of(c))}); break;
    }
    c = next;
  }
  return tokens;
}

// Adds the states reached without taking a character at position j of the
// name. Such moves only go forward, so one pass in order reaches them all.
void close_over(const std::vector<Token> &tokens, std::vector<char> *states,
                const std::vector<char32_t> &name, size_t j) {
  bool at_end = j == name.size();
  bool at_dot = !at_end && name[j] == U'.';
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (!(*states)[i]) continue;
    switch (tokens[i].op) {
      case Op::kStar:
      case Op::kStarBeforeDot: (*states)[i + 1] = 1; break;
      case Op::kQuestion:
        if (at_end || at_dot) (*states)[i + 1] = 1;
        break;
      case Op::kDot:
        if (at_end) (*states)[i + 1] = 1;
        break;
      case Op::kLiteral: break;
    }
  }
}

}  // namespace

Matcher::Matcher(std::u16string_view pattern) : tokens_(tokens_of(pattern)) {
  bool leading = true;
  for (const Token &t : tokens_) {
    if (t.op != Op::kLiteral) {
      leading = false;
      continue;
    }
    ++literals_;
    // A folded literal in ASCII is no reserved character (those fold as
    // their DOS form), so only the same ASCII letter, in either case, or
    // the same other character matches it.
    if (leading && t.folded < 0x80) leading_ascii_.push_back(static_cast<char>(t.folded));
    else leading = false;
  }
  if (!leading_ascii_.empty()) first_ascii_ = static_cast<unsigned char>(leading_ascii_[0]);
}

bool Matcher::matches(std::u16string_view name) {
  name_.clear();
  for (size_t i = 0; i < name.size();) name_.push_back(utf::dos_char_of(utf::next_utf16(name, &i)));
  return run();
}

bool Matcher::matches_posix_name(std::string_view name) {
  if (name.size() < literals_) return false;
  for (size_t k = 0; k < leading_ascii_.size() && k < name.size(); ++k) {
    auto b = static_cast<unsigned char>(name[k]);
    if (b >= 0x80) break;
    // A reserved byte stands for its DOS form, which is no ASCII literal.
    if (utf::is_dos_reserved(b) || utf::ascii_lower(static_cast<char>(b)) != leading_ascii_[k]) return false;
  }
  name_.clear();
  utf::for_each_dos_code_point(name, [this](char32_t c) { name_.push_back(c); });
  return run();
}

bool Matcher::run() {
  const std::vector<char32_t> &name = name_;
  size_t last_dot = name.size();
  for (size_t j = name.size(); j-- > 0;) {
    if (name[j] == U'.') {
      last_dot = j;
      break;
    }
  }
  // The set of pattern positions that the name read so far can be at; made
  // at the first name that gets this far, which most never do.
  states_.resize(tokens_.size() + 1);
  next_.resize(tokens_.size() + 1);
  std::fill(states_.begin(), states_.end(), 0);
  states_[0] = 1;
  close_over(tokens_, &states_, name, 0);
  for (size_t j = 0; j < name.size(); ++j) {
    std::fill(next_.begin(), next_.end(), 0);
    char32_t c = name[j];
    char32_t folded = simple_fold(c);
    bool any = false;
    for (size_t i = 0; i < tokens_.size(); ++i) {
      if (!states_[i]) continue;
      size_t to = i + 1;
      bool take = false;
      switch (tokens_[i].op) {
        case Op::kLiteral: take = tokens_[i].folded == folded; break;
        case Op::kStar: take = true, to = i; break;
        case Op::kStarBeforeDot: take = j != last_dot, to = i; break;
        case Op::kQuestion: take = c != U'.'; break;
        case Op::kDot: take = c == U'.'; break;
      }
      if (take) next_[to] = 1, any = true;
    }
    if (!any) return false;
    close_over(tokens_, &next_, name, j + 1);
    states_.swap(next_);
  }
  return states_[tokens_.size()] != 0;
}

bool dos_wildcard_match(std::u16string_view pattern, std::u16string_view name) {
  return Matcher(pattern).matches(name);
}

bool has_wildcards(std::u16string_view pattern) {
  return pattern.find_first_of(u"*?") != std::u16string_view::npos ||
         (!pattern.empty() && pattern.back() == u'.');
}

}  // namespace host
