// The environment as GetEnvironmentVariableW shows it.
#include "fixture.h"

namespace files_test {
namespace {

// Most tests put a value into the process environment with setenv and read it back with
// GetEnvironmentVariableW, while the later ones also write through SetEnvironmentVariableW and
// check the result with getenv. Reads mostly go through get(), which folds the returned length,
// the buffer and the last error into one string to compare. PATH is expected as a list of DOS
// directories, other variables with their text unchanged. The saved variables cover what the tests
// overwrite, both spellings of the test name included, since POSIX treats those as two variables.
class EnvTest : public FilesTest {
 protected:
  SavedVariable saved_path_{"PATH"};
  SavedVariable saved_pathext_{"PATHEXT"};
  SavedVariable saved_lower_{"Zelk_Test_Var"};
  SavedVariable saved_upper_{"ZELK_TEST_VAR"};

  std::string get(const char16_t *name, DWORD *result = nullptr) {
    WCHAR buf[8192];
    // A value that no successful call leaves behind: a return of 0 reads as an empty value only if
    // the call itself set ERROR_SUCCESS.
    SetLastError(1234);
    DWORD n = GetEnvironmentVariableW(name, buf, 8192);
    if (result) *result = n;
    if (n == 0) return GetLastError() == ERROR_SUCCESS ? "" : "<absent>";
    // From 8192 up, n is the room needed and the buffer was not filled, so it must not be read.
    return n < 8192 ? u8(std::u16string_view(buf, n)) : "<too long>";
  }
};

struct PathRow {
  const char *name;
  std::string path;      // "@" stands for the test's directory
  std::string expected;  // likewise, as a DOS path after T:
};

TEST_F(EnvTest, PathConversionTable) {
  mkdirs("bin");
  set_drives("T:=" + root_ + ";U:=" + root_ + "/bin");
  const PathRow rows[] = {
      {"one directory", "@", "T:\\"},
      {"longest prefix", "@/bin:@/lib", "U:\\;T:\\lib"},
      {"trailing slash", "@/bin/", "U:\\"},
      {"outside every drive", "/usr/bin:@", "\\\\?\\unix\\usr\\bin;T:\\"},
      {"relative directory", "tools/bin:@", "tools\\bin;T:\\"},
      {"empty element is the current directory", "@::@/bin:", "T:\\;.;U:\\;."},
      {"dot", ".", "."},
      {"DOS form left alone", "T:\\bin;C:\\x", "T:\\bin;C:\\x"},
      // A ';' or '\\' in a POSIX name belongs to its directory: the one
      // in quotes, the other in its DOS form (U+F05C).
      {"semicolon in a name, quoted", "/a;/b", "\"\\\\?\\unix\\a;\\b\""},
      {"semicolons in names on a drive", "@/x;y:@/bin:@/;z", "\"T:\\x;y\";U:\\;\"T:\\;z\""},
      {"backslash in a name", "/a\\b:/c", "\\\\?\\unix\\a\xef\x81\x9c" "b;\\\\?\\unix\\c"},
      {"relative with a semicolon and a backslash", "x;y:a\\b", "\"x;y\";a\xef\x81\x9c" "b"},
      {"non-UTF-8 byte", "@/caf\xe9", "T:\\caf\xe9"},
      // Directory names are file names: the characters that DOS names cannot
      // hold take their DOS form (U+F022, U+F02A, U+F03F, U+F07C, in UTF-8 here).
      {"characters DOS names cannot hold", "@/a\"b:/opt/x*y?:rel/p|q",
       "T:\\a\xef\x80\xa2" "b;\\\\?\\unix\\opt\\x\xef\x80\xaay\xef\x80\xbf;rel\\p\xef\x81\xbcq"},
      {"in DOS form already, left alone", "T:\\a\"b\";C:\\x*", "T:\\a\"b\";C:\\x*"},
  };
  for (const PathRow &row : rows) {
    SCOPED_TRACE(row.name);
    std::string value = row.path;
    // A row may hold several '@': "@/bin:@/lib" takes two rounds.
    for (size_t at; (at = value.find('@')) != std::string::npos;) value.replace(at, 1, root_);
    setenv("PATH", value.c_str(), 1);
    EXPECT_EQ(get(u"PATH"), row.expected);
  }
}

// Only PATH's directories are file names; other values keep every character.
TEST_F(EnvTest, OtherValuesKeepTheirCharacters) {
  // The same characters would be mapped, and the ':' turned into ';', if this were PATH.
  setenv("ZELK_TEST_VAR", "/a\"b*c:d?e|f<g>\th", 1);
  EXPECT_EQ(get(u"ZELK_TEST_VAR"), "/a\"b*c:d?e|f<g>\th");
}

TEST_F(EnvTest, EmptyPathIsEmpty) {
  setenv("PATH", "", 1);
  DWORD n;
  EXPECT_EQ(get(u"PATH", &n), "");
  EXPECT_EQ(n, 0u);
}

TEST_F(EnvTest, Pathext) {
  unsetenv("PATHEXT");
  // With the variable unset, a built-in list answers, under either letter case of the name.
  EXPECT_EQ(get(u"PATHEXT"), ".COM;.EXE;.BAT;.CMD;");
  EXPECT_EQ(get(u"pathext"), ".COM;.EXE;.BAT;.CMD;");
  setenv("PATHEXT", ".sh;.py", 1);
  EXPECT_EQ(get(u"PATHEXT"), ".sh;.py");
  // Set but empty is used as it stands: 0, the variable being there.
  setenv("PATHEXT", "", 1);
  DWORD n;
  EXPECT_EQ(get(u"PATHEXT", &n), "");
  EXPECT_EQ(n, 0u);
}

TEST_F(EnvTest, AbsentVariable) {
  unsetenv("ZELK_TEST_VAR");
  unsetenv("Zelk_Test_Var");
  // The filler shows that a failed lookup leaves the buffer untouched.
  WCHAR buf[4] = {u'#', u'#', u'#', u'#'};
  EXPECT_EQ(GetEnvironmentVariableW(u"ZELK_TEST_VAR", buf, 4), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND));
  EXPECT_EQ(buf[0], u'#');
  // A name holding '=' is merely not found when read; setting one is an invalid parameter.
  EXPECT_EQ(GetEnvironmentVariableW(u"A=B", buf, 4), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND));
}

TEST_F(EnvTest, SizeSemanticsTable) {
  setenv("ZELK_TEST_VAR", "abcde", 1);
  // For five characters, sizes 11 and 6 return 5, while 5, 1 and 0 return 6.
  files_test::check_buffer_sizes(
      u"abcde", [](LPWSTR buf, DWORD size) { return GetEnvironmentVariableW(u"ZELK_TEST_VAR", buf, size); },
      [](LPWSTR) {});
}

TEST_F(EnvTest, NamesIgnoreCaseExactFirst) {
  // The exact spelling must be gone, or the lookup would never fall back to the other case.
  unsetenv("ZELK_TEST_VAR");
  setenv("Zelk_Test_Var", "mixed", 1);
  EXPECT_EQ(get(u"ZELK_TEST_VAR"), "mixed");
  setenv("ZELK_TEST_VAR", "upper", 1);
  EXPECT_EQ(get(u"ZELK_TEST_VAR"), "upper");
  EXPECT_EQ(get(u"Zelk_Test_Var"), "mixed");
}

TEST_F(EnvTest, NonUtf8ValueSurvives) {
  setenv("ZELK_TEST_VAR", "caf\xe9", 1);
  EXPECT_EQ(get(u"ZELK_TEST_VAR"), "caf\xe9");
  // The other direction: the lone surrogate U+DCFF stands for the byte 0xFF.
  EXPECT_TRUE(SetEnvironmentVariableW(u"ZELK_TEST_VAR", u"x\xDCFFy"));
  EXPECT_STREQ(getenv("ZELK_TEST_VAR"), "x\xffy");
}

TEST_F(EnvTest, SetEnvironmentVariable) {
  // Both spellings go, since a set reuses a variable that differs only in case.
  unsetenv("ZELK_TEST_VAR");
  unsetenv("Zelk_Test_Var");
  EXPECT_TRUE(SetEnvironmentVariableW(u"ZELK_TEST_VAR", u"one"));
  EXPECT_STREQ(getenv("ZELK_TEST_VAR"), "one");
  // The same variable under another letter case.
  EXPECT_TRUE(SetEnvironmentVariableW(u"zelk_test_var", u"two"));
  EXPECT_STREQ(getenv("ZELK_TEST_VAR"), "two");
  // getenv is case-sensitive, so this proves that no second variable was made.
  EXPECT_EQ(getenv("zelk_test_var"), nullptr);
  EXPECT_TRUE(SetEnvironmentVariableW(u"ZELK_TEST_VAR", u""));
  EXPECT_STREQ(getenv("ZELK_TEST_VAR"), "");
  // A null value removes the variable, where the empty string above kept it.
  EXPECT_TRUE(SetEnvironmentVariableW(u"ZELK_TEST_VAR", nullptr));
  EXPECT_EQ(getenv("ZELK_TEST_VAR"), nullptr);
  EXPECT_FALSE(SetEnvironmentVariableW(u"A=B", u"x"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(SetEnvironmentVariableW(u"", u"x"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace
}  // namespace files_test
