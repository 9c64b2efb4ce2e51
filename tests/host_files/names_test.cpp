// File names that hold characters a DOS name cannot (" * : < > ? \ | and the
// controls 1 to 31): their DOS form, and the round trip through every call
// where a path crosses between the DOS namespace and POSIX.
#include <sys/stat.h>

#include <set>

#include "../../host/internal/handle.h"
#include "../../host/internal/utf.h"
#include "fixture.h"

namespace files_test {
namespace {

using NamesTest = FilesTest;

struct NameRow {
  std::string label;
  std::string posix;  // the name on disk
  std::u16string dos;  // its DOS form
};

// Each reserved character alone, between letters, next to bytes that are not
// UTF-8 and inside a broken UTF-8 sequence; the private-use characters that
// are the DOS forms, when a name holds them itself; characters that look
// special and are not.
std::vector<NameRow> name_rows() {
  std::vector<NameRow> rows = {
      {"backslash", "back\\slash.txt", u"back\uF05Cslash.txt"},
      {"double quotes", "say \"hi\"", u"say \uF022hi\uF022"},
      {"colon", "a:b", u"a\uF03Ab"},
      {"question mark", "why?", u"why\uF03F"},
      {"star", "*.txt", u"\uF02A.txt"},
      {"angle brackets and bar", "<a|b>", u"\uF03Ca\uF07Cb\uF03E"},
      {"tab and line end", "a\tb\n", u"a\uF009b\uF00A"},
      {"all of them", "\"*:<>?\\|", u"\uF022\uF02A\uF03A\uF03C\uF03E\uF03F\uF05C\uF07C"},
      {"stray bytes round a colon", "\xff:\xfe", u"\xDCFF\uF03A\xDCFE"},
      {"quote inside a broken sequence", "\xc3\"\xa9", u"\xDCC3\uF022\xDCA9"},
      {"backslash after a lone lead byte", "\xe2\\", u"\xDCE2\uF05C"},
      {"the DOS form of a quote, held itself", "\xef\x80\xa2", u"\xDCEF\xDC80\xDCA2"},
      {"the DOS form of a backslash, held itself, next to one", "\xef\x81\x9c\\",
       u"\xDCEF\xDC81\xDC9C\uF05C"},
      {"a private-use character that is no DOS form", "\xef\x81\x81\xef\x80\x80", u"\uF041\uF000"},
      {"DEL, slash-free punctuation and non-ASCII stay", "\x7f#%;,=[]'\xc3\xa9", u"\x7f#%;,=[]'\u00e9"},
  };
  std::string reserved = "\"*:<>?\\|";
  for (char c = 1; c < 32; ++c) reserved.push_back(c);
  for (char c : reserved) {
    std::u16string mapped(1, static_cast<char16_t>(0xF000 + static_cast<unsigned char>(c)));
    std::string label = "character " + std::to_string(static_cast<int>(c));
    rows.push_back({label + " alone", std::string(1, c), mapped});
    rows.push_back({label + " between stray bytes", "\x80" + std::string(1, c) + "\xc0",
                    u"\xDC80" + mapped + u"\xDCC0"});
  }
  return rows;
}

TEST(DosNames, FormsAndTheirInverse) {
  for (const NameRow &row : name_rows()) {
    SCOPED_TRACE(row.label);
    // POSIX -> DOS -> POSIX.
    std::u16string dos = host::utf::dos_name_from_posix(row.posix);
    EXPECT_EQ(u8(dos), u8(row.dos));
    EXPECT_EQ(host::utf::posix_name_from_dos(dos), row.posix);
    // DOS -> POSIX -> DOS.
    EXPECT_EQ(host::utf::dos_name_from_posix(host::utf::posix_name_from_dos(row.dos)), row.dos);
    for (char16_t c : dos) EXPECT_FALSE(host::utf::is_dos_reserved(c)) << "unit " << int(c);
  }
}

// Text from the POSIX side (arguments, environment values) is not a file
// name and keeps its characters; but a DOS form that arrives as its own
// bytes comes in as those bytes, as a name on disk does, so that it never
// stands for the reserved character. Each row goes through the conversion
// of arguments and through the environment.
TEST(DosNames, TheDosFormTypedAsItsBytesComesInAsThoseBytes) {
  struct Row {
    const char *label;
    std::string posix;
    std::u16string text;
  } rows[] = {
      {"a quote as it stands", "a\"b", u"a\"b"},
      {"the DOS form of a quote", "a\xef\x80\xa2" "b", u"a\xDCEF\xDC80\xDCA2" u"b"},
      {"the DOS form of a colon", "\xef\x80\xba", u"\xDCEF\xDC80\xDCBA"},
      {"the DOS form of a backslash", "x\xef\x81\x9c", u"x\xDCEF\xDC81\xDC9C"},
      {"a private-use character that is no DOS form", "\xef\x81\x81", u"\uF041"},
      {"a cut sequence before the DOS form", "\xef\x80\xef\x80\xa2", u"\xDCEF\xDC80\xDCEF\xDC80\xDCA2"},
      {"other text", "caf\xc3\xa9 \xff", u"caf\u00e9 \xDCFF"},
  };
  SavedVariable saved("ZELK_TEST_TEXT");
  for (const Row &row : rows) {
    SCOPED_TRACE(row.label);
    // As UTF-16: the two forms have the same bytes.
    EXPECT_EQ(host::utf16_from_posix(row.posix), row.text);
    EXPECT_EQ(host::posix_from_utf16(row.text), row.posix);
    setenv("ZELK_TEST_TEXT", row.posix.c_str(), 1);
    WCHAR buf[64];
    DWORD n = GetEnvironmentVariableW(u"ZELK_TEST_TEXT", buf, 64);
    EXPECT_EQ(std::u16string(buf, n < 64 ? n : 0), row.text);
    ASSERT_TRUE(SetEnvironmentVariableW(u"ZELK_TEST_TEXT", row.text.c_str()));
    EXPECT_EQ(std::string(getenv("ZELK_TEST_TEXT")), row.posix);
  }
}

std::u16string final_dos_path(HANDLE h) {
  WCHAR buf[4096];
  DWORD n = GetFinalPathNameByHandleW(h, buf, 4096, 0);
  return n == 0 || n >= 4096 ? std::u16string() : std::u16string(buf, n);
}

ino_t inode_of(HANDLE h) {
  struct stat st;
  auto *file = host::object_of<host::FileObject>(h);
  return file && fstat(file->fd, &st) == 0 ? st.st_ino : 0;
}

HANDLE open_existing(const std::u16string &name) {
  return CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// Every name, made on disk by its POSIX name, is found, opened and named by
// its DOS form, and a file made by its DOS form has the POSIX name.
TEST_F(NamesTest, EveryNameCrossesBothWays) {
  mkdirs("d");
  std::vector<NameRow> rows = name_rows();
  std::set<std::u16string> expected_listing;
  for (const NameRow &row : rows) {
    SCOPED_TRACE(row.label);
    touch("d/" + row.posix, "x");
    std::u16string dos = u"T:\\d\\" + row.dos;
    expected_listing.insert(row.dos);

    // POSIX -> DOS, as the launcher translates a Unix path: the characters
    // after \\?\unix/ are the name's own.
    HANDLE h = open_existing(u"\\\\?\\unix" + u16(path("d/" + row.posix)));
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(u8(final_dos_path(h)), u8(u"\\\\?\\" + dos));
    CloseHandle(h);

    // DOS -> POSIX, by each call that takes a DOS name.
    std::string posix;
    ASSERT_EQ(host::posix_path_from_dos(dos, &posix), ERROR_SUCCESS);
    EXPECT_EQ(posix, path("d/" + row.posix));
    EXPECT_EQ(GetFileAttributesW(dos.c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL));
    h = open_existing(dos);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    struct stat st;
    ASSERT_EQ(stat(path("d/" + row.posix).c_str(), &st), 0);
    EXPECT_EQ(inode_of(h), st.st_ino);
    CloseHandle(h);
    // Letter case is still ignored around the characters.
    std::u16string upper = u"T:\\D\\" + row.dos;
    for (char16_t &c : upper) c = host::utf::ascii_upper(c);
    EXPECT_EQ(host::posix_path_from_dos(upper, &posix), ERROR_SUCCESS);
    EXPECT_EQ(posix, path("d/" + row.posix));

    // A search for the exact DOS name finds that one file, whatever '*' or
    // '?' it holds.
    WIN32_FIND_DATAW data;
    HANDLE f = FindFirstFileW(dos.c_str(), &data);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    EXPECT_EQ(u8(data.cFileName), u8(row.dos));
    EXPECT_FALSE(FindNextFileW(f, &data));
    FindClose(f);

    // DOS -> POSIX -> DOS: a file created by its DOS name has the POSIX
    // name, and its final path gives the DOS name back.
    ASSERT_EQ(unlink(path("d/" + row.posix).c_str()), 0);
    h = CreateFileW(dos.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(lstat(path("d/" + row.posix).c_str(), &st), 0);
    EXPECT_EQ(u8(final_dos_path(h)), u8(u"\\\\?\\" + dos));
    CloseHandle(h);
  }
  // A listing gives every name in its DOS form.
  std::set<std::u16string> listed;
  WIN32_FIND_DATAW data;
  HANDLE f = FindFirstFileW(u"T:\\d\\*", &data);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  do {
    std::u16string name = data.cFileName;
    if (name != u"." && name != u"..") listed.insert(name);
  } while (FindNextFileW(f, &data));
  FindClose(f);
  EXPECT_EQ(listed, expected_listing);
}

// A '*' or '?' in a file name is a character, in a pattern a wildcard.
TEST_F(NamesTest, StarAndQuestionMarkInNamesAreNoWildcards) {
  mkdirs("w");
  for (const char *name : {"a*b", "axb", "a?c", "abc", "q\"d"}) touch(std::string("w/") + name);
  struct Row {
    const char *label;
    std::u16string_view pattern;
    std::set<std::u16string> expected;
  } rows[] = {
      {"star in the name", u"T:\\w\\a\uF02Ab", {u"a\uF02Ab"}},
      {"star as a wildcard", u"T:\\w\\a*b", {u"a\uF02Ab", u"axb"}},
      {"question mark in the name", u"T:\\w\\a\uF03Fc", {u"a\uF03Fc"}},
      {"question mark as a wildcard", u"T:\\w\\a?c", {u"a\uF03Fc", u"abc"}},
      {"the name's star found by a wildcard", u"T:\\w\\?\uF02A?", {u"a\uF02Ab"}},
      {"name-dot-star after a star in the name", u"T:\\w\\a\uF02Ab.*", {u"a\uF02Ab"}},
      {"a quote written as it stands", u"T:\\w\\q\"*", {u"q\uF022d"}},
      {"POSIX form: the wildcards stay", u"", {u"a\uF02Ab", u"axb"}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.label);
    std::u16string pattern(row.pattern);
    if (pattern.empty()) pattern = u"\\\\?\\unix" + u16(path("w")) + u"/a*b";
    std::set<std::u16string> found;
    WIN32_FIND_DATAW data;
    HANDLE f = FindFirstFileW(pattern.c_str(), &data);
    if (f != INVALID_HANDLE_VALUE) {
      do found.insert(data.cFileName);
      while (FindNextFileW(f, &data));
      FindClose(f);
    }
    EXPECT_EQ(found, row.expected);
  }
}

// A '\' in a DOS path always separates; after \\?\unix/ it is the name's own,
// and in the DOS form \\?\unix\ it separates again.
TEST_F(NamesTest, BackslashSeparatesInDosPathsOnly) {
  mkdirs("back");
  touch("back/slash.txt", "in a directory");
  touch("back\\slash.txt", "one name");
  std::u16string unix_dos_form = u"\\\\?\\unix";
  for (char16_t c : u16(root_)) unix_dos_form.push_back(c == u'/' ? u'\\' : c);
  struct Row {
    const char *label;
    std::u16string name;
    std::string expected;  // relative to the test's directory
  } rows[] = {
      {"DOS path", u"T:\\back\\slash.txt", "back/slash.txt"},
      {"DOS path, forward slash", u"T:/back/slash.txt", "back/slash.txt"},
      {"DOS form of the backslash", u"T:\\back\uF05Cslash.txt", "back\\slash.txt"},
      {"POSIX form", u"\\\\?\\unix" + u16(path("back\\slash.txt")), "back\\slash.txt"},
      {"POSIX form, a directory on the way", u"\\\\?\\unix" + u16(path("back/slash.txt")), "back/slash.txt"},
      {"DOS form of the namespace", unix_dos_form + u"\\back\\slash.txt", "back/slash.txt"},
      {"DOS form of the namespace, the backslash's own form", unix_dos_form + u"\\back\uF05Cslash.txt",
       "back\\slash.txt"},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.label);
    std::string posix;
    ASSERT_EQ(host::posix_path_from_dos(row.name, &posix), ERROR_SUCCESS);
    EXPECT_EQ(posix, path(row.expected));
  }
}

// The full path of a name and the current directory are written in DOS form:
// a DOS path never holds a '"'.
TEST_F(NamesTest, CurrentDirectoryAndFullPathsAreInDosForm) {
  mkdirs("w\" --evil x");
  cd("w\" --evil x");
  WCHAR buf[4096];
  DWORD n = GetCurrentDirectoryW(4096, buf);
  ASSERT_GT(n, 0u);
  EXPECT_EQ(u8(std::u16string_view(buf, n)), u8(u"T:\\w\uF022 --evil x"));
  n = GetFullPathNameW(u".\\tool", 4096, buf, nullptr);
  EXPECT_EQ(u8(std::u16string_view(buf, n)), u8(u"T:\\w\uF022 --evil x\\tool"));
  // Outside every drive: the DOS form of the \\?\unix namespace, mapped the
  // same way, and read back to the same directory.
  set_drives("T:=" + root_ + "/nowhere");
  n = GetCurrentDirectoryW(4096, buf);
  ASSERT_GT(n, 0u);
  std::u16string cwd(buf, n);
  EXPECT_EQ(cwd.find(u'"'), std::u16string::npos);
  EXPECT_EQ(u8(cwd.substr(cwd.rfind(u'\\'))), u8(u"\\w\uF022 --evil x"));
  std::string posix;
  ASSERT_EQ(host::posix_path_from_dos(cwd + u"\\tool", &posix), ERROR_SUCCESS);
  EXPECT_EQ(posix, path("w\" --evil x/tool"));
}

}  // namespace
}  // namespace files_test
