// CompareStringW as is_option uses it, and its order.
#include <gtest/gtest.h>

#include <windows.h>

namespace {

// Tests the order and the argument checks of CompareStringW. Each table row is compared twice, the
// second time with the strings exchanged and under another locale, so the order has to be
// symmetric and the same for both locales.
struct CompareRow {
  const char *name;
  const WCHAR *s1;
  // A negative count means the string runs to its NUL; otherwise it is the number of units to
  // compare, embedded NULs included.
  int n1;
  const WCHAR *s2;
  int n2;
  DWORD flags;
  int expected;
};

// Without a case flag 'W' (0x57) sorts before 'w' (0x77). U+10400 starts with the unit 0xD801,
// which is below 0xFF21, so comparing units would reverse the code point row.
const CompareRow compare_rows[] = {
    {"option, case ignored", u"/WAIT", -1, u"/wait", -1, NORM_IGNORECASE, CSTR_EQUAL},
    {"option, case kept", u"/WAIT", -1, u"/wait", -1, 0, CSTR_LESS_THAN},
    {"case kept, equal", u"/wait", -1, u"/wait", -1, 0, CSTR_EQUAL},
    {"prefix comes first", u"/w", -1, u"/wait", -1, NORM_IGNORECASE, CSTR_LESS_THAN},
    {"longer comes after", u"/waitx", -1, u"/wait", -1, NORM_IGNORECASE, CSTR_GREATER_THAN},
    {"counted", u"/WaitXYZ", 5, u"/wait", -1, NORM_IGNORECASE, CSTR_EQUAL},
    {"any negative count runs to the NUL", u"/WAIT", -2, u"/wait", -7, NORM_IGNORECASE,
     CSTR_EQUAL},
    {"counted NULs are compared", u"a\0b", 3, u"a\0c", 3, 0, CSTR_LESS_THAN},
    {"empty counted and terminated", u"abc", 0, u"", -1, 0, CSTR_EQUAL},
    {"empty before anything", u"", -1, u"a", -1, 0, CSTR_LESS_THAN},
    {"linguistic flag also ignores case", u"ABC", -1, u"abc", -1, LINGUISTIC_IGNORECASE,
     CSTR_EQUAL},
    {"folded value orders", u"B", -1, u"a", -1, NORM_IGNORECASE, CSTR_GREATER_THAN},
    {"code point order, not code unit order", u"\uFF21", -1, u"\U00010400", -1, 0,
     CSTR_LESS_THAN},
    {"Deseret pairs", u"\U00010400", -1, u"\U00010428", -1, NORM_IGNORECASE, CSTR_EQUAL},
    {"final sigma", u"\u039F\u0394\u039F\u03A3", -1, u"\u03BF\u03B4\u03BF\u03C2", -1,
     NORM_IGNORECASE, CSTR_EQUAL},
    {"Kelvin sign", u"\u212A", -1, u"k", -1, NORM_IGNORECASE, CSTR_EQUAL},
    {"dotted capital I", u"\u0130", -1, u"i", -1, NORM_IGNORECASE, CSTR_GREATER_THAN},
    {"Cyrillic", u"\u0401", -1, u"\u0451", -1, NORM_IGNORECASE, CSTR_EQUAL},
};

TEST(CompareStringW, Table) {
  for (const CompareRow &row : compare_rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(CompareStringW(LOCALE_USER_DEFAULT, row.flags, row.s1, row.n1, row.s2, row.n2),
              row.expected);
    // Swapped, the order turns round.
    int swapped = 4 - row.expected;
    // The results are 1 for less, 2 for equal and 3 for greater, so 4 minus the result exchanges 1
    // and 3 and keeps 2.
    EXPECT_EQ(CompareStringW(LOCALE_INVARIANT, row.flags, row.s2, row.n2, row.s1, row.n1),
              swapped);
  }
}

TEST(CompareStringW, BadArguments) {
  SetLastError(0);
  EXPECT_EQ(CompareStringW(LOCALE_USER_DEFAULT, 0, nullptr, -1, u"a", -1), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  SetLastError(0);
  // A null string is refused even with count 0, whereas a non-null one with count 0 compares as
  // empty. The return value 0 is distinct from the three orderings.
  EXPECT_EQ(CompareStringW(LOCALE_USER_DEFAULT, 0, u"a", -1, nullptr, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  SetLastError(0);
  EXPECT_EQ(CompareStringW(LOCALE_USER_DEFAULT, 0x80000000u, u"a", -1, u"a", -1), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_FLAGS);
}

}  // namespace
