// Case folding against samples and against the Unicode data it was made from.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "internal/casefold.h"

namespace {

struct FoldRow {
  const char *name;
  char32_t in;
  char32_t expected;
};

// The rows cover neighbours just outside A to Z, characters that must stay as they are, mappings
// that leave their own block, the direction reversed for Cherokee, and code points above U+FFFF.
const FoldRow fold_rows[] = {
    {"ASCII capital", U'A', U'a'},
    {"ASCII small stays", U'z', U'z'},
    {"ASCII before A", U'@', U'@'},
    {"ASCII after Z", U'[', U'['},
    {"Latin-1 capital", U'\u00C0', U'\u00E0'},
    {"Latin-1 multiplication sign inside the capitals", U'\u00D7', U'\u00D7'},
    {"Latin-1 sharp s has no simple folding", U'\u00DF', U'\u00DF'},
    {"micro sign folds to Greek mu", U'\u00B5', U'\u03BC'},
    {"Y diaeresis leaves Latin-1's block", U'\u0178', U'\u00FF'},
    {"Latin Extended-A capital (stride 2)", U'\u0100', U'\u0101'},
    {"Latin Extended-A small (stride 2)", U'\u0101', U'\u0101'},
    {"dotted capital I has only full and Turkic foldings", U'\u0130', U'\u0130'},
    {"dotless small i stays", U'\u0131', U'\u0131'},
    {"capital sharp s (status S)", U'\u1E9E', U'\u00DF'},
    {"Greek capital sigma", U'\u03A3', U'\u03C3'},
    {"Greek final sigma", U'\u03C2', U'\u03C3'},
    {"Greek small sigma stays", U'\u03C3', U'\u03C3'},
    {"Cyrillic capital a", U'\u0410', U'\u0430'},
    {"Cyrillic capital io", U'\u0401', U'\u0451'},
    {"Cherokee small folds to capital", U'\uAB70', U'\u13A0'},
    {"Cherokee small ye", U'\u13F8', U'\u13F0'},
    {"Cherokee capital stays", U'\u13A0', U'\u13A0'},
    {"Kelvin sign", U'\u212A', U'k'},
    {"Ohm sign", U'\u2126', U'\u03C9'},
    {"fullwidth capital A", U'\uFF21', U'\uFF41'},
    {"Deseret capital", U'\U00010400', U'\U00010428'},
    {"Deseret small stays", U'\U00010428', U'\U00010428'},
    {"Adlam capital", U'\U0001E900', U'\U0001E922'},
    {"last code point", U'\U0010FFFF', U'\U0010FFFF'},
};

TEST(SimpleFold, Samples) {
  for (const FoldRow &row : fold_rows) {
    SCOPED_TRACE(row.name);
    // Compared as integers, so that a failure shows code point values.
    EXPECT_EQ(static_cast<uint32_t>(host::simple_fold(row.in)),
              static_cast<uint32_t>(row.expected));
  }
}

struct EqualRow {
  const char *name;
  std::u16string_view a, b;
  bool expected;
};

// Simple folding maps one code point to one, so sharp s can equal its capital but never the two
// letters ss. Both U+03A3 and U+03C2 fold to U+03C3, which makes the sigma row equal. Surrogate
// pairs have to be folded as one code point, while a lone surrogate matches only itself.
const EqualRow equal_rows[] = {
    {"empty", u"", u"", true},
    {"ASCII", u"Program Files", u"PROGRAM files", true},
    {"prefix is not equal", u"abc", u"abcd", false},
    {"simple folding keeps sharp s apart from ss", u"Stra\u00DFe", u"STRASSE", false},
    {"capital sharp s", u"\u1E9E", u"\u00DF", true},
    {"final sigma", u"\u039F\u0394\u039F\u03A3", u"\u03BF\u03B4\u03BF\u03C2", true},
    {"Cyrillic", u"\u041F\u0420\u0418\u0412\u0415\u0422", u"\u043F\u0440\u0438\u0432\u0435\u0442",
     true},
    {"Deseret surrogate pairs", u"\U00010400\U00010401", u"\U00010428\U00010429", true},
    {"Deseret pair against another", u"\U00010400", u"\U00010429", false},
    {"lone high surrogate stands for itself", u"a\xD801", u"A\xD801", true},
    {"lone surrogate is not the pair", u"\xD801", u"\U00010428", false},
    {"dotted capital I is not i", u"\u0130", u"i", false},
    {"dotless i is not I", u"\u0131", u"I", false},
    {"Cherokee", u"\u13A0\u13F0", u"\uAB70\u13F8", true},
};

TEST(EqualIgnoringCase, Table) {
  for (const EqualRow &row : equal_rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(host::equal_ignoring_case(row.a, row.b), row.expected);
    // The relation must be symmetric, so each row is also tried with its sides swapped.
    EXPECT_EQ(host::equal_ignoring_case(row.b, row.a), row.expected);
  }
}

// The generated table reproduces every simple mapping of the data and maps
// every other code point to itself.
TEST(SimpleFold, AgreesWithTheUnicodeData) {
  std::ifstream in(CASEFOLDING_TXT);
  ASSERT_TRUE(in) << CASEFOLDING_TXT;
  std::map<char32_t, char32_t> expected;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    // A line such as "0041; C; 0061; # name" splits into code 0041, status C and mapping 0061;
    // std::ws drops the space after each semicolon, and the rest stays unread.
    std::stringstream ss(line);
    std::string code, status, mapping;
    std::getline(ss, code, ';');
    std::getline(ss >> std::ws, status, ';');
    std::getline(ss >> std::ws, mapping, ';');
    // Full (F) and Turkic (T) foldings are left out. U+1E9E has both an F and an S line, and only
    // the S mapping to U+00DF counts; U+0130 has only F and T lines, so it is expected to map to
    // itself.
    if (status == "C" || status == "S")
      expected[static_cast<char32_t>(std::stoul(code, nullptr, 16))] =
          static_cast<char32_t>(std::stoul(mapping, nullptr, 16));
  }
  // Stops here if the data was barely parsed, before the loop below would blame the folding for
  // it.
  ASSERT_GT(expected.size(), 1000u);
  size_t wrong = 0;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    auto it = expected.find(c);
    char32_t want = it == expected.end() ? c : it->second;
    // Every mismatch raises wrong, but only the first ten are printed, so that a broken table does
    // not flood the output.
    if (host::simple_fold(c) != want && ++wrong <= 10)
      ADD_FAILURE() << std::hex << "U+" << static_cast<uint32_t>(c) << " folds to "
                    << static_cast<uint32_t>(host::simple_fold(c));
  }
  EXPECT_EQ(wrong, 0u);
}

TEST(SimpleFold, RunsAreSortedAndDisjoint) {
  using host::casefold_data::runs;
  ASSERT_GT(host::casefold_data::run_count, 0u);
  for (size_t i = 0; i < host::casefold_data::run_count; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(runs[i].stride == 1 || runs[i].stride == 2);
    EXPECT_GE(runs[i].length, 1u);
    if (i > 0) {
      // The last code point a run covers: first 0x100, length 3 and stride 2 cover 0x100, 0x102
      // and 0x104, so the next run must start at 0x105 or later. The strict comparison proves both
      // the order and the absence of overlap, and also forbids a run that starts in the gaps of a
      // stride 2 run.
      uint32_t prev_last = runs[i - 1].first + (runs[i - 1].length - 1u) * runs[i - 1].stride;
      EXPECT_GT(runs[i].first, prev_last);
    }
  }
}

}  // namespace
