// The locale's code page and the conversions to and from code pages.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include <windows.h>

#include "internal/codepage.h"
#include "support/saved_variable.h"

namespace {

using test_support::SavedVariable;

// One locale environment and the code page it must give. A null variable differs from an empty
// one: null stands for not set, while "" is set but has to be passed over in the same way.
struct LocaleRow {
  const char *name;
  const char *lc_all, *lc_ctype, *lang;
  UINT expected;
};

// The first non-empty value of LC_ALL, LC_CTYPE and LANG decides, in that order: with "" /
// uk_UA.KOI8-U / en_US.UTF-8 the middle one wins and gives 21866. An environment that names no
// known character set gives 65001. The rows marked as installed depend on the locales generated on
// the test machine.
const LocaleRow locale_rows[] = {
    {"nothing set", nullptr, nullptr, nullptr, 65001},
    {"C", nullptr, nullptr, "C", 65001},
    {"POSIX", "POSIX", nullptr, nullptr, 65001},
    {"C.UTF-8", nullptr, nullptr, "C.UTF-8", 65001},
    {"KOI8-R", nullptr, nullptr, "ru_RU.KOI8-R", 20866},
    {"KOI8-U", nullptr, nullptr, "uk_UA.koi8u", 21866},
    {"UTF-8", nullptr, nullptr, "de_DE.UTF-8", 65001},
    {"utf8 spelled without punctuation", nullptr, nullptr, "de_DE.utf8", 65001},
    {"EUC-JP", nullptr, nullptr, "ja_JP.eucJP", 51932},
    {"Shift_JIS", nullptr, nullptr, "ja_JP.SJIS", 932},
    {"ISO-8859-1", nullptr, nullptr, "en_US.ISO-8859-1", 28591},
    {"iso88591", nullptr, nullptr, "en_US.iso88591", 28591},
    {"modifier after the codeset", nullptr, nullptr, "de_DE.ISO-8859-15@euro", 28605},
    {"not installed, modifier without codeset", nullptr, nullptr, "zz_ZZ@euro", 65001},
    {"not installed, no codeset", nullptr, nullptr, "zz_ZZ", 65001},
    // Installed (the tests' dependencies generate them): the C library's
    // character set for the locale, whatever its name says or leaves out.
    {"installed de_DE is ISO-8859-1", nullptr, nullptr, "de_DE", 28591},
    {"installed ru_RU is ISO-8859-5", nullptr, nullptr, "ru_RU", 28595},
    {"installed ja_JP is EUC-JP", nullptr, nullptr, "ja_JP", 51932},
    {"installed, another spelling of its codeset", nullptr, nullptr, "de_DE.iso88591", 28591},
    {"installed alias", nullptr, nullptr, "deutsch", 28591},
    {"installed de_DE.UTF-8", "de_DE.UTF-8", nullptr, "de_DE", 65001},
    {"CP1251", nullptr, nullptr, "ru_RU.CP1251", 1251},
    {"windows-1252", nullptr, nullptr, "en_US.windows-1252", 1252},
    {"CP866", nullptr, nullptr, "ru_RU.CP866", 866},
    {"CP437", nullptr, nullptr, "en_US.CP437", 437},
    {"CP850", nullptr, nullptr, "de_DE.IBM850", 850},
    {"GBK", nullptr, nullptr, "zh_CN.GBK", 936},
    {"GB2312", nullptr, nullptr, "zh_CN.GB2312", 20936},
    {"GB18030", nullptr, nullptr, "zh_CN.GB18030", 54936},
    {"Big5", nullptr, nullptr, "zh_TW.Big5", 950},
    {"EUC-KR", nullptr, nullptr, "ko_KR.eucKR", 51949},
    {"TIS-620", nullptr, nullptr, "th_TH.TIS-620", 874},
    {"ASCII", nullptr, nullptr, "en_US.ANSI_X3.4-1968", 20127},
    {"unknown character set", nullptr, nullptr, "hy_AM.ARMSCII-8", 65001},
    {"LC_CTYPE before LANG", nullptr, "ru_RU.CP1251", "en_US.UTF-8", 1251},
    {"LC_ALL before LC_CTYPE", "ru_RU.KOI8-R", "en_US.UTF-8", "en_US.UTF-8", 20866},
    {"empty LC_ALL is passed over", "", "uk_UA.KOI8-U", "en_US.UTF-8", 21866},
    {"empty LC_CTYPE is passed over", nullptr, "", "en_US.ISO-8859-1", 28591},
};

TEST(GetOEMCP, FromTheLocale) {
  for (const LocaleRow &row : locale_rows) {
    SCOPED_TRACE(row.name);
    // All three variables are given for every row, the null ones too. Otherwise an LC_ALL
    // inherited from the shell that runs the tests would outrank the row's LANG.
    SavedVariable lc_all("LC_ALL", row.lc_all), lc_ctype("LC_CTYPE", row.lc_ctype), lang("LANG", row.lang);
    // The environment changes between rows within one process, so both functions have to follow
    // the current variables. An answer kept from the first call would fail at the first row that
    // expects another page.
    EXPECT_EQ(GetOEMCP(), row.expected);
    EXPECT_EQ(GetACP(), row.expected);
  }
}

// Checks the table against its own lookup. Code pages must be unique, and both the iconv name and
// each listed charset name must lead back to the entry that holds them, so a name placed in two
// entries fails for one of them.
TEST(CodePages, EveryNameSelectsItsOwnEntry) {
  std::set<UINT> seen;
  for (size_t i = 0; i < host::code_page_count; ++i) {
    const host::CodePageName &entry = host::code_pages[i];
    SCOPED_TRACE(entry.iconv_name);
    EXPECT_TRUE(seen.insert(entry.code_page).second) << "code page listed twice";
    EXPECT_EQ(host::code_page_of_charset(entry.iconv_name), entry.code_page);
    std::string names = entry.charsets;
    // Walks a list separated by single spaces. For "a b" pos goes 0, 2, 4 and the loop ends as 4
    // exceeds the length 3. A doubled or trailing space yields an empty name, which is put through
    // the same checks.
    for (size_t pos = 0; pos <= names.size();) {
      size_t space = names.find(' ', pos);
      if (space == std::string::npos) space = names.size();
      std::string name = names.substr(pos, space - pos);
      // Listed names must already be in the form that charset_key produces, so that reducing one
      // again changes nothing. Keep to this when adding a spelling to the table.
      EXPECT_EQ(host::charset_key(name), name) << "not in compared form";
      EXPECT_EQ(host::code_page_of_charset(name), entry.code_page) << name;
      pos = space + 1;
    }
  }
}

// Each entry names a converter that this system's iconv has, both ways.
TEST(CodePages, EveryEntryConverts) {
  for (size_t i = 0; i < host::code_page_count; ++i) {
    const host::CodePageName &entry = host::code_pages[i];
    SCOPED_TRACE(entry.iconv_name);
    char out[16] = {};
    int n = WideCharToMultiByte(entry.code_page, 0, u"Ab", 2, out, sizeof out, nullptr, nullptr);
    // A lower bound, so an encoding that spends more than one byte on a letter still passes. It
    // also stops a failed conversion, which returns 0, from being passed on as a byte count.
    ASSERT_GE(n, 2);
    WCHAR back[8] = {};
    int m = MultiByteToWideChar(entry.code_page, 0, out, n, back, 8);
    EXPECT_EQ(std::u16string(back, static_cast<size_t>(m)), u"Ab");
  }
}

struct EncodeRow {
  const char *name;
  UINT code_page;
  std::u16string_view text;
  std::string_view expected;
  // Compared only for code pages other than UTF-8, which does not accept a pointer for this flag.
  bool used_default;
};

// Units DC80 to DCFF carry a raw host byte in their low eight bits: DCE9 becomes E9 in any code
// page and does not count as a default character. Other lone surrogates, such as D800, become "?"
// and do count. A valid pair that the page lacks gives a single "?", so the four units of x, pair,
// y become three bytes.
const EncodeRow encode_rows[] = {
    {"UTF-8", CP_UTF8, u"h\u00E9llo", "h\xC3\xA9llo", false},
    {"UTF-8 surrogate pair", CP_UTF8, u"\U00010400", "\xF0\x90\x90\x80", false},
    {"UTF-8 keeps the host's bytes", CP_UTF8, u"a\xDCFF\xDC80", "a\xFF\x80", false},
    {"KOI8-R", 20866, u"\u041F\u0440\u0438\u0432\u0435\u0442", "\xF0\xD2\xC9\xD7\xC5\xD4", false},
    {"KOI8-R lacks the euro sign", 20866, u"5\u20AC", "5?", true},
    {"ISO-8859-1", 28591, u"caf\u00E9", "caf\xE9", false},
    {"ISO-8859-1 lacks Japanese", 28591, u"\u65E5\u672C.txt", "??.txt", true},
    {"a surrogate pair is one missing character", 28591, u"x\U00010400y", "x?y", true},
    {"a lone surrogate is a missing character", 28591, u"x\xD800y", "x?y", true},
    {"the host's bytes in any code page", 28591, u"\xDCE9", "\xE9", false},
    {"stateful code page returns to its initial state", 50220, u"\u65E5\u672C",
     "\x1B$BF|K\\\x1B(B", false},
    {"EUC-JP", 51932, u"\u3042", "\xA4\xA2", false},
};

TEST(WideCharToMultiByte, Table) {
  for (const EncodeRow &row : encode_rows) {
    SCOPED_TRACE(row.name);
    int n = static_cast<int>(row.text.size());
    bool unicode = row.code_page == CP_UTF8;
    BOOL used = 2;
    int size = WideCharToMultiByte(row.code_page, 0, row.text.data(), n, nullptr, 0, nullptr,
                                   unicode ? nullptr : &used);
    // An assertion, not an expectation, because this size becomes the buffer length of the second
    // call. The size query and the real conversion must agree exactly.
    ASSERT_EQ(size, static_cast<int>(row.expected.size()));
    std::string out(static_cast<size_t>(size), '\0');
    // 2 is neither TRUE nor FALSE, so the comparison below fails if the call leaves the flag
    // unwritten. It is set again because the size query may already have changed it.
    used = 2;
    EXPECT_EQ(WideCharToMultiByte(row.code_page, 0, row.text.data(), n, out.data(), size, nullptr,
                                  unicode ? nullptr : &used),
              size);
    EXPECT_EQ(out, row.expected);
    if (!unicode) {
      EXPECT_EQ(used, row.used_default ? TRUE : FALSE);
    }
  }
}

TEST(WideCharToMultiByte, OemCodePageFollowsTheLocale) {
  // LC_ALL and LC_CTYPE are cleared because either would take precedence over the LANG under test.
  SavedVariable lc_all("LC_ALL", nullptr), lc_ctype("LC_CTYPE", nullptr), lang("LANG", "ru_RU.KOI8-R");
  // The zero fill ends the string read below: with a count of 2 the call converts just the two
  // letters and no terminator.
  char out[8] = {};
  EXPECT_EQ(WideCharToMultiByte(CP_OEMCP, 0, u"\u0434\u0430", 2, out, sizeof out, nullptr,
                                nullptr),
            2);
  EXPECT_EQ(std::string(out), "\xC4\xC1");
}

TEST(WideCharToMultiByte, DefaultCharacterGiven) {
  char out[8] = {};
  BOOL used = FALSE;
  EXPECT_EQ(WideCharToMultiByte(28591, 0, u"a\u4E00", 2, out, sizeof out, "*", &used), 2);
  EXPECT_EQ(std::string(out), "a*");
  EXPECT_EQ(used, TRUE);
}

TEST(WideCharToMultiByte, TerminatorIsCountedWithMinusOne) {
  char out[8];
  // Filled with a non-zero byte so that the zero expected in the fourth place can only have come
  // from the conversion.
  std::fill(std::begin(out), std::end(out), 'x');
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"abc", -1, nullptr, 0, nullptr, nullptr), 4);
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"abc", -1, out, 4, nullptr, nullptr), 4);
  // The explicit length keeps the terminator in the comparison; without it the string would stop
  // after "abc".
  EXPECT_EQ(std::string(out, 4), std::string("abc\0", 4));
}

TEST(WideCharToMultiByte, BufferTooSmall) {
  char out[4] = {'x', 'x', 'x', 'x'};
  SetLastError(0);
  // The two letters need four bytes and only three are offered. Although the first letter would
  // fit, nothing may be written: all of the buffer must still hold x afterwards.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u00E9\u00E9", 2, out, 3, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::string(out, 4), "xxxx");
}

struct FailRow {
  const char *name;
  UINT code_page;
  DWORD flags;
  const WCHAR *text;
  int count;
  const char *default_char;
  bool want_used;
  DWORD error;
};

// Each row departs from a valid call in one argument, so its error can be put down to that
// argument. A count of 0 is an error and not an empty result, and -1 is the only negative count
// accepted.
const FailRow fail_rows[] = {
    {"unknown code page", 12345, 0, u"a", 1, nullptr, false, ERROR_INVALID_PARAMETER},
    {"flags", CP_UTF8, 0x400, u"a", 1, nullptr, false, ERROR_INVALID_FLAGS},
    {"default character for UTF-8", CP_UTF8, 0, u"a", 1, "?", false, ERROR_INVALID_PARAMETER},
    {"used flag for UTF-8", CP_UTF8, 0, u"a", 1, nullptr, true, ERROR_INVALID_PARAMETER},
    {"empty source", CP_UTF8, 0, u"a", 0, nullptr, false, ERROR_INVALID_PARAMETER},
    {"count below -1", CP_UTF8, 0, u"a", -2, nullptr, false, ERROR_INVALID_PARAMETER},
    {"NULL source", CP_UTF8, 0, nullptr, 1, nullptr, false, ERROR_INVALID_PARAMETER},
};

TEST(WideCharToMultiByte, Failures) {
  for (const FailRow &row : fail_rows) {
    SCOPED_TRACE(row.name);
    BOOL used;
    // Since 0 is the failure result for every row, the last error is what tells the cases apart.
    // Clearing it first keeps the previous row's code from passing for this one's.
    SetLastError(0);
    EXPECT_EQ(WideCharToMultiByte(row.code_page, row.flags, row.text, row.count, nullptr, 0,
                                  row.default_char, row.want_used ? &used : nullptr),
              0);
    EXPECT_EQ(GetLastError(), row.error);
  }
}

struct DecodeRow {
  const char *name;
  UINT code_page;
  std::string_view bytes;
  std::u16string_view expected;
};

// A byte that cannot be decoded becomes the unit DC00 plus its value, so FF gives DCFF. The same
// holds for a lead byte with nothing after it: A4 at the end of EUC-JP text gives DCA4.
const DecodeRow decode_rows[] = {
    {"UTF-8", CP_UTF8, "h\xC3\xA9", u"h\u00E9"},
    {"UTF-8 bad byte", CP_UTF8, "a\xFF", u"a\xDCFF"},
    // Text, not a name: a private-use character is itself.
    {"UTF-8 U+F022", CP_UTF8, "\xEF\x80\xA2", u"\uF022"},
    {"KOI8-R", 20866, "\xF0\xD2\xC9", u"\u041F\u0440\u0438"},
    {"EUC-JP", 51932, "\xA4\xA2", u"\u3042"},
    {"EUC-JP bad byte", 51932, "\xA4\xA2\xFF", u"\u3042\xDCFF"},
    {"EUC-JP cut short", 51932, "a\xA4", u"a\xDCA4"},
};

TEST(MultiByteToWideChar, TableAndRoundTrip) {
  for (const DecodeRow &row : decode_rows) {
    SCOPED_TRACE(row.name);
    int n = static_cast<int>(row.bytes.size());
    int size = MultiByteToWideChar(row.code_page, 0, row.bytes.data(), n, nullptr, 0);
    ASSERT_EQ(size, static_cast<int>(row.expected.size()));
    std::u16string out(static_cast<size_t>(size), u'\0');
    EXPECT_EQ(MultiByteToWideChar(row.code_page, 0, row.bytes.data(), n, out.data(), size), size);
    EXPECT_EQ(out, row.expected);
    // The bytes come back as they were, invalid ones included.
    std::string back(row.bytes.size() * 4, '\0');
    // The buffer is four times the original size, so extra bytes would show up as a wrong count m
    // instead of a failed call. Only the first m bytes are compared.
    int m = WideCharToMultiByte(row.code_page, 0, out.data(), size, back.data(),
                                static_cast<int>(back.size()), nullptr, nullptr);
    EXPECT_EQ(back.substr(0, static_cast<size_t>(m)), row.bytes);
  }
}

// With the strict flag the byte FF, which otherwise decodes to DCFF, makes the whole call fail, in
// UTF-8 and in a code page converted through iconv alike. Valid text still passes, and -1 counts
// the terminator: "ab" gives 3.
TEST(MultiByteToWideChar, StrictRefusesInvalidBytes) {
  WCHAR out[8];
  SetLastError(0);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "a\xFF", 2, out, 8), 0);
  EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
  SetLastError(0);
  EXPECT_EQ(MultiByteToWideChar(51932, MB_ERR_INVALID_CHARS, "a\xFF", 2, out, 8), 0);
  EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "ab", -1, out, 8), 3);
  EXPECT_EQ(std::u16string(out, 3), std::u16string(u"ab\0", 3));
}

// Three units are needed and two are offered, so the call returns 0 and not the part that would
// fit.
TEST(MultiByteToWideChar, BufferTooSmall) {
  WCHAR out[2];
  SetLastError(0);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", 3, out, 2), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

}  // namespace
