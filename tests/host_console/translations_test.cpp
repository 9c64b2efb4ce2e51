// The system's texts in every language of opla's catalogue: which language a
// locale gets, that every code opla can print has its text there, on one
// line, and that the text survives the locale's legacy character set.
#include <gtest/gtest.h>

#include <errno.h>

#include <algorithm>
#include <set>
#include <string>

#include <shellapi.h>
#include <windows.h>

#include "internal/error.h"
#include "internal/resources.h"
#include "internal/sysmessages.h"
#include "resources/catalogue.h"
#include "resources/locale_env.h"

namespace {

// Every code that opla can print after its launch-failure message: what the
// launcher passes itself (14 when its own allocation fails), what
// CreateProcessW reports (the errno table below, and 6, 50, 87, 89, 267),
// the shell's hInstApp values, and the last errors that the shell's outcomes
// set for a program that asks.
const DWORD reported_codes[] = {
    2,   3,   4,   5,   6,   8,   10,   11,   14,   19,   26,   27,   28,   29,  30,  31,
    32,  50,  80,  87,  89,  112, 145,  170,  193,  206,  232,  267,  998,  1117, 1142, 1155,
    1156, 1157, 1223, 1359, 1460, 1921,
};

bool reported(DWORD code) {
  return std::find(std::begin(reported_codes), std::end(reported_codes), code) !=
         std::end(reported_codes);
}

TEST(ReportedCodes, TheHostsErrnoTableGivesNoOtherCode) {
  for (int e = 1; e < 4096; ++e) {
    DWORD code = host::error_from_errno(e);
    EXPECT_TRUE(reported(code)) << "errno " << e << " gives " << code;
  }
  const DWORD others[] = {SE_ERR_FNF, SE_ERR_PNF, SE_ERR_ACCESSDENIED, SE_ERR_OOM, SE_ERR_SHARE,
                          SE_ERR_ASSOCINCOMPLETE, SE_ERR_DDETIMEOUT, SE_ERR_DDEFAIL,
                          SE_ERR_DDEBUSY, SE_ERR_NOASSOC, SE_ERR_DLLNOTFOUND, ERROR_BAD_FORMAT,
                          ERROR_NO_ASSOCIATION, ERROR_CANCELLED, ERROR_TIMEOUT, ERROR_DDE_FAIL,
                          ERROR_DLL_NOT_FOUND, ERROR_NO_PROC_SLOTS, ERROR_OUTOFMEMORY,
                          ERROR_INVALID_HANDLE, ERROR_NOT_SUPPORTED, ERROR_INVALID_PARAMETER,
                          ERROR_DIRECTORY};
  for (DWORD code : others) {
    EXPECT_TRUE(reported(code)) << code;
  }
}

// Each translation has a text for exactly the codes opla can print, and
// each text has the form of the English one: one line, ending with its line
// end, %1 where the English names the file and nowhere else.
TEST(Translations, EveryReportedCodeHasItsTextInEveryTable) {
  for (const host::MessageTable &table : host::translated_messages) {
    SCOPED_TRACE(table.language);
    std::set<DWORD> codes;
    for (const host::SystemMessage &m : table.messages) codes.insert(m.code);
    EXPECT_EQ(codes, std::set<DWORD>(std::begin(reported_codes), std::end(reported_codes)));
    for (const host::SystemMessage &m : table.messages) {
      SCOPED_TRACE(m.code);
      std::u16string_view text = m.text, english = host::system_message(m.code);
      EXPECT_NE(text, english) << "not translated";
      EXPECT_EQ(std::count(text.begin(), text.end(), u'\n'), 1);
      EXPECT_EQ(text.back(), u'\n');
      EXPECT_EQ(text.find(u'\r'), std::u16string_view::npos);
      EXPECT_EQ(text.find(u"%1") != std::u16string_view::npos,
                english.find(u"%1") != std::u16string_view::npos);
      size_t percent = 0;
      for (char16_t c : text) percent += c == u'%';
      EXPECT_EQ(percent, english.find(u"%1") != std::u16string_view::npos ? 1u : 0u);
    }
  }
}

// A locale for each language of the catalogue, with a legacy character set
// that holds the language's texts (for the English ones, ASCII's superset).
struct LocaleRow {
  LANGID catalogue;  // the language whose string tables the locale gets
  const char *locale;
  const char *charset;
};

const LocaleRow locale_rows[] = {
    {0x0001, "ar_SA", "ISO-8859-6"},  {0x0003, "ca_ES", "ISO-8859-1"},
    {0x0005, "cs_CZ", "ISO-8859-2"},  {0x0006, "da_DK", "ISO-8859-1"},
    {0x0007, "de_DE", "ISO-8859-1"},  {0x0009, "en_GB", "ISO-8859-1"},
    {0x000A, "es_ES", "ISO-8859-1"},  {0x000B, "fi_FI", "ISO-8859-1"},
    {0x000C, "fr_FR", "ISO-8859-1"},  {0x000D, "he_IL", "ISO-8859-8"},
    {0x000E, "hu_HU", "ISO-8859-2"},  {0x0010, "it_IT", "ISO-8859-1"},
    {0x0011, "ja_JP", "EUC-JP"},      {0x0012, "ko_KR", "EUC-KR"},
    {0x0013, "nl_NL", "ISO-8859-1"},  {0x0015, "pl_PL", "ISO-8859-2"},
    {0x0018, "ro_RO", "ISO-8859-16"}, {0x0019, "ru_RU", "KOI8-R"},
    {0x001A, "hr_HR", "ISO-8859-2"},  {0x001D, "sv_SE", "ISO-8859-1"},
    {0x001F, "tr_TR", "ISO-8859-9"},  {0x0022, "uk_UA", "KOI8-U"},
    {0x0024, "sl_SI", "ISO-8859-2"},  {0x0027, "lt_LT", "ISO-8859-13"},
    {0x0037, "ka_GE", "ISO-8859-1"},  {0x0404, "zh_TW", "BIG5"},
    {0x0409, "en_US", "ISO-8859-1"},  {0x0414, "nb_NO", "ISO-8859-1"},
    {0x0416, "pt_BR", "ISO-8859-1"},  {0x0804, "zh_CN", "GB2312"},
    {0x0816, "pt_PT", "ISO-8859-1"},  {0x8026, "ast_ES", "ISO-8859-1"},
};

constexpr DWORD launcher_flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_ARGUMENT_ARRAY;

// FormatMessageW as the launcher calls it (language 0: the user's), with the
// file name as the insert.
std::u16string report_text(DWORD code, const WCHAR *filename, DWORD language = 0) {
  DWORD_PTR args[1] = {reinterpret_cast<DWORD_PTR>(filename)};
  WCHAR *buffer = nullptr;
  DWORD n = FormatMessageW(launcher_flags, nullptr, code, language,
                           reinterpret_cast<LPWSTR>(&buffer), 0, reinterpret_cast<va_list *>(args));
  std::u16string text = n ? std::u16string(buffer, n) : u"";
  LocalFree(buffer);
  return text;
}

TEST(Translations, EveryCodeInTheLanguageOfEachLocalesLaunchFailureMessage) {
  std::vector<LANGID> available = catalogue().languages(host::rsrc::kTypeString, 7);
  ASSERT_EQ(available.size(), std::size(locale_rows));
  const std::u16string english_103(block7(0x09)[103 % 16]);
  const WCHAR *filename = u"C:\\data\\notes.txt";
  for (const LocaleRow &row : locale_rows) {
    std::string locale = std::string(row.locale) + "." + row.charset;
    SCOPED_TRACE(locale);
    LocaleEnvironment env;
    env.set(nullptr, nullptr, locale.c_str(), nullptr);
    test_support::SavedVariable lc_ctype("LC_CTYPE", nullptr);
    ASSERT_EQ(host::rsrc::choose_language(host::rsrc::process_languages(), available),
              row.catalogue);
    // English where the catalogue's own launch-failure message is English.
    bool english = std::u16string(block7(row.catalogue)[103 % 16]) == english_103;
    LANGID expected = english ? LANGID(0x09) : row.catalogue;
    EXPECT_EQ(host::user_message_language(), expected);
    EXPECT_EQ(host::translation(row.catalogue) == nullptr, english);
    UINT cp = GetOEMCP();
    EXPECT_NE(cp, UINT(CP_UTF8));
    for (DWORD code : reported_codes) {
      SCOPED_TRACE(code);
      std::u16string text = report_text(code, filename);
      ASSERT_FALSE(text.empty());
      // The table's own text of that language, with the file named.
      std::u16string pattern = host::system_message(code, expected);
      size_t insert = pattern.find(u"%1");
      if (insert != std::u16string::npos) pattern.replace(insert, 2, filename);
      EXPECT_EQ(text, pattern);
      if (!english) {
        EXPECT_NE(text, report_text(code, filename, 0x09));
      }
      EXPECT_EQ(std::count(text.begin(), text.end(), u'\n'), 1);
      EXPECT_EQ(text.back(), u'\n');
      // Written in the locale's code page, as when piped: every character
      // has its bytes there, and they read back as the same text.
      BOOL used_default = TRUE;
      int size = WideCharToMultiByte(cp, 0, text.data(), int(text.size()), nullptr, 0, nullptr,
                                     &used_default);
      ASSERT_GT(size, 0);
      std::string bytes(size_t(size), '\0');
      WideCharToMultiByte(cp, 0, text.data(), int(text.size()), bytes.data(), size, nullptr,
                          &used_default);
      EXPECT_FALSE(used_default) << "a character that " << row.charset << " lacks";
      WCHAR back[512];
      int n = MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, bytes.data(), size, back, 512);
      EXPECT_EQ(std::u16string(back, size_t(std::max(n, 0))), text);
    }
  }
}

}  // namespace
