// Reading resource scripts: a lexer over the whole file, a parser that runs
// the few preprocessor directives as it meets them, and a constant-expression
// evaluator for ids and language numbers. Errors are thrown as ParseError
// inside this file and turned into a Diagnostic at parse_script's edge.
#include "script.h"

#include <cstdio>
#include <new>
#include <set>
#include <utility>
#include <vector>

namespace zrc {
namespace {

// Parentheses, unary operators and names defined through other names all
// nest; this bounds the recursion so that no input can exhaust the stack.
constexpr int kMaxDepth = 200;

// A string table entry is a 16-bit count of UTF-16 units.
constexpr size_t kMaxStringUnits = 0xFFFF;

// Has no file name: parse_script adds it when it catches the error.
struct ParseError {
  int line;
  std::string message;
};

// Being noreturn, it lets functions with a result, such as unary, end in a call to fail without a
// return after it.
[[noreturn]] void fail(int line, std::string message) { throw ParseError{line, std::move(message)}; }

enum class Tok { End, Ident, Number, String, Punct, Hash };

struct Token {
  Tok kind = Tok::End;
  std::string text;     // identifier, punctuator, or the spelling of a number
  uint32_t number = 0;  // Tok::Number
  std::u16string str;   // Tok::String, escapes resolved
  int line = 1;
  bool bol = false;     // first token on its line: only then does '#' begin a directive
  bool spaced = false;  // whitespace or a comment before it
};

std::string describe(const Token &t) {
  switch (t.kind) {
    case Tok::End: return "the end of the file";
    case Tok::String: return "a string";
    case Tok::Hash: return "'#'";
    default: return "'" + t.text + "'";
  }
}

// The width is a minimum, padded with zeros: hex(0x409, 4) gives 0x0409, and a longer value is not
// cut.
std::string hex(uint32_t v, int width) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%0*X", width, v);
  return buf;
}

bool is_ident_start(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool is_ident_char(char c) { return is_ident_start(c) || (c >= '0' && c <= '9'); }
// Gives -1 for anything but a hexadecimal digit, which the number and escape readers take as the
// end of the digits.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Past U+FFFF a character takes two units. U+1F600 leaves 0xF600 after the subtraction; its high
// bits (0x3D) give 0xD83D and its low ten (0x200) give 0xDE00.
void append_utf16(std::u16string &out, uint32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

// Turns the whole source into tokens before the parser sees the first one, so a lexical error near
// the end of a script is reported ahead of a syntax error near its start. The tokens own their
// text and do not refer back to the source.
class Lexer {
 public:
  explicit Lexer(std::string_view src) : s_(src) {
    if (s_.substr(0, 3) == "\xEF\xBB\xBF") i_ = 3;  // a byte-order mark says nothing more than UTF-8
  }

  std::vector<Token> run() {
    std::vector<Token> out;
    bool bol = true;
    for (;;) {
      // skip_space can set bol but does not clear it, hence the reset below once the token has
      // taken the value. It starts as true so that a '#' opening the file counts as a directive.
      bool spaced = skip_space(bol);
      Token t;
      t.line = line_;
      t.bol = bol;
      t.spaced = spaced;
      bol = false;
      if (i_ >= s_.size()) {
        // The list ends with an End token, on which the parser relies to index toks_ without a
        // bounds check.
        out.push_back(std::move(t));
        return out;
      }
      char c = s_[i_];
      // Tested ahead of identifiers, or L"text" would be read as the name L followed by a string.
      if (c == '"' || (c == 'L' && i_ + 1 < s_.size() && s_[i_ + 1] == '"')) {
        if (c == 'L') ++i_;
        t.kind = Tok::String;
        t.str = string_literal();
      } else if (is_ident_start(c)) {
        size_t b = i_;
        while (i_ < s_.size() && is_ident_char(s_[i_])) ++i_;
        t.kind = Tok::Ident;
        t.text = std::string(s_.substr(b, i_ - b));
      } else if (c >= '0' && c <= '9') {
        t.kind = Tok::Number;
        t.number = number(&t.text);
      } else if (c == '#') {
        ++i_;
        t.kind = Tok::Hash;
        t.text = "#";
      } else if ((c == '<' || c == '>') && i_ + 1 < s_.size() && s_[i_ + 1] == c) {
        i_ += 2;
        t.kind = Tok::Punct;
        t.text = std::string(2, c);
      } else if (std::string_view(",{}()+-*/%|&^~!").find(c) != std::string_view::npos) {
        ++i_;
        t.kind = Tok::Punct;
        t.text = std::string(1, c);
      } else {
        unsigned char u = static_cast<unsigned char>(c);
        // Printable characters are quoted as they are; control bytes and bytes of a UTF-8 sequence
        // are shown in hexadecimal, so that the message stays readable.
        if (u >= 0x21 && u < 0x7F)
          fail(line_, std::string("unexpected character '") + c + "'");
        fail(line_, "unexpected byte " + hex(u, 2) + " outside a string");
      }
      out.push_back(std::move(t));
    }
  }

 private:
  // Skips blanks and comments; sets bol when a line end was crossed.
  bool skip_space(bool &bol) {
    bool any = false;
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (c == '\n') {
        ++line_;
        ++i_;
        bol = true;
      } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
        ++i_;
      } else if (c == '/' && i_ + 1 < s_.size() && s_[i_ + 1] == '/') {
        while (i_ < s_.size() && s_[i_] != '\n') ++i_;
      } else if (c == '/' && i_ + 1 < s_.size() && s_[i_ + 1] == '*') {
        int start = line_;
        i_ += 2;
        for (;;) {
          if (i_ + 1 >= s_.size()) fail(start, "unterminated comment");
          if (s_[i_] == '*' && s_[i_ + 1] == '/') break;
          // Counts the line but leaves bol alone: as in C, a comment that spans lines does not end
          // a directive, and what follows it still belongs to that directive.
          if (s_[i_] == '\n') ++line_;
          ++i_;
        }
        i_ += 2;
      } else {
        break;
      }
      any = true;
    }
    return any;
  }

  // Returns the value and stores the spelling, suffix included, for use in messages.
  uint32_t number(std::string *spelling) {
    size_t b = i_;
    uint64_t v = 0;
    bool hexa = s_[i_] == '0' && i_ + 1 < s_.size() && (s_[i_ + 1] == 'x' || s_[i_ + 1] == 'X');
    if (hexa) {
      i_ += 2;
      size_t digits = i_;
      while (i_ < s_.size() && hex_value(s_[i_]) >= 0) {
        v = v * 16 + static_cast<uint64_t>(hex_value(s_[i_++]));
        // Checked after each digit: v is at most 0xFFFFFFFF before a step, so the 64-bit
        // multiplication cannot overflow however many digits follow.
        if (v > 0xFFFFFFFFu) fail(line_, "number too large for 32 bits");
      }
      if (i_ == digits) fail(line_, "hexadecimal number without digits");
    } else {
      // Leading zeros do not make a number octal: ids in scripts are decimal.
      while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') {
        v = v * 10 + static_cast<uint64_t>(s_[i_++] - '0');
        if (v > 0xFFFFFFFFu) fail(line_, "number too large for 32 bits");
      }
    }
    while (i_ < s_.size() && (s_[i_] == 'L' || s_[i_] == 'l' || s_[i_] == 'U' || s_[i_] == 'u')) ++i_;
    // A letter, digit or underscore left after the suffix spoils the number instead of starting a
    // new token: 12ab is reported as invalid number '12a'.
    if (i_ < s_.size() && is_ident_char(s_[i_]))
      fail(line_, "invalid number '" + std::string(s_.substr(b, i_ - b + 1)) + "'");
    *spelling = std::string(s_.substr(b, i_ - b));
    return static_cast<uint32_t>(v);
  }

  // One literal, from its opening quote to its closing quote. Adjacent
  // literals are joined by the parser, not here.
  std::u16string string_literal() {
    int start = line_;
    ++i_;  // opening quote
    std::u16string out;
    for (;;) {
      if (i_ >= s_.size() || s_[i_] == '\n') fail(start, "unterminated string");
      unsigned char c = static_cast<unsigned char>(s_[i_]);
      // With nothing between them, "a""b" is one literal holding a"b; with a space, "a" "b" is two
      // literals, which stringtable joins to ab.
      if (c == '"') {
        // "" inside a literal is one double quote, as resource compilers take it.
        if (i_ + 1 < s_.size() && s_[i_ + 1] == '"') {
          out.push_back(u'"');
          i_ += 2;
          continue;
        }
        ++i_;
        return out;
      }
      if (c == '\\') {
        escape(out);
      } else if (c < 0x80) {
        // Control characters typed directly, such as a tab, are kept as they stand; a line feed
        // has already been refused above.
        out.push_back(c);
        ++i_;
      } else {
        append_utf16(out, utf8_char());
      }
      // Checked as the literal grows, so an overlong one stops early. stringtable repeats the
      // check, because joined literals can pass the limit together.
      if (out.size() > kMaxStringUnits)
        fail(start, "string longer than 65535 UTF-16 units");
    }
  }

  void escape(std::u16string &out) {
    ++i_;  // the backslash
    if (i_ >= s_.size()) fail(line_, "unterminated string");
    char c = s_[i_++];
    switch (c) {
      case 'n': out.push_back(u'\n'); return;
      case 't': out.push_back(u'\t'); return;
      case 'r': out.push_back(u'\r'); return;
      case '\\': out.push_back(u'\\'); return;
      case '"': out.push_back(u'"'); return;
      case '0':
        // Octal escapes would make "\012" mean something else than "\0" "12".
        if (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '7')
          fail(line_, "octal escapes are not supported; use \\xHH");
        // Only a digit from 0 to 7 is refused after \0, so \08 gives a null followed by the
        // character 8.
        out.push_back(u'\0');
        return;
      // Takes exactly two digits, unlike C, so \x41B is A followed by B. The value is a UTF-16
      // unit, not a UTF-8 byte: \xE9 is U+00E9.
      case 'x': out.push_back(static_cast<char16_t>(hex_digits(2, "\\x"))); return;
      case 'u': out.push_back(static_cast<char16_t>(hex_digits(4, "\\u"))); return;
      default: break;
    }
    unsigned char u = static_cast<unsigned char>(c);
    if (u >= 0x21 && u < 0x7F) fail(line_, std::string("unknown escape sequence '\\") + c + "'");
    fail(line_, "unknown escape sequence: '\\' followed by byte " + hex(u, 2));
  }

  // The end of the input counts as a missing digit, so a cut-off escape fails here without reading
  // past the source.
  uint32_t hex_digits(int n, const char *what) {
    uint32_t v = 0;
    for (int k = 0; k < n; ++k) {
      int d = i_ < s_.size() ? hex_value(s_[i_]) : -1;
      if (d < 0) fail(line_, std::string(what) + " needs exactly " + std::to_string(n) + " hexadecimal digits");
      v = v * 16 + static_cast<uint32_t>(d);
      ++i_;
    }
    return v;
  }

  // One UTF-8 sequence; rejects overlong forms, surrogates and values past U+10FFFF.
  uint32_t utf8_char() {
    auto byte = [&](size_t k) -> unsigned { return static_cast<unsigned char>(s_[k]); };
    unsigned c = byte(i_);
    int len;
    uint32_t cp, min;
    // The lead byte gives the length and the first bits: C3 A9 starts with 3, and (3 << 6) | 0x29
    // makes U+00E9. C0 and C1 could only begin overlong forms, and F5 upwards only values past
    // U+10FFFF, so they are not accepted as leads.
    if (c >= 0xC2 && c <= 0xDF) len = 2, cp = c & 0x1F, min = 0x80;
    else if (c >= 0xE0 && c <= 0xEF) len = 3, cp = c & 0x0F, min = 0x800;
    else if (c >= 0xF0 && c <= 0xF4) len = 4, cp = c & 0x07, min = 0x10000;
    else fail(line_, "invalid UTF-8 in string (byte " + hex(c, 2) + ")");
    // Must come before the loop, which reads the continuation bytes without checking the end.
    if (i_ + static_cast<size_t>(len) > s_.size()) fail(line_, "invalid UTF-8 in string (truncated sequence)");
    for (int k = 1; k < len; ++k) {
      unsigned b = byte(i_ + static_cast<size_t>(k));
      if ((b & 0xC0) != 0x80) fail(line_, "invalid UTF-8 in string (byte " + hex(b, 2) + ")");
      cp = (cp << 6) | (b & 0x3F);
    }
    // Catches what the lead byte alone does not show: E0 80 80 is overlong, ED A0 80 is the
    // surrogate 0xD800, and F4 90 80 80 is 0x110000.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      fail(line_, "invalid UTF-8 in string (not a character)");
    i_ += static_cast<size_t>(len);
    return cp;
  }

  std::string_view s_;
  size_t i_ = 0;
  int line_ = 1;
};

// Folds ASCII letters only and ignores the locale. It serves the keywords and memory flags;
// directive names, defined names and built-in symbols are compared exactly.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t k = 0; k < a.size(); ++k) {
    char x = a[k], y = b[k];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

bool is_word(const Token &t, std::string_view word) { return t.kind == Tok::Ident && iequals(t.text, word); }
bool is_punct(const Token &t, std::string_view p) { return t.kind == Tok::Punct && t.text == p; }

// Memory flags of the 16-bit era; accepted after STRINGTABLE and ignored.
bool is_memory_flag(const Token &t) {
  static constexpr std::string_view flags[] = {"PRELOAD",  "LOADONCALL", "FIXED",     "MOVEABLE",
                                               "DISCARDABLE", "PURE",    "IMPURE",    "SHARED",
                                               "NONSHARED"};
  for (auto f : flags)
    if (is_word(t, f)) return true;
  return false;
}

// Tokens for the expression evaluator: the script itself (which runs
// directives as they come) or the body of a #define.
class Source {
 public:
  virtual ~Source() = default;
  // Both calls keep giving an End token once the tokens are used up, so the evaluator needs no end
  // check of its own.
  virtual const Token &peek() = 0;
  virtual Token next() = 0;
};

class BodySource : public Source {
 public:
  // The End token takes the line of the #define, so that an error such as a missing operand points
  // at the definition.
  BodySource(const std::vector<Token> &body, int line) : body_(body) { end_.line = line; }
  const Token &peek() override { return pos_ < body_.size() ? body_[pos_] : end_; }
  Token next() override { return pos_ < body_.size() ? body_[pos_++] : end_; }

 private:
  // Refers to the body stored in defines_. That entry stays put during an evaluation, because
  // reading from a BodySource runs no directives.
  const std::vector<Token> &body_;
  size_t pos_ = 0;
  Token end_;
};

using LANGID_t = uint16_t;

struct Define {
  std::vector<Token> body;
  int line;
};

// A recursive-descent parser that is also the Source its own expressions read from. Directives run
// inside peek, so a #define takes effect when the parser reaches it, even in the middle of a
// string table. References returned by peek stay valid after next, since toks_ is not changed
// after construction.
class Parser : public Source {
 public:
  Parser(std::vector<Token> toks, StringTables *out) : toks_(std::move(toks)), out_(out) {}

  void run() {
    for (;;) {
      const Token &t = peek();
      if (t.kind == Tok::End) return;
      if (is_word(t, "LANGUAGE")) {
        next();
        language_ = language_statement();
      } else if (is_word(t, "STRINGTABLE")) {
        stringtable(next().line);
      } else if ((t.kind == Tok::Ident || t.kind == Tok::Number) && pos_ + 1 < toks_.size() &&
                 toks_[pos_ + 1].kind == Tok::Ident && !toks_[pos_ + 1].bol) {
        // An id and a word on the same line have the shape of another kind of resource, as in 1
        // ICON, so the message can name the type.
        fail(t.line, "resource type '" + toks_[pos_ + 1].text +
                         "' is not supported: only STRINGTABLE and LANGUAGE statements are");
      } else {
        fail(t.line, "expected LANGUAGE or STRINGTABLE, found " + describe(t));
      }
    }
  }

  // Loops because directives may follow one another. A name in an expression is evaluated before
  // the next token is looked at, so a #define on the following line does not alter it. A '#'
  // further along a line is returned as a token and ends in a syntax error.
  const Token &peek() override {
    while (toks_[pos_].kind == Tok::Hash && toks_[pos_].bol) directive();
    return toks_[pos_];
  }

  Token next() override {
    const Token &t = peek();
    // Does not step past the End token, so pos_ remains a valid index.
    if (t.kind == Tok::End) return t;
    return toks_[pos_++];
  }

 private:
  // A directive is '#' first on its line and every token up to the next line.
  void directive() {
    int line = toks_[pos_].line;
    ++pos_;
    // Copied out in full first, which leaves pos_ at the start of the next line whatever the
    // directive is.
    std::vector<Token> words;
    while (toks_[pos_].kind != Tok::End && !toks_[pos_].bol) words.push_back(toks_[pos_++]);
    if (words.empty()) return;  // a lone '#' is the null directive
    const Token &name = words[0];
    if (name.kind != Tok::Ident) fail(line, "expected a directive name after '#'");
    if (name.text == "define") {
      if (words.size() < 2 || words[1].kind != Tok::Ident) fail(line, "#define needs a name");
      // As in C, the space decides: #define A(x) has parameters, while #define A (1) has the body
      // (1).
      if (words.size() > 2 && is_punct(words[2], "(") && !words[2].spaced)
        fail(line, "macros with parameters are not supported");
      // The body is stored unevaluated, so it may use names that are defined later, and an empty
      // one is an error only when its value is needed. A second #define of a name replaces the
      // first.
      defines_[words[1].text] = Define{std::vector<Token>(words.begin() + 2, words.end()), line};
      // Everything goes, not just this name: if B is A + 1, a new A makes the remembered value of
      // B stale too.
      memo_.clear();
    } else if (name.text == "undef") {
      if (words.size() != 2 || words[1].kind != Tok::Ident) fail(line, "#undef needs exactly one name");
      // Removing a name that was not defined does nothing. If the name hid a built-in symbol, the
      // built-in value shows again.
      defines_.erase(words[1].text);
      memo_.clear();
    } else if (name.text == "pragma") {
      if (words.size() >= 2 && words[1].kind == Tok::Ident && words[1].text == "code_page") {
        if (words.size() != 5 || !is_punct(words[2], "(") || words[3].kind != Tok::Number ||
            !is_punct(words[4], ")"))
          fail(line, "expected #pragma code_page(65001)");
        if (words[3].number != 65001)
          fail(line, "code page " + std::to_string(words[3].number) +
                         " is not supported: scripts are UTF-8, #pragma code_page(65001)");
      }
      // Other pragmas concern other compilers; like a C compiler, ignore them.
    } else if (name.text == "include") {
      fail(line, "#include is not supported: a script is self-contained");
    } else {
      fail(line, "unsupported directive #" + name.text);
    }
  }

  LANGID_t language_statement() {
    // Stops at the comma by itself, since precedence does not know it as an operator.
    uint32_t primary = expression(*this, 0);
    const Token &comma = peek();
    if (!is_punct(comma, ",")) fail(comma.line, "expected ',' between the primary language and the sublanguage");
    next();
    int line = peek().line;
    uint32_t sub = expression(*this, 0);
    // The arithmetic is unsigned, so a negative value such as -1 arrives as 0xFFFFFFFF and is
    // refused here too.
    if (primary > 0x3FF) fail(line, "primary language " + hex(primary, 2) + " out of range (0 to 0x3FF)");
    if (sub > 0x3F) fail(line, "sublanguage " + hex(sub, 2) + " out of range (0 to 0x3F)");
    // Six bits above ten: primary 0x09 with sublanguage 0x01 gives 0x0409. The range checks above
    // keep the two parts from overlapping.
    return static_cast<LANGID_t>((sub << 10) | primary);
  }

  void stringtable(int line) {
    // A LANGUAGE among the options changes this copy, so it holds for this table alone; one
    // outside a table sets language_ for the tables after it.
    LANGID_t lang = language_;
    for (;;) {
      const Token &t = peek();
      if (is_memory_flag(t)) {
        next();
      } else if (is_word(t, "LANGUAGE")) {
        next();
        lang = language_statement();
      } else if (is_word(t, "CHARACTERISTICS") || is_word(t, "VERSION")) {
        next();
        // Evaluated so that its tokens are consumed; a mistake in it is still an error.
        expression(*this, 0);  // recorded by other compilers, meaningless here
      } else {
        break;
      }
    }
    const Token &open = peek();
    if (!is_word(open, "BEGIN") && !is_punct(open, "{"))
      fail(open.line, "expected BEGIN or '{' after STRINGTABLE, found " + describe(open));
    next();
    // Tables of the same language share one map, so a later STRINGTABLE adds to an earlier one.
    // The language gets an entry even if its table is empty.
    auto &table = out_->languages[lang];
    for (;;) {
      const Token &t = peek();
      // Reports the line of STRINGTABLE, which is more use than the end of the file.
      if (t.kind == Tok::End) fail(line, "STRINGTABLE without END");
      if (is_word(t, "END") || is_punct(t, "}")) {
        next();
        return;
      }
      int id_line = t.line;
      uint32_t id = expression(*this, 0);
      if (id > 0xFFFF) fail(id_line, "string id " + std::to_string(id) + " out of range (0 to 65535)");
      // The comma is optional: 1 "x" and 1, "x" mean the same.
      if (is_punct(peek(), ",")) next();
      if (peek().kind != Tok::String)
        fail(peek().line, "expected a string after id " + std::to_string(id) + ", found " + describe(peek()));
      std::u16string text;
      while (peek().kind == Tok::String) {
        text += next().str;
        if (text.size() > kMaxStringUnits)
          fail(id_line, "string " + std::to_string(id) + " longer than 65535 UTF-16 units");
      }
      // lines_ covers the whole script, so a repeated id is caught across separate tables of one
      // language, while the same id in another language is fine.
      auto key = std::make_pair(lang, static_cast<uint16_t>(id));
      auto seen = lines_.find(key);
      if (seen != lines_.end())
        fail(id_line, "string id " + std::to_string(id) + " already defined for language " + hex(lang, 4) +
                          " at line " + std::to_string(seen->second));
      lines_[key] = id_line;
      table[static_cast<uint16_t>(id)] = std::move(text);
    }
  }

  // Constant expressions with C's operators and precedence, in 32-bit
  // unsigned arithmetic.
  uint32_t expression(Source &src, int depth) { return binary(src, 0, depth); }

  // A higher number binds tighter. The -1 for other tokens is below every min_prec in use, so a
  // comma, a string or a closing parenthesis ends the expression.
  static int precedence(const Token &t) {
    if (t.kind != Tok::Punct) return -1;
    static constexpr std::pair<std::string_view, int> ops[] = {
        {"|", 0}, {"^", 1}, {"&", 2}, {"<<", 3}, {">>", 3}, {"+", 4}, {"-", 4}, {"*", 5}, {"/", 5}, {"%", 5}};
    for (auto &[op, p] : ops)
      if (t.text == op) return p;
    return -1;
  }

  // Precedence climbing. The right operand is read with p + 1, so an equal operator is left to
  // this loop and groups to the left: 10 - 4 - 3 is 6 - 3 = 3. A tighter one is taken by the inner
  // call: in 2 + 3 * 4 it returns 12, giving 14.
  uint32_t binary(Source &src, int min_prec, int depth) {
    uint32_t lhs = unary(src, depth);
    for (;;) {
      const Token &op = src.peek();
      int p = precedence(op);
      if (p < min_prec) return lhs;
      Token o = src.next();
      uint32_t rhs = binary(src, p + 1, depth + 1);
      lhs = apply(o, lhs, rhs);
    }
  }

  // Results wrap modulo 2^32, so 1 - 2 is 0xFFFFFFFF; the callers' range checks deal with that.
  static uint32_t apply(const Token &op, uint32_t a, uint32_t b) {
    const std::string &o = op.text;
    if (o == "|") return a | b;
    if (o == "^") return a ^ b;
    if (o == "&") return a & b;
    if (o == "+") return a + b;
    if (o == "-") return a - b;
    if (o == "*") return a * b;
    if (o == "<<" || o == ">>") {
      // C++ leaves a shift by the full width or more undefined, so it must not reach the line
      // below.
      if (b >= 32) fail(op.line, "shift by " + std::to_string(b) + " is out of range");
      return o == "<<" ? a << b : a >> b;
    }
    // Only / and % get this far, because precedence admits no other operators.
    if (b == 0) fail(op.line, "division by zero");
    return o == "/" ? a / b : a % b;
  }

  uint32_t unary(Source &src, int depth) {
    // The evaluator's recursion passes through here with a growing depth, be it for operators,
    // parentheses or names, so this one check bounds it.
    if (depth > kMaxDepth) fail(src.peek().line, "expression nested too deeply");
    Token t = src.next();
    if (t.kind == Tok::Number) return t.number;
    if (is_punct(t, "-")) return 0u - unary(src, depth + 1);
    if (is_punct(t, "+")) return unary(src, depth + 1);
    if (is_punct(t, "~")) return ~unary(src, depth + 1);
    if (is_punct(t, "!")) return unary(src, depth + 1) == 0 ? 1u : 0u;
    if (is_punct(t, "(")) {
      uint32_t v = binary(src, 0, depth + 1);
      const Token &close = src.peek();
      if (!is_punct(close, ")")) fail(close.line, "expected ')', found " + describe(close));
      src.next();
      return v;
    }
    // END and BEGIN are kept out of name lookup, so an unfinished expression before END is
    // reported as such and not as an undefined name.
    if (t.kind == Tok::Ident && !is_word(t, "END") && !is_word(t, "BEGIN")) return name_value(t, depth);
    fail(t.line, "expected a number or a name, found " + describe(t));
  }

  // A #define wins over a built-in symbol of the same name.
  uint32_t name_value(const Token &t, int depth) {
    auto d = defines_.find(t.text);
    if (d == defines_.end()) {
      long v = builtin_symbol(t.text);
      if (v < 0) fail(t.line, "'" + t.text + "' is not defined");
      return static_cast<uint32_t>(v);
    }
    auto m = memo_.find(t.text);
    // Without the memo, a chain of names that each use the previous one twice (B as A + A, C as B
    // + B) would double the work at every link.
    if (m != memo_.end()) return m->second;
    // With A defined as B and B as A, evaluating A marks both, and the second visit to A stops
    // here.
    if (active_.count(t.text)) fail(t.line, "'" + t.text + "' is defined in terms of itself");
    const Define &def = d->second;
    if (def.body.empty()) fail(t.line, "'" + t.text + "' is defined without a value");
    active_.insert(t.text);
    // The body is evaluated as a unit, not pasted in as C does: with A defined as 1 + 2, A * 3 is
    // 9, not 7.
    BodySource body(def.body, def.line);
    uint32_t v = expression(body, depth + 1);
    // Tokens left over, as in a body of 1 2, mean that it was more than one expression.
    if (body.peek().kind != Tok::End)
      fail(def.line, "the value of '" + t.text + "' is not a constant expression (at " + describe(body.peek()) + ")");
    // Skipped when fail throws, which does no harm: the error ends the parse and the parser goes
    // with it.
    active_.erase(t.text);
    memo_[t.text] = v;
    return v;
  }

  std::vector<Token> toks_;
  size_t pos_ = 0;
  StringTables *out_;
  // The platform's tool defaults to US English when no LANGUAGE statement came first.
  LANGID_t language_ = 0x0409;
  std::map<std::string, Define> defines_;
  std::map<std::string, uint32_t> memo_;  // values of names, until the next #define or #undef
  std::set<std::string> active_;          // names being evaluated, to catch cycles
  std::map<std::pair<LANGID_t, uint16_t>, int> lines_;
};

}  // namespace

std::string Diagnostic::str() const { return file + ":" + std::to_string(line) + ": error: " + message; }

bool parse_script(std::string_view source, std::string_view file_name, StringTables *out, Diagnostic *error) {
  try {
    // Filled locally and moved to *out at the end, so a script that fails halfway leaves the
    // caller's tables untouched.
    StringTables tables;
    Parser parser(Lexer(source).run(), &tables);
    parser.run();
    *out = std::move(tables);
    return true;
  } catch (const ParseError &e) {
    *error = Diagnostic{std::string(file_name), e.line, e.message};
  } catch (const std::bad_alloc &) {
    *error = Diagnostic{std::string(file_name), 0, "out of memory"};
  }
  return false;
}

}  // namespace zrc
