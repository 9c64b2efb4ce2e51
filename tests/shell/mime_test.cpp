// MIME types: glob files and matching, aliases and parents, the content
// test, URL schemes, file: URLs and the base directories.
#include <gtest/gtest.h>

#include <map>

#include "checking_order.h"
#include "globs.h"
#include "mime.h"
#include "relations.h"
#include "xdg_dirs.h"

namespace {

using Strings = std::vector<std::string>;

// The lines of a glob file as parse_glob_line reads them: the patterns, and
// the types marked __NOGLOBS__.
struct ParsedGlobs {
  // Both lists keep the order of the lines. The views in noglobs are copied from a rule that is
  // gone when its line is done, so what they show must lie in the parsed text, and a caller has to
  // keep that text alive as long as the result.
  std::vector<host::xdg::GlobRule> rules;
  std::vector<std::string_view> noglobs;
};
// Splits the text by line and files each accepted line under exactly one of the two lists. A
// rejected line leaves no trace, so a test sees a rejection as a missing entry and must check the
// sizes as well as the contents.
ParsedGlobs parse_lines(std::string_view text, host::xdg::GlobFormat format) {
  ParsedGlobs out;
  host::xdg::for_each_line(text, [&](std::string_view line) {
    host::xdg::GlobRule rule;
    // Has no initial value: it is read only after parse_glob_line has returned true.
    bool noglobs;
    if (!host::xdg::parse_glob_line(line, format, &rule, &noglobs)) return;
    // For a marker line only the type is kept, since its pattern field is the marker itself and
    // would match no intended name as a rule.
    if (noglobs) out.noglobs.push_back(rule.type);
    else out.rules.push_back(rule);
  });
  return out;
}

// Copies the views into owned strings, so that a result can be compared with an expected Strings
// list and printed by gtest when they differ.
Strings strings(const std::vector<std::string_view> &views) { return Strings(views.begin(), views.end()); }

// The type that the name is given when the names alone decide.
std::string first_type(const host::xdg::GlobSet &set, std::string_view name) {
  // The first of the matches is the answer, because they come most likely first. A name without a
  // match gives the empty string, which the tables below write as "" for the expected type.
  Strings types = set.matches(name);
  return types.empty() ? std::string() : types.front();
}

// Reads the weighted form, weight:type:pattern with optional flags. A malformed line is dropped by
// itself and the lines after it are still read, which the good line at the very end of the text
// shows.
TEST(XdgGlobs2, Parse) {
  using host::xdg::GlobFormat;
  // Of these sixteen lines seven give rules, one gives a marker and eight give nothing: the
  // comment, the blank line, the weights abc and -5, the empty type, the type without a slash, the
  // empty pattern and the line without a pattern field.
  std::string text = (
      "# comment\n"
      "50:text/plain:*.txt\n"
      "80:text/x-c++src:*.C:cs\n"
      "60:Text/X-Upper:*.up\n"
      "150:a/heavy:*.h1\n"
      "55:a/flags:*.fl:x,cs,y\n"
      "55:a/more:*.mo::future:fields\n"
      "abc:a/bad:*.bad\n"
      "-5:a/neg:*.neg\n"
      ":a/empty:*.e\n"
      "50:notatype:*.nt\n"
      "50:a/nopattern:\n"
      "50:a/short\n"
      "\n"
      "50:a/x:__NOGLOBS__\r\n"
      "50:a/crlf:*.cr\r\n");
  // The text is a named string, not a temporary, because the views compared below are read after
  // this call has returned.
  auto f = parse_lines(text, GlobFormat::globs2);
  // The accepted rules in the order of their lines. The weight 150 comes back as 100, the type
  // keeps its capitals, and cs counts anywhere in the comma-separated flags, so "x,cs,y" sets it.
  // In "*.mo::future:fields" the flags field is empty and the later fields are ignored, so that
  // rule stays case-insensitive.
  struct Want {
    const char *type, *pattern;
    int weight;
    bool cs;
  } want[] = {
      {"text/plain", "*.txt", 50, false}, {"text/x-c++src", "*.C", 80, true},
      {"Text/X-Upper", "*.up", 60, false}, {"a/heavy", "*.h1", 100, false},
      {"a/flags", "*.fl", 55, true},      {"a/more", "*.mo", 55, false},
      {"a/crlf", "*.cr", 50, false},
  };
  // An assertion that stops the test, because the loop indexes f.rules by the length of want and a
  // shorter list would be read past its end.
  ASSERT_EQ(f.rules.size(), std::size(want));
  for (size_t i = 0; i < std::size(want); ++i) {
    SCOPED_TRACE(want[i].pattern);
    EXPECT_EQ(f.rules[i].type, want[i].type);
    EXPECT_EQ(f.rules[i].pattern, want[i].pattern);
    EXPECT_EQ(f.rules[i].weight, want[i].weight);
    EXPECT_EQ(f.rules[i].case_sensitive, want[i].cs);
  }
  // The marker line ends in CR LF. Were the CR kept, its pattern would not equal the marker and it
  // would turn up as an eighth rule instead.
  ASSERT_EQ(f.noglobs.size(), 1u);
  EXPECT_EQ(f.noglobs[0], "a/x");
}

// The old form has just a type and a pattern, split at the first colon: "application/x-odd:a:b"
// gives the pattern "a:b", not a flag. Its rules get the weight 50 and no case flag, so they can
// be ranked beside rules of the newer form. A line without a colon or with an empty type is
// dropped.
TEST(XdgGlobs, ParseOldForm) {
  auto f = parse_lines("# c\ntext/plain:*.txt\napplication/x-odd:a:b\nnocolon\n:*.x\n", host::xdg::GlobFormat::globs);
  ASSERT_EQ(f.rules.size(), 2u);
  EXPECT_EQ(f.rules[0].type, "text/plain");
  EXPECT_EQ(f.rules[0].weight, 50);
  EXPECT_EQ(f.rules[1].pattern, "a:b");
  EXPECT_FALSE(f.rules[1].case_sensitive);
}

TEST(XdgGlobMatch, Table) {
  // The pattern has to cover the whole name, so "*.txt" fails on "notes.txt.bak". A star may stand
  // for nothing, and a "]" directly after the opening bracket is a member of the set. The range
  // row runs from U+00E0 to U+00FF and is asked about U+00E9, which comparing single bytes could
  // not decide.
  struct Row {
    const char *pattern, *name;
    bool expected;
  } rows[] = {
      {"*.txt", "notes.txt", true},
      {"*.txt", "notes.txt.bak", false},
      {"*.txt", ".txt", true},
      {"*", "", true},
      {"", "", true},
      {"", "a", false},
      {"?", "a", true},
      {"?", "\xc3\xa9", true},    // one two-byte character
      {"??", "\xc3\xa9", false},  // is not two
      {"?", "\xff", true},        // a byte that begins no character counts alone
      {"a*b*c", "axxbyyc", true},
      {"a*b*c", "axxbyy", false},
      {"*.tar.*", "x.tar.gz", true},
      {"README*", "README.md", true},
      {"[abc]x", "bx", true},
      {"[abc]x", "dx", false},
      {"[!abc]x", "dx", true},
      {"[^abc]x", "ax", false},
      {"[a-c]", "b", true},
      {"[a-c]", "d", false},
      {"[]]", "]", true},
      {"[\xc3\xa0-\xc3\xbf]", "\xc3\xa9", true},  // a range of code points
      {"[", "[", true},                           // unclosed: an ordinary character
      {"[ab", "[ab", true},
      {"\\*", "*", true},
      {"\\*", "x", false},
      {"*~", "file~", true},
      {"*.C", "x.c", false},  // case is the caller's business
      {"**.gz", "a.gz", true},
  };
  for (const auto &r : rows) {
    // Names both strings, since several rows share a pattern and the pattern alone would not tell
    // which one failed.
    SCOPED_TRACE(std::string(r.pattern) + " / " + r.name);
    EXPECT_EQ(host::xdg::glob_match(r.pattern, r.name), r.expected);
  }
}

// Each row: glob files of the directories, highest priority first, and the
// names to type.
TEST(XdgGlobSet, Precedence) {
  // One string in dirs is the whole glob file of one directory. Two rows show the ranking:
  // archive.tar.gz matches *.gz at weight 60 and *.tar.gz at 50, and the longer suffix wins;
  // Makefile matches a wildcard at 90 and a literal at 10, and the literal wins. Weight decides
  // between patterns that these two rules leave level, and the order of directories comes after
  // weight.
  struct Row {
    const char *name;
    Strings dirs;
    std::vector<std::pair<const char *, const char *>> cases;  // name, expected type
  } rows[] = {
      {"highest weight wins, whatever the order",
       {"20:a/lo:*.x\n80:a/hi:*.x\n"},
       {{"f.x", "a/hi"}}},
      {"case-insensitive by default",
       {"50:text/plain:*.txt\n"},
       {{"NOTES.TXT", "text/plain"}, {"notes.txt", "text/plain"}, {"Notes.Txt", "text/plain"}}},
      {"cs flag",
       {"50:text/x-csrc:*.c\n50:text/x-c++src:*.C:cs\n"},
       {{"x.C", "text/x-c++src"}, {"x.c", "text/x-csrc"}}},
      {"cs pattern does not fold",
       {"50:a/cs:*.Q:cs\n"},
       {{"x.q", ""}, {"x.Q", "a/cs"}}},
      // update-mime-database writes each case-sensitive glob twice.
      {"a cs glob written again without the flag keeps its case rule",
       {"50:text/x-genie:*.gs:cs\n50:text/x-genie:*.gs\n50:application/x-core:core:cs\n"
        "50:application/x-core:core\n50:a/rdk:RDKFILE*:cs\n50:a/rdk:RDKFILE*\n"},
       {{"Fontmap.GS", ""}, {"x.gs", "text/x-genie"}, {"CORE", ""}, {"core", "application/x-core"},
        {"rdkfile1", ""}, {"RDKFILE1", "a/rdk"}}},
      {"the first line of a type and pattern stands, in any directory",
       {"50:text/x-genie:*.gs:cs\n", "50:text/x-genie:*.gs\n"},
       {{"Fontmap.GS", ""}, {"x.gs", "text/x-genie"}}},
      {"the first line stands without the flag too",
       {"50:text/x-genie:*.gs\n", "50:text/x-genie:*.gs:cs\n"},
       {{"Fontmap.GS", "text/x-genie"}}},
      {"the first line stands whatever the weight of a later one",
       {"50:text/x-genie:*.gs\n60:text/x-vala:*.gs\n", "80:text/x-genie:*.gs\n"},
       {{"x.gs", "text/x-vala"}}},
      {"another pattern text is another glob",
       {"50:text/x-genie:*.gs:cs\n50:text/x-genie:*.GS\n"},
       {{"Fontmap.GS", "text/x-genie"}}},
      {"another type of the same pattern still counts",
       {"50:text/x-genie:*.gs:cs\n50:text/x-other:*.gs\n"},
       {{"Fontmap.GS", "text/x-other"}}},
      {"longest pattern at equal weight",
       {"50:application/gzip:*.gz\n50:application/x-compressed-tar:*.tar.gz\n"},
       {{"archive.tar.gz", "application/x-compressed-tar"}, {"a.gz", "application/gzip"}}},
      {"the longest suffix whatever the weights",
       {"60:application/gzip:*.gz\n50:application/x-compressed-tar:*.tar.gz\n"},
       {{"archive.tar.gz", "application/x-compressed-tar"}}},
      {"literal before wildcard, even of higher weight",
       {"90:a/wild:Make*\n10:text/x-makefile:Makefile\n"},
       {{"Makefile", "text/x-makefile"}, {"makefile", "text/x-makefile"}, {"Makefile.am", "a/wild"}}},
      // Regression row: a line that ends in two CRs loses both, in the
      // quick check as in the parse, so the literal still matches its name.
      {"literal pattern before two CRs", {"50:text/x-a:name\r\r\n"}, {{"name", "text/x-a"}}},
      {"complex patterns",
       {"50:a/readme:README*\n50:a/bak:*~\n50:a/set:*.[ch]pp\n"},
       {{"README.md", "a/readme"}, {"x~", "a/bak"}, {"x.hpp", "a/set"}, {"x.CPP", "a/set"}, {"x.dpp", ""}}},
      {"equal weight and length: the higher directory",
       {"50:a/one:*.q\n", "50:a/two:*.q\n"},
       {{"f.q", "a/one"}}},
      {"higher weight from a lower directory",
       {"50:a/one:*.q\n", "60:a/two:*.q\n"},
       {{"f.q", "a/two"}}},
      {"__NOGLOBS__ discards lower directories",
       {"50:a/x:__NOGLOBS__\n", "50:a/x:*.foo\n50:a/y:*.bar\n"},
       {{"f.foo", ""}, {"f.bar", "a/y"}}},
      {"__NOGLOBS__ keeps its own directory's patterns",
       {"50:a/x:__NOGLOBS__\n50:a/x:*.new\n", "50:a/x:*.old\n"},
       {{"f.new", "a/x"}, {"f.old", ""}}},
      {"__NOGLOBS__ below does not reach up",
       {"50:a/x:*.foo\n", "50:a/x:__NOGLOBS__\n"},
       {{"f.foo", "a/x"}}},
      {"catch-all", {"10:a/all:*\n50:text/plain:*.txt\n"}, {{"x", "a/all"}, {"x.txt", "text/plain"}}},
      {"no match", {"50:text/plain:*.txt\n"}, {{"notes", ""}, {"", ""}}},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    // A new set for each row, since rules and __NOGLOBS__ marks add up over the directories and
    // would carry over into the next row.
    host::xdg::GlobSet index;
    // The order of these calls is the priority: the first directory added is the highest. Swapping
    // the two strings of a __NOGLOBS__ row would change which patterns are discarded.
    for (const auto &d : r.dirs) index.add_directory(d, host::xdg::GlobFormat::globs2);
    for (const auto &[name, type] : r.cases) {
      SCOPED_TRACE(name);
      EXPECT_EQ(first_type(index, name), type);
    }
  }
}

// The format belongs to each call, so one set can mix directories of both forms. The old form's
// *.PNG matches a.png because it ignores case, yet the lower directory's rule wins: weight is
// compared before the order of directories.
TEST(XdgGlobSet, OldFormatDirectory) {
  host::xdg::GlobSet index;
  index.add_directory("text/x-old:*.old\nimage/png:*.PNG\n", host::xdg::GlobFormat::globs);
  index.add_directory("60:image/x-new:*.png\n", host::xdg::GlobFormat::globs2);
  EXPECT_EQ(first_type(index, "a.old"), "text/x-old");
  EXPECT_EQ(first_type(index, "a.png"), "image/x-new");  // weight 60 over the old form's 50
}

TEST(XdgTypePairs, Parse) {
  // A pair is exactly two fields split by spaces or tabs, with blanks at either end ignored. Three
  // fields are refused as a whole, not cut to the first two, and the case of the types is kept for
  // the caller to fold.
  struct Row {
    const char *line, *first, *second;  // null: not a pair
  } rows[] = {
      {"# c", nullptr, nullptr},
      {"application/x-gzip application/gzip", "application/x-gzip", "application/gzip"},
      {"  Text/X-Csrc\ttext/plain  ", "Text/X-Csrc", "text/plain"},
      {"bad", nullptr, nullptr},
      {"a/b c/d e/f", nullptr, nullptr},
      {"a/b", nullptr, nullptr},
      {"", nullptr, nullptr},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.line);
    // Read only when the call returns true.
    std::string_view first, second;
    bool pair = host::xdg::parse_type_pair(r.line, &first, &second);
    EXPECT_EQ(pair, r.first != nullptr);
    // Both conditions are needed: if a row that expects no pair were accepted, r.first would be
    // null and comparing a view with it would read through a null pointer. The mismatch is already
    // reported above.
    if (pair && r.first) {
      EXPECT_EQ(first, r.first);
      EXPECT_EQ(second, r.second);
    }
  }
}

// Every type that the names leave open, most likely first, for the content
// to decide between.
TEST(XdgGlobSet, SeveralCandidates) {
  // The expected list holds all candidates in order, not just the winner. For x.tar.gz the two
  // types of *.tar.gz stay, at weights 50 and 40, while *.gz is left out although its weight is
  // also 50. In the repeated type row the spelling of the heavier rule is the one returned.
  struct Row {
    const char *name, *globs, *file;
    Strings expected;
    bool literal;
  } rows[] = {
      {"equal weights, in line order", "50:application/msword-template:*.dot\n50:text/vnd.graphviz:*.dot\n",
       "g.dot", {"application/msword-template", "text/vnd.graphviz"}, false},
      {"every weight, heaviest first", "50:application/pgp-keys:*.key\n80:application/vnd.apple.keynote:*.key\n",
       "k.key", {"application/vnd.apple.keynote", "application/pgp-keys"}, false},
      {"one type named twice counts once", "50:a/x:*.q\n40:A/X:*.Q\n", "f.q", {"a/x"}, false},
      {"the longest suffix only", "50:a/gz:*.gz\n50:a/tgz:*.tar.gz\n40:a/other:*.tar.gz\n", "x.tar.gz",
       {"a/tgz", "a/other"}, false},
      {"every other pattern that matches", "50:a/readme:readme*\n60:a/man:*.[1-9]\n", "readme.1",
       {"a/man", "a/readme"}, false},
      {"a literal ends the search", "50:a/make:makefile\n90:a/wild:make*\n", "Makefile", {"a/make"}, true},
      {"none", "50:a/x:*.q\n", "f.r", {}, false},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    host::xdg::GlobSet set;
    set.add_directory(r.globs, host::xdg::GlobFormat::globs2);
    // Starts as the opposite of the expected value, so that a call which leaves the flag unwritten
    // fails the row.
    bool literal = !r.literal;
    EXPECT_EQ(set.matches(r.file, &literal), r.expected);
    EXPECT_EQ(literal, r.literal);
  }
}

// The same answers whether the aliases are scanned as text or indexed.
TEST(XdgTypeRelations, Queries) {
  // Each pass builds its own relations from the same text, so the two ways of looking up an alias
  // face identical expectations.
  for (bool indexed : {false, true}) {
    SCOPED_TRACE(indexed ? "indexed" : "scanned");
    host::xdg::TypeRelations rel;
    // The second line names one type twice in different case. It makes no alias, so
    // canonical("a/self") is empty below.
    rel.add_aliases("application/x-gzip application/gzip\nA/Self a/self\n");
    // This second call is the lower directory. Its x-gzip line loses to the one above, and the
    // last line has a tab between the types and blanks around them.
    rel.add_aliases("application/x-gzip application/other\ntext/x-low text/x-lower\n"
                    "  text/x-spaced\ttext/x-lower  \n");
    // The second line differs from the others in the case of the child, and the third repeats the
    // first. Together with the next call they give three parents, not four.
    rel.add_subclasses("text/x-csrc text/x-c\nTEXT/X-CSRC Text/X-Generic\ntext/x-csrc text/x-c\n");
    rel.add_subclasses("text/x-csrc text/x-more\n");
    // Comes after both calls that add aliases, so the index is built with the aliases of both
    // directories present.
    if (indexed) rel.index_aliases();
    EXPECT_EQ(rel.canonical("application/x-gzip"), "application/gzip");  // the higher directory's
    EXPECT_EQ(rel.canonical("Text/X-Low"), "text/x-lower");
    EXPECT_EQ(rel.canonical("text/x-spaced"), "text/x-lower");
    EXPECT_EQ(rel.canonical("a/self"), "");
    EXPECT_EQ(rel.canonical("image/png"), "");
    // As written, each once ignoring case.
    EXPECT_EQ(strings(rel.parents("text/x-csrc")), (Strings{"text/x-c", "Text/X-Generic", "text/x-more"}));
    // Where canonical answers a type without an alias with an empty string, canonical_form gives
    // back the type itself, so its result can be used without a check.
    EXPECT_EQ(rel.canonical_form("image/png"), "image/png");
    EXPECT_EQ(rel.canonical_form("Application/X-Gzip"), "application/gzip");
    // The name asked for comes first, in the caller's spelling, followed by its aliases in the
    // order they were added.
    EXPECT_EQ(rel.names_of("application/gzip"), (Strings{"application/gzip", "application/x-gzip"}));
    EXPECT_EQ(rel.names_of("Text/X-Lower"), (Strings{"Text/X-Lower", "text/x-low", "text/x-spaced"}));
    // The lower directory's x-gzip is no name of application/other.
    EXPECT_EQ(rel.names_of("application/other"), Strings{"application/other"});
    EXPECT_EQ(strings(rel.parents("image/png")), Strings{});
  }
}

// A parent list longer than the few that are searched for repeats.
TEST(XdgTypeRelations, ManyParents) {
  // Forty parents are listed, then the same forty again with child and parent in capitals. The
  // line "A/Child A/P0" has to be recognised as a repeat of "a/child a/p0", so the result is the
  // first forty, in their order and spelling.
  std::string text;
  Strings expected;
  for (int i = 0; i < 40; ++i) {
    text += "a/child a/p" + std::to_string(i) + "\n";
    expected.push_back("a/p" + std::to_string(i));
  }
  for (int i = 0; i < 40; ++i) text += "A/Child A/P" + std::to_string(i) + "\n";
  host::xdg::TypeRelations rel;
  rel.add_subclasses(text);
  EXPECT_EQ(strings(rel.parents("a/child")), expected);
}

TEST(XdgTypeFallbacks, Table) {
  host::xdg::TypeRelations rel;
  rel.add_aliases("application/x-gzip application/gzip\ntext/x-old text/x-new\n");
  // The parent of x-compressed-tar is given here under its old name, application/x-gzip. The
  // fallbacks must hold application/gzip instead, so parents pass through the aliases too.
  rel.add_subclasses(
      "application/x-compressed-tar application/x-tar\n"
      "application/x-compressed-tar application/x-gzip\n"
      "text/x-csrc text/x-c\n"
      "application/x-shellscript text/plain\n"
      "application/xhtml+xml application/xml\n"
      "application/xml text/xml\n");
  rel.add_subclasses("text/x-csrc text/x-generic\n");
  // The parent is declared under the alias, not under text/x-new. A lookup that went straight to
  // the canonical name and forgot the alias would miss it.
  rel.add_subclasses("text/x-old text/x-old-parent\n");
  // Only declared parents: never the implicit text/plain or
  // application/octet-stream, which would open an unknown archive in a
  // catch-all application.
  struct Row {
    // The expected list begins with the canonical type itself, then its parents level by level.
    // For xhtml+xml that is application/xml at the first level and text/xml, the parent of that
    // parent, at the second.
    const char *name, *type;
    Strings expected;
  } rows[] = {
      {"plain type", "image/png", {"image/png"}},
      {"an alias means its canonical type", "application/x-gzip", {"application/gzip"}},
      {"declared parents, canonicalised",
       "application/x-compressed-tar",
       {"application/x-compressed-tar", "application/x-tar", "application/gzip"}},
      {"text types: declared parents only", "text/x-csrc", {"text/x-csrc", "text/x-c", "text/x-generic"}},
      {"breadth first through several levels",
       "application/xhtml+xml",
       {"application/xhtml+xml", "application/xml", "text/xml"}},
      {"a declared text/plain parent", "application/x-shellscript", {"application/x-shellscript", "text/plain"}},
      {"text/plain itself", "text/plain", {"text/plain"}},
      {"octet-stream itself", "application/octet-stream", {"application/octet-stream"}},
      {"directories", "inode/directory", {"inode/directory"}},
      {"URL schemes", "x-scheme-handler/https", {"x-scheme-handler/https"}},
      {"case folded; the alias's own parent lines count", "Text/X-Old", {"text/x-new", "text/x-old-parent"}},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(host::xdg::type_fallbacks(r.type, rel), r.expected);
  }
}

// The text test by itself; tests/shell/gio_test.cpp runs the same kinds of
// content through the whole lookup and asks gio.
TEST(XdgTextTest, Table) {
  // The head is a std::string, not a C string, because some rows hold a NUL: the length 5 given
  // for "ab\0cd" keeps the bytes after it. The test looks at the first 128 bytes, so a control
  // byte after 127 letters is seen and one after 128 letters is not.
  struct Row {
    const char *name;
    std::string head;
    bool text;
  } rows[] = {
      {"empty", "", true},
      {"ascii", "hello\nworld\n", true},
      {"utf-8", "gr\xc3\xbc\xc3\x9f", true},
      {"backspace, tab, line feed, form feed, carriage return", "a\b\t\n\f\rb", true},
      {"DEL", "a\x7f", true},
      {"Latin-1", "caf\xe9\n", true},
      {"Windows-1252 quotes", "\x93quoted\x94\n", true},
      {"UTF-8 cut short", "abc\xe2\x82", true},
      {"every byte with the high bit", std::string("\x80\x9f\xa0\xff"), true},
      {"NUL", std::string("ab\0cd", 5), false},
      {"ESC of a coloured log", "\x1b[31merror\x1b[0m\n", false},
      {"vertical tab", "a\vb", false},
      {"SOH", "hello\x01world", false},
      {"a control as the 128th byte", std::string(127, 'x') + "\x01", false},
      {"a control as the 129th byte", std::string(128, 'x') + "\x01", true},
      {"a NUL past the first 128 bytes", std::string(128, 'x') + std::string(1, '\0'), true},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(host::xdg::looks_like_text(r.head), r.text);
  }
  // Every byte below 0x20 on its own: only the five white-space controls
  // are text.
  for (int b = 0; b < 0x20; ++b) {
    SCOPED_TRACE(b);
    // Backspace, tab, line feed, form feed and carriage return. The gap at 11 is the vertical tab,
    // which is not text here.
    bool text = b == 8 || b == 9 || b == 10 || b == 12 || b == 13;
    // Appending a char adds one byte even when b is 0, so the NUL case too is tested as five bytes
    // and not as "ab".
    EXPECT_EQ(host::xdg::looks_like_text(std::string("ab") + static_cast<char>(b) + "cd"), text);
  }
}

TEST(XdgUrlScheme, Table) {
  // The scheme comes back in lower case, and an empty string means there is none. It needs at
  // least two characters, which keeps the drive letter of "C:\x" from passing as a scheme, and it
  // must begin with a letter. The space in "my file:x" rules that name out.
  struct Row {
    const char *s, *expected;
  } rows[] = {
      {"https://example.org/x", "https"}, {"HTTP://x", "http"},   {"mailto:x", "mailto"},
      {"file:///tmp/x", "file"},          {"a+b.c-d:x", "a+b.c-d"}, {"ab:", "ab"},
      {"C:\\x", ""},                      {"c:x", ""},            {"1ab:x", ""},
      {"abc", ""},                        {":x", ""},             {"\\\\?\\unix/x", ""},
      {"notes.txt", ""},                  {"my file:x", ""},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.s);
    EXPECT_EQ(host::xdg::url_scheme(r.s), r.expected);
  }
}

TEST(XdgFileUrl, LocalPath) {
  // The host may be absent, empty or localhost in any case; another host is refused because its
  // file is not local. A query or fragment is cut off, not made part of the path. An escape that
  // is incomplete or not hexadecimal fails the whole URL, as does %00, since a path cannot contain
  // a NUL.
  struct Row {
    const char *url;
    bool ok;
    const char *path;
  } rows[] = {
      {"file:///tmp/a%20b.txt", true, "/tmp/a b.txt"},
      {"FILE:///x", true, "/x"},
      {"file://localhost/x", true, "/x"},
      {"file://LocalHost/x", true, "/x"},
      {"file:/x", true, "/x"},
      {"file:///x?query#frag", true, "/x"},
      {"file:///%e2%82%ac", true, "/\xe2\x82\xac"},
      {"file://server/x", false, ""},
      {"file:x", false, ""},
      {"file://", false, ""},
      {"file:///a%00b", false, ""},
      {"file:///a%4", false, ""},
      {"file:///a%zz", false, ""},
      {"https:///x", false, ""},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.url);
    std::string path;
    EXPECT_EQ(host::xdg::local_path_from_file_url(r.url, &path), r.ok);
    // The path is compared for accepted URLs only; what a refused one leaves in it is not tested.
    if (r.ok) {
      EXPECT_EQ(path, r.path);
    }
  }
}

TEST(XdgFileUrl, FromPath) {
  // The percent sign is itself escaped, so "c%d" becomes "c%25d" and is not taken for an escape on
  // the way back. In "%3Ff" the escape is %3F for the question mark, and the last f is the letter
  // of the name. Bytes beyond ASCII are escaped one by one, so the euro sign gives three escapes.
  struct Row {
    const char *path, *url;
  } rows[] = {
      {"/tmp/notes.txt", "file:///tmp/notes.txt"},
      {"/a b/c%d#e?f", "file:///a%20b/c%25d%23e%3Ff"},
      {"/x\"y'z", "file:///x%22y'z"},
      {"/\xe2\x82\xac\n", "file:///%E2%82%AC%0A"},
      {"/~-._!$&()*+,;=:@", "file:///~-._!$&()*+,;=:@"},
      {"/[]{}|\\^`<>", "file:///%5B%5D%7B%7D%7C%5C%5E%60%3C%3E"},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.path);
    std::string url = host::xdg::file_url_from_path(r.path);
    EXPECT_EQ(url, r.url);
    // The way back has to give the same bytes, which a check of the URL alone would not show.
    std::string back;
    ASSERT_TRUE(host::xdg::local_path_from_file_url(url, &back));
    EXPECT_EQ(back, r.path);
  }
}

TEST(XdgBaseDirs, Table) {
  // The environment is part of the row, so the test does not depend on the variables of the
  // process that runs it. In "rel:/s::x" just "/s" is absolute and stays, while "a:b" leaves
  // nothing and falls back to /etc/xdg. Without an absolute HOME the per-user directories are left
  // out. Of "Alpha:BETA::x/y:BETA" the empty, slashed and repeated elements go.
  struct Row {
    const char *name;
    std::map<std::string, std::string> env;
    Strings data, config, desktops;
  } rows[] = {
      {"defaults",
       {{"HOME", "/home/ann"}},
       {"/home/ann/.local/share", "/usr/local/share", "/usr/share"},
       {"/home/ann/.config", "/etc/xdg"},
       {}},
      {"set values, trailing slashes removed",
       {{"HOME", "/home/ann"}, {"XDG_DATA_HOME", "/d/"}, {"XDG_DATA_DIRS", "/s1:/s2/"},
        {"XDG_CONFIG_HOME", "/c"}, {"XDG_CONFIG_DIRS", "/e1:/e2"}},
       {"/d", "/s1", "/s2"},
       {"/c", "/e1", "/e2"},
       {}},
      {"empty values count as unset",
       {{"HOME", "/h"}, {"XDG_DATA_HOME", ""}, {"XDG_DATA_DIRS", ""}, {"XDG_CONFIG_HOME", ""}, {"XDG_CONFIG_DIRS", ""}},
       {"/h/.local/share", "/usr/local/share", "/usr/share"},
       {"/h/.config", "/etc/xdg"},
       {}},
      {"relative values count as unset; relative list elements dropped",
       {{"HOME", "/h"}, {"XDG_DATA_HOME", "rel"}, {"XDG_DATA_DIRS", "rel:/s::x"}, {"XDG_CONFIG_DIRS", "a:b"}},
       {"/h/.local/share", "/s"},
       {"/h/.config", "/etc/xdg"},
       {}},
      {"no home",
       {},
       {"/usr/local/share", "/usr/share"},
       {"/etc/xdg"},
       {}},
      {"relative home",
       {{"HOME", "h"}},
       {"/usr/local/share", "/usr/share"},
       {"/etc/xdg"},
       {}},
      {"each directory once",
       {{"XDG_DATA_HOME", "/usr/share"}, {"XDG_DATA_DIRS", "/usr/share:/opt/share:/usr/share/"}},
       {"/usr/share", "/opt/share"},
       {"/etc/xdg"},
       {}},
      {"current desktops lower-cased, in order",
       {{"XDG_CURRENT_DESKTOP", "Alpha:BETA::x/y:BETA"}},
       {"/usr/local/share", "/usr/share"},
       {"/etc/xdg"},
       {"alpha", "beta"}},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    // Stands in for getenv: null means unset, while a variable set to nothing gives an empty
    // string, so both cases can be tested. The pointers lead into r.env, which outlives the call.
    auto dirs = host::xdg::base_dirs_from([&](const char *name) -> const char * {
      auto it = r.env.find(name);
      return it == r.env.end() ? nullptr : it->second.c_str();
    });
    EXPECT_EQ(dirs.data, r.data);
    EXPECT_EQ(dirs.config, r.config);
    EXPECT_EQ(dirs.desktops, r.desktops);
  }
}

// A null PATH gives the default directories, but an empty one gives none, unlike the base
// directories above, where empty counts as unset. Empty and relative elements are dropped, so an
// empty element does not mean the current directory as it does in a shell.
TEST(XdgProgramDirs, Table) {
  EXPECT_EQ(host::xdg::program_dirs(nullptr), (Strings{"/usr/local/bin", "/usr/bin", "/bin"}));
  EXPECT_EQ(host::xdg::program_dirs("/a::rel:/b:"), (Strings{"/a", "/b"}));
  EXPECT_EQ(host::xdg::program_dirs(""), Strings{});
}

}  // namespace
