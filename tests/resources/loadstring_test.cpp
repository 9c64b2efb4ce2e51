// LoadStringW on this program's own resources (opla's catalogue).
#include <gtest/gtest.h>

#include <windows.h>

#include "english_texts.h"
#include "locale_env.h"

namespace {

// Each test gets a new fixture, so each starts in the C locale, where LANGUAGE is ignored and the
// neutral English texts are expected whatever the user's settings are.
class LoadString : public ::testing::Test {
 protected:
  LoadString() { env_.set(nullptr, nullptr, "C", nullptr); }

  // The whole text of id, through a buffer as large as the launcher's.
  static std::u16string load(UINT id, HINSTANCE module = nullptr) {
    // Must exceed 1423 units plus the NUL, or the usage text would be cut and the comparisons
    // fail.
    WCHAR buf[2048];
    int n = LoadStringW(module, id, buf, 2048);
    return std::u16string(buf, n > 0 ? static_cast<size_t>(n) : 0);
  }

  LocaleEnvironment env_;
};

TEST_F(LoadString, CopiesTheWholeTextAndCountsIt) {
  WCHAR buf[2048];
  SetLastError(12345);
  // The count leaves out the terminating NUL, which the next line relies on to find the end of
  // buf.
  EXPECT_EQ(LoadStringW(nullptr, 101, buf, 2048), 1423);
  EXPECT_EQ(std::u16string(buf), kUsageEnglish);
  EXPECT_EQ(load(103), kLaunchFailedEnglish);
  EXPECT_EQ(load(104), kUnixPathFailedEnglish);
}

TEST_F(LoadString, TheProgramsModuleHandleIsTheNullModule) {
  HMODULE self = GetModuleHandleW(nullptr);
  EXPECT_EQ(load(101, self), kUsageEnglish);
}

TEST_F(LoadString, OtherModulesHaveNoResources) {
  int local;
  WCHAR buf[16] = u"junk";
  SetLastError(0);
  // The address of a local variable serves as a handle that belongs to no module. The error
  // differs from that of a missing id in this program, which is ERROR_RESOURCE_NAME_NOT_FOUND.
  EXPECT_EQ(LoadStringW(reinterpret_cast<HINSTANCE>(&local), 101, buf, 16), 0);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_DATA_NOT_FOUND);
  EXPECT_EQ(buf[0], u'\0');
}

TEST_F(LoadString, TruncatesToTheBufferLessOne) {
  WCHAR buf[80];
  // The filler makes a stray write visible: with size 10, nine units and a NUL fill buf[0] to
  // buf[9], so buf[10] has to stay '#'.
  std::fill(std::begin(buf), std::end(buf), u'#');
  EXPECT_EQ(LoadStringW(nullptr, 104, buf, 10), 9);
  EXPECT_EQ(std::u16string(buf), u"Could not");
  EXPECT_EQ(buf[10], u'#');  // nothing written past the buffer

  SetLastError(12345);
  // Size 1 has room for the NUL alone. The result 0 is no failure here, which only the last error
  // can tell: it has to change from 12345 to ERROR_SUCCESS.
  EXPECT_EQ(LoadStringW(nullptr, 104, buf, 1), 0);
  EXPECT_EQ(buf[0], u'\0');
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);

  EXPECT_EQ(LoadStringW(nullptr, 104, buf, 67), 66);  // exactly fits with its NUL
  EXPECT_EQ(std::u16string(buf), kUnixPathFailedEnglish);
}

TEST_F(LoadString, SizeZeroGivesAPointerToTheResource) {
  const WCHAR *p = nullptr;
  // With size 0 the buffer argument is taken as the address of a pointer, which receives the place
  // of the text; hence the cast of &p.
  EXPECT_EQ(LoadStringW(nullptr, 101, reinterpret_cast<LPWSTR>(&p), 0), 1423);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::u16string_view(p, 1423), kUsageEnglish);
  // The same storage every time: the resource itself, not a copy.
  const WCHAR *q = nullptr;
  LoadStringW(nullptr, 101, reinterpret_cast<LPWSTR>(&q), 0);
  EXPECT_EQ(p, q);
  // Counted, not terminated: 102 is empty, so 103's count follows 101's text.
  const WCHAR *empty = nullptr;
  EXPECT_EQ(LoadStringW(nullptr, 102, reinterpret_cast<LPWSTR>(&empty), 0), 0);
  // Each text is preceded by its count in one unit. p + 1423 holds the count 0 of text 102, so its
  // empty text begins one unit further on.
  EXPECT_EQ(empty, p + 1423 + 1);
}

TEST_F(LoadString, EmptyAndMissingIds) {
  WCHAR buf[16] = u"junk";
  SetLastError(12345);
  // A block holds 16 ids and is numbered id / 16 + 1, so 102 falls in block 6 + 1 = 7, which
  // covers 96 to 111.
  EXPECT_EQ(LoadStringW(nullptr, 102, buf, 16), 0);  // in block 7, but empty
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(buf[0], u'\0');
  // 95 and 112 lie just outside block 7. The last id would become 101 if it were cut to 16 bits,
  // so it has to fail rather than load the usage text.
  for (UINT id : {95u, 112u, 200u, 0u, 65535u, 0x10000u + 101}) {
    SCOPED_TRACE(id);
    // Five units include the NUL; refilling buf each time proves that each failing call empties
    // it.
    std::copy_n(u"junk", 5, buf);
    SetLastError(0);
    EXPECT_EQ(LoadStringW(nullptr, id, buf, 16), 0);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
    EXPECT_EQ(buf[0], u'\0');
  }
}

TEST_F(LoadString, BadArguments) {
  SetLastError(0);
  EXPECT_EQ(LoadStringW(nullptr, 101, nullptr, 16), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  WCHAR buf[4];
  // Clears the error left by the null buffer, so the check below sees what the negative size sets.
  SetLastError(0);
  EXPECT_EQ(LoadStringW(nullptr, 101, buf, -1), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// Only the English entries are certain to be in the catalogue, so these use
// English locales; the choice itself is tested in language_test.cpp.
TEST_F(LoadString, LanguageFromTheEnvironment) {
  // A null member unsets its variable, while "" sets it to an empty value. The expected texts are
  // held by reference, which works because they are globals that outlive the table.
  struct Row {
    const char *name, *lc_all, *lc_messages, *lang, *language;
    const std::u16string &expected;
  } rows[] = {
      {"C locale", nullptr, nullptr, "C", nullptr, kUsageEnglish},
      {"nothing set", nullptr, nullptr, nullptr, nullptr, kUsageEnglish},
      {"US English", nullptr, nullptr, "en_US.UTF-8", nullptr, kUsageUS},
      {"British English: no entry, so English", nullptr, nullptr, "en_GB.UTF-8", nullptr, kUsageEnglish},
      {"unknown locale", nullptr, nullptr, "xx_YY.UTF-8", nullptr, kUsageEnglish},
      {"LC_ALL first", "en_US.UTF-8", "en_GB", "en_GB", nullptr, kUsageUS},
      {"LC_MESSAGES before LANG", "", "en_US", "en_GB", nullptr, kUsageUS},
      {"LANGUAGE before the locale", nullptr, nullptr, "en_GB.UTF-8", "en_US", kUsageUS},
      {"LANGUAGE ignored in the C locale", nullptr, nullptr, "C", "en_US", kUsageEnglish},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    // set also forgets the kept choice; without that, later rows would still load the first row's
    // language.
    env_.set(row.lc_all, row.lc_messages, row.lang, row.language);
    EXPECT_EQ(load(101), row.expected);
  }
}

TEST_F(LoadString, TheChoiceIsKeptUntilReset) {
  env_.set(nullptr, nullptr, "en_US.UTF-8", nullptr);
  EXPECT_EQ(load(101), kUsageUS);
  // Changes the variable behind the helper's back, so the kept choice is not forgotten and the US
  // text must still come.
  setenv("LANG", "C", 1);
  EXPECT_EQ(load(101), kUsageUS);
  host::rsrc::reset_process_languages();
  EXPECT_EQ(load(101), kUsageEnglish);
}

}  // namespace
