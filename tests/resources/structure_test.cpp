// Every entry of opla's compiled catalogue, checked for the properties that
// each language must keep whatever its wording: which entries hold the
// English texts, the shape of the usage text, its columns, and the words
// that stay as they are.
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cwchar>
#include <map>
#include <set>

#include "english_texts.h"
#include "catalogue.h"
#include "internal/resources.h"

namespace {

using host::rsrc::Directory;
using host::rsrc::kTypeString;

enum Kind { ENGLISH, US_ENGLISH, TRANSLATED };

struct Entry {
  LANGID id;
  const char *name;
  Kind usage, launch_failed, unix_failed;
};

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


std::vector<std::u16string> lines_of(std::u16string_view text) {
  std::vector<std::u16string> lines;
  size_t start = 0;
  for (size_t nl; (nl = text.find(u'\n', start)) != std::u16string_view::npos; start = nl + 1)
    lines.emplace_back(text.substr(start, nl - start));
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

// Columns on a terminal: wide East Asian characters take two.
int width(std::u16string_view s) {
  static bool once = (setlocale(LC_CTYPE, "C.UTF-8") != nullptr);
  (void)once;
  int w = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size()) c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
    int cw = wcwidth(static_cast<wchar_t>(c));
    w += cw < 0 ? 1 : cw;
  }
  return w;
}

bool contains(std::u16string_view s, std::u16string_view what) { return s.find(what) != std::u16string_view::npos; }

// Where the description of an option line begins (in columns), after the
// option, its argument word and the spaces that follow.
int description_column(const std::u16string &line, bool with_argument, bool title) {
  size_t pos = 0;
  if (title) {
    char16_t close = line[0] == u'\u00ab' ? u'\u00bb' : u'"';
    pos = line.find(close, 1);
    if (pos == std::u16string::npos) return -1;
    ++pos;
  } else {
    pos = line.find(u' ');
  }
  if (pos == std::u16string::npos) return -1;
  if (with_argument) {
    while (pos < line.size() && line[pos] == u' ') ++pos;
    pos = line.find(u' ', pos);
    if (pos == std::u16string::npos) return -1;
  }
  if (pos >= line.size() || line[pos] != u' ') return -1;
  while (pos < line.size() && line[pos] == u' ') ++pos;
  return width(std::u16string_view(line).substr(0, pos)) + 1;
}

}  // namespace

TEST(CatalogueStructure, ExactlyTheLanguagesOfTheCatalogue) {
  std::vector<LANGID> expected;
  for (const Entry &e : kCatalogue) expected.push_back(e.id);
  EXPECT_EQ(catalogue().languages(kTypeString, 7), expected);
}

TEST(CatalogueStructure, WhichEntriesHoldTheEnglishTexts) {
  for (const Entry &e : kCatalogue) {
    SCOPED_TRACE(e.name);
    auto texts = block7(e.id);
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
    check(texts[101 - 96], e.usage, kUsageEnglish, kUsageUS);
    check(texts[103 - 96], e.launch_failed, kLaunchFailedEnglish, kLaunchFailedEnglish);
    check(texts[104 - 96], e.unix_failed, kUnixPathFailedEnglish, kUnixPathFailedEnglish);
  }
}

TEST(CatalogueStructure, UsageTextKeepsItsShape) {
  const std::map<LANGID, int> fixed_columns = {{0x0009, 16}, {0x0409, 16}, {0x0003, 23}, {0x0007, 17}, {0x8026, 20}};
  for (const Entry &e : kCatalogue) {
    SCOPED_TRACE(e.name);
    std::u16string_view usage = block7(e.id)[101 - 96];
    ASSERT_FALSE(usage.empty());
    EXPECT_EQ(usage.back(), u'\n');
    std::vector<std::u16string> lines = lines_of(usage);

    // The description, one or two lines (Korean: one, then an empty line).
    size_t at = 0;
    while (at < lines.size() && !lines[at].starts_with(u"opla ")) ++at;
    ASSERT_LT(at + 4, lines.size());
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
    int column = description_column(title, false, true);
    ASSERT_GT(column, 1);
    if (fixed_columns.count(e.id)) { EXPECT_EQ(column, fixed_columns.at(e.id)); }

    std::vector<std::u16string> expected = kOptions;
    if (e.id == 0x0015) expected.erase(std::find(expected.begin(), expected.end(), u"/machine"));
    size_t next = 0;
    for (size_t k = first + 1; k < lines.size(); ++k) {
      const std::u16string &line = lines[k];
      SCOPED_TRACE(std::string(line.begin(), line.end()));
      ASSERT_FALSE(line.starts_with(u" ")) << "a continuation without its option";
      ASSERT_LT(next, expected.size()) << "more option lines than options";
      const std::u16string &option = expected[next++];
      ASSERT_TRUE(line.starts_with(option + u" ")) << "expected " << std::string(option.begin(), option.end());
      int own = description_column(line, kWithArgument.count(option) > 0, false);
      bool one_left = (e.id == 0x0015 && option == u"/exec") || (e.id == 0x0027 && option == u"/machine");
      EXPECT_EQ(own, one_left ? column - 1 : column);
      EXPECT_LE(width(line), 80);
      // A description too long for its line goes on, indented to the column.
      std::u16string whole = line;
      while (k + 1 < lines.size() && lines[k + 1].starts_with(u" ")) {
        const std::u16string &more = lines[++k];
        EXPECT_EQ(static_cast<int>(more.find_first_not_of(u' ')) + 1, column);
        EXPECT_LE(width(more), 80);
        whole += u" " + more.substr(more.find_first_not_of(u' '));
      }
      if (option == u"/machine") { EXPECT_TRUE(contains(whole, u"x86,arm,amd64,arm64")); }
      if (option == u"/exec") { EXPECT_EQ(contains(whole, u"Zelk"), e.id != 0x0007); }
    }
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
    EXPECT_NE(launch.back(), u'\n');
    EXPECT_EQ(contains(lines[1], u"ShellExecuteEx"), e.id != 0x0001);
    if (e.id == 0x0018) {
      // The first sentence runs on into the second line.
      EXPECT_FALSE(lines[0].ends_with(u".")) << "Romanian breaks its sentence";
    }

    EXPECT_FALSE(contains(unix_path, u"\n"));
    bool latin = (contains(unix_path, u"Unix") || contains(unix_path, u"UNIX")) && contains(unix_path, u"DOS");
    EXPECT_EQ(latin, e.id != 0x0001);
  }
}
