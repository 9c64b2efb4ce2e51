// Every entry of opla's compiled catalogue, checked for the properties that
// each language must keep whatever its wording: which entries hold the
// English texts, the shape of the usage text, its columns, and the words
// that stay as they are.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "english_texts.h"
#include "catalogue.h"
#include "display_width.h"
#include "internal/resources.h"

namespace {

using host::rsrc::Directory;
using host::rsrc::kTypeString;

// Says which English text an entry's string must equal. ENGLISH means the first constant passed to
// the check below, US_ENGLISH the second, and TRANSLATED means the string must differ from both.
enum Kind { ENGLISH, US_ENGLISH, TRANSLATED };

// One language of the catalogue with the kind expected of its strings 101, 103 and 104, in that
// order. The name serves only to label failures.
struct Entry {
  LANGID id;
  const char *name;
  Kind usage, launch_failed, unix_failed;
};

// The ids stand in rising order, and the first test compares them as a sequence with what
// languages() returns, so a new language must go in at its sorted place and not at the end.
const Entry kCatalogue[] = {
    {0x0001, "Arabic", US_ENGLISH, TRANSLATED, TRANSLATED},
    {0x0003, "Catalan", TRANSLATED, TRANSLATED, TRANSLATED},
    {0x0005, "Czech", US_ENGLISH, TRANSLATED, TRANSLATED},
    {0x0006, "Danish", US_ENGLISH, TRANSLATED, TRANSLATED},
    {0x0007, "German", TRANSLATED, TRANSLATED, TRANSLATED},
    {0x0009, "English", ENGLISH, ENGLISH, ENGLISH},
    {0x000A, "Spanish", US_ENGLISH, TRANSLATED, TRANSLATED},
    {0x000B, "Finnish", TRANSLATED, TRANSLATED, TRANSLATED},
    {0x000C, "French", US_ENGLISH, TRANSLATED, TRANSLATED},
    {0x000D, "Hebrew", US_ENGLISH, ENGLISH, ENGLISH},
    {0x000E, "Hungarian", US_ENGLISH, TRANSLATED, TRANSLATED},
    {0x0010, "Italian", US_ENGLISH, TRANSLATED, TRANSLATED},
    {0x0011, "Japanese", TRANSLATED, TRANSLATED, TRANSLATED},
    {0x0012, "Korean", TRANSLATED, TRANSLATED, TRANSLATED},
    {0x0013, "Dutch", TRANSLATED, TRANSLATED, TRANSLATED},
    {0x0015, "Polish", TRANSLATED, TRANSLATED, TRANSLATED},
    {0x0018, "Romanian", US_ENGLISH, TRANSLATED, TRANSLATED},
    {0x0019, "Russian", TRANSLATED, TRANSLATED, TRANSLATED},
    {0x001A, "Croatian", US_ENGLISH, TRANSLATED, TRANSLATED},
    {0x001D, "Swedish", US_ENGLISH, TRANSLATED, TRANSLATED},
    {0x001F, "Turkish", US_ENGLISH, TRANSLATED, TRANSLATED},
    {0x0022, "Ukrainian", US_ENGLISH, TRANSLATED, TRANSLATED},
    {0x0024, "Slovenian", US_ENGLISH, TRANSLATED, TRANSLATED},
    {0x0027, "Lithuanian", TRANSLATED, TRANSLATED, TRANSLATED},
    {0x0037, "Georgian", US_ENGLISH, ENGLISH, TRANSLATED},
    {0x0404, "Chinese (Traditional)", US_ENGLISH, TRANSLATED, TRANSLATED},
    {0x0409, "English (United States)", US_ENGLISH, ENGLISH, ENGLISH},
    {0x0414, "Norwegian Bokmal", US_ENGLISH, TRANSLATED, TRANSLATED},
    {0x0416, "Portuguese (Brazil)", US_ENGLISH, TRANSLATED, TRANSLATED},
    {0x0804, "Chinese (Simplified)", TRANSLATED, TRANSLATED, TRANSLATED},
    {0x0816, "Portuguese (Portugal)", US_ENGLISH, TRANSLATED, TRANSLATED},
    {0x8026, "Asturian", TRANSLATED, ENGLISH, TRANSLATED},
};

// The option names in the order of the English text, after the title line.
const std::vector<std::u16string> kOptions = {
    u"/d", u"/b", u"/i", u"/min", u"/max", u"/low", u"/normal", u"/high", u"/realtime",
    u"/abovenormal", u"/belownormal", u"/node", u"/affinity", u"/machine", u"/wait", u"/unix",
    u"/exec", u"/ProgIDOpen", u"/?"};
// Those followed by an argument word.
const std::set<std::u16string> kWithArgument = {u"/d", u"/node", u"/affinity", u"/machine"};


// Splits at line feeds and keeps empty lines between them: "a\n\nb\n" gives "a", "" and "b". The
// shape test relies on those empty lines when it counts positions.
std::vector<std::u16string> lines_of(std::u16string_view text) {
  std::vector<std::u16string> lines;
  size_t start = 0;
  for (size_t nl; (nl = text.find(u'\n', start)) != std::u16string_view::npos; start = nl + 1)
    lines.emplace_back(text.substr(start, nl - start));
  // What follows the last line feed counts only if there is something, so a text that ends in a
  // line feed gets no extra empty line, and an empty text gives no lines at all.
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

bool contains(std::u16string_view s, std::u16string_view what) { return s.find(what) != std::u16string_view::npos; }

// Where the description of an option line begins (in columns), after the
// option, its argument word and the spaces that follow.
int description_column(const std::u16string &line, bool with_argument, bool title) {
  // pos is an index in UTF-16 units that moves past the option or quoted title, then past the
  // argument word if there is one, then past the spaces. It becomes a column only in the return
  // statement.
  size_t pos = 0;
  if (title) {
    char16_t close = line[0] == u'\u00ab' ? u'\u00bb' : u'"';
    // The search starts at 1 because a plain quotation mark opens and closes the title alike, and
    // from 0 it would find the opening one.
    pos = line.find(close, 1);
    if (pos == std::u16string::npos) return -1;
    ++pos;
  } else {
    pos = line.find(u' ');
  }
  if (pos == std::u16string::npos) return -1;
  // An argument word lies between the option and its description. For "/d path  x" pos goes from 2
  // to 3, then to the space at 7, and the last loop takes it to 9, which is column 10.
  if (with_argument) {
    while (pos < line.size() && line[pos] == u' ') ++pos;
    pos = line.find(u' ', pos);
    if (pos == std::u16string::npos) return -1;
  }
  // At least one space must part the description from what precedes it. This matters for the
  // title, where pos stands just after the closing mark, whatever character comes there.
  if (pos >= line.size() || line[pos] != u' ') return -1;
  while (pos < line.size() && line[pos] == u' ') ++pos;
  // Columns count from 1 and use the display width, not the number of units, because a title in
  // East Asian characters takes two columns for each of them.
  return display_width(std::u16string_view(line).substr(0, pos)) + 1;
}

}  // namespace

TEST(CatalogueStructure, ExactlyTheLanguagesOfTheCatalogue) {
  std::vector<LANGID> expected;
  for (const Entry &e : kCatalogue) expected.push_back(e.id);
  // String resources are stored in blocks of 16, and block n starts at id (n - 1) * 16. Block 7
  // therefore holds ids 96 to 111, which include the three texts tested here.
  EXPECT_EQ(catalogue().languages(kTypeString, 7), expected);
}

TEST(CatalogueStructure, WhichEntriesHoldTheEnglishTexts) {
  for (const Entry &e : kCatalogue) {
    SCOPED_TRACE(e.name);
    auto texts = block7(e.id);
    // Both English texts are passed for each string, so that one marked TRANSLATED fails if it is
    // merely a copy of either of them.
    auto check = [&](std::u16string_view text, Kind kind, const std::u16string &english,
                     const std::u16string &us) {
      EXPECT_FALSE(text.empty());
      EXPECT_LE(text.size(), 2047u);
      if (kind == ENGLISH) { EXPECT_EQ(text, english); }
      if (kind == US_ENGLISH) { EXPECT_EQ(text, us); }
      if (kind == TRANSLATED) {
        EXPECT_NE(text, english);
        EXPECT_NE(text, us);
      }
    };
    // The index is the string id less the first id of the block, so id 101 is element 5.
    check(texts[101 - 96], e.usage, kUsageEnglish, kUsageUS);
    // Only the usage text has a separate US wording. The failure messages pass the same constant
    // twice, so ENGLISH and US_ENGLISH would mean the same for them.
    check(texts[103 - 96], e.launch_failed, kLaunchFailedEnglish, kLaunchFailedEnglish);
    check(texts[104 - 96], e.unix_failed, kUnixPathFailedEnglish, kUnixPathFailedEnglish);
  }
}

TEST(CatalogueStructure, UsageTextKeepsItsShape) {
  // Languages whose description column is fixed to a number. For the others the column is taken
  // from the title line, and the option lines must agree with it.
  const std::map<LANGID, int> fixed_columns = {{0x0009, 16}, {0x0409, 16}, {0x0003, 23}, {0x0007, 17}, {0x8026, 20}};
  for (const Entry &e : kCatalogue) {
    SCOPED_TRACE(e.name);
    std::u16string_view usage = block7(e.id)[101 - 96];
    // Stops here on an empty text, because back() on it would be undefined.
    ASSERT_FALSE(usage.empty());
    EXPECT_EQ(usage.back(), u'\n');
    std::vector<std::u16string> lines = lines_of(usage);

    // The description, one or two lines (Korean: one, then an empty line).
    size_t at = 0;
    while (at < lines.size() && !lines[at].starts_with(u"opla ")) ++at;
    // The lines up to at + 4 are read below. This also catches a text with no line that starts
    // with "opla ", since at then equals the number of lines.
    ASSERT_LT(at + 4, lines.size());
    // As an index this is the line with the word for "Usage:", and as a number it is how many
    // lines stand before that one. With the first "opla " line at index 2 it is 1, a description
    // of one line.
    size_t description = at - 1;  // the line before is the word for "Usage:"
    if (e.id == 0x0012) {
      EXPECT_EQ(description, 2u);
      EXPECT_TRUE(lines[1].empty());
    } else {
      EXPECT_TRUE(description == 1 || description == 2) << description;
      for (size_t k = 0; k < description; ++k) EXPECT_FALSE(lines[k].empty());
    }
    EXPECT_FALSE(lines[at - 1].empty());
    EXPECT_TRUE(lines[at].ends_with(u"[...]"));
    EXPECT_TRUE(lines[at + 1].starts_with(u"opla "));
    EXPECT_TRUE(lines[at + 2].empty());
    EXPECT_FALSE(lines[at + 3].empty());  // the word for "Options:"

    // The title line, then one line per option in the English order, with
    // continuation lines indented to the description column.
    size_t first = at + 4;
    ASSERT_LT(first, lines.size());
    const std::u16string &title = lines[first];
    if (e.id == 0x8026) {
      EXPECT_TRUE(title.starts_with(u"\u00ab") && contains(title, u"\u00bb")) << "guillemets";
    } else {
      EXPECT_TRUE(title.starts_with(u"\"")) << "quoted title word";
    }
    // The title sets the column that the option lines are measured against, so the test cannot go
    // on if it has none.
    int column = description_column(title, false, true);
    ASSERT_GT(column, 1);
    if (fixed_columns.count(e.id)) { EXPECT_EQ(column, fixed_columns.at(e.id)); }

    std::vector<std::u16string> expected = kOptions;
    // The Polish text has no /machine line. Without this removal the order check would stop at the
    // option that follows it.
    if (e.id == 0x0015) expected.erase(std::find(expected.begin(), expected.end(), u"/machine"));
    size_t next = 0;
    for (size_t k = first + 1; k < lines.size(); ++k) {
      const std::u16string &line = lines[k];
      SCOPED_TRACE(std::string(line.begin(), line.end()));
      // The inner loop below takes the indented lines that follow an option, so only one directly
      // under the title can get here.
      ASSERT_FALSE(line.starts_with(u" ")) << "a continuation without its option";
      // Must come before expected[next++], which would otherwise read past the end when a text has
      // a line too many.
      ASSERT_LT(next, expected.size()) << "more option lines than options";
      const std::u16string &option = expected[next++];
      // The added space makes the whole option name match: "/d" does not accept a line that starts
      // with "/dir".
      ASSERT_TRUE(line.starts_with(option + u" ")) << "expected " << std::string(option.begin(), option.end());
      int own = description_column(line, kWithArgument.count(option) > 0, false);
      // Two lines have their description one column to the left of the title's. They are checked
      // for exactly that column, so realigning them means changing this condition too.
      bool one_left = (e.id == 0x0015 && option == u"/exec") || (e.id == 0x0027 && option == u"/machine");
      EXPECT_EQ(own, one_left ? column - 1 : column);
      EXPECT_LE(display_width(line), 80);
      // A description too long for its line goes on, indented to the column.
      std::u16string whole = line;
      // Advances the outer loop's k as well, so that continuation lines are not taken for options
      // afterwards.
      while (k + 1 < lines.size() && lines[k + 1].starts_with(u" ")) {
        const std::u16string &more = lines[++k];
        // Only spaces precede the text, so the index equals the number of columns before it: 15
        // spaces put the text in column 16.
        EXPECT_EQ(static_cast<int>(more.find_first_not_of(u' ')) + 1, column);
        EXPECT_LE(display_width(more), 80);
        // The pieces are joined with one space, so a phrase broken between words is still found,
        // while a machine list broken in the middle would not match.
        whole += u" " + more.substr(more.find_first_not_of(u' '));
      }
      if (option == u"/machine") { EXPECT_TRUE(contains(whole, u"x86,arm,amd64,arm64")); }
      // Works in both directions: the German text must lack the word, and the others must have it.
      if (option == u"/exec") { EXPECT_EQ(contains(whole, u"Zelk"), e.id != 0x0007); }
    }
    // Finds options missing at the end of the text, where the loop simply runs out of lines.
    EXPECT_EQ(next, expected.size());
  }
}

TEST(CatalogueStructure, FailureMessagesKeepTheirForm) {
  for (const Entry &e : kCatalogue) {
    SCOPED_TRACE(e.name);
    auto texts = block7(e.id);
    std::u16string_view launch = texts[103 - 96], unix_path = texts[104 - 96];

    std::vector<std::u16string> lines = lines_of(launch);
    ASSERT_EQ(lines.size(), 2u);
    // lines_of gives two lines with or without a final line feed, so its absence needs a check of
    // its own.
    EXPECT_NE(launch.back(), u'\n');
    EXPECT_EQ(contains(lines[1], u"ShellExecuteEx"), e.id != 0x0001);
    if (e.id == 0x0018) {
      // The first sentence runs on into the second line.
      EXPECT_FALSE(lines[0].ends_with(u".")) << "Romanian breaks its sentence";
    }

    EXPECT_FALSE(contains(unix_path, u"\n"));
    // Either spelling of Unix will do, but DOS must be there too. The Arabic text must not have
    // both in Latin letters.
    bool latin = (contains(unix_path, u"Unix") || contains(unix_path, u"UNIX")) && contains(unix_path, u"DOS");
    EXPECT_EQ(latin, e.id != 0x0001);
  }
}

// The width rule itself, so that a missing locale cannot let the check below
// pass by counting every character as one column.
TEST(CatalogueStructure, DisplayWidthCountsEastAsianCharactersTwice) {
  ASSERT_TRUE(utf8_widths()) << "no C.UTF-8 locale";
  struct Case {
    const char *name;
    std::u16string_view text;
    int columns;
  } cases[] = {
      {"ASCII", u"/wait", 5},
      {"Latin letters with accents", u"\u00e9s \u00fc", 4},
      {"a combining accent takes no column", u"e\u0301", 1},
      {"Cyrillic and Georgian", u"\u0424\u10D0", 2},
      {"katakana", u"\u30AA\u30D7\u30B7\u30E7\u30F3", 10},
      {"Hangul syllables", u"\uC635\uC158", 4},
      {"CJK ideographs and a fullwidth colon", u"\u9009\u9879\uFF1A", 6},
      {"an ideograph beyond the BMP", u"\U00020000", 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(display_width(c.text), c.columns);
  }
}

// Every line of every usage text, the description and the usage lines too,
// fits a terminal of 80 columns.
TEST(CatalogueStructure, EveryUsageLineFitsEightyColumns) {
  ASSERT_TRUE(utf8_widths()) << "no C.UTF-8 locale";
  for (const Entry &e : kCatalogue) {
    SCOPED_TRACE(e.name);
    std::vector<std::u16string> lines = lines_of(block7(e.id)[101 - 96]);
    // Without this an empty text would pass, since the loop would check nothing.
    ASSERT_FALSE(lines.empty());
    for (size_t k = 0; k < lines.size(); ++k) {
      SCOPED_TRACE("line " + std::to_string(k + 1));
      EXPECT_FALSE(has_unprintable(lines[k]));
      EXPECT_LE(display_width(lines[k]), 80);
    }
  }
}
