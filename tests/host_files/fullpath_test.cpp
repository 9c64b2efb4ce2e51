// GetFullPathNameW, GetCurrentDirectoryW and GetFileAttributesW on real
// directories.
#include "fixture.h"

namespace files_test {
namespace {

using FullPathTest = FilesTest;

// Zero means the call failed, and 1024 or more is the room needed, with nothing written to buf, so
// both give a text that no expected path equals.
std::string full_path(const std::u16string &name) {
  WCHAR buf[1024];
  DWORD n = GetFullPathNameW(name.c_str(), 1024, buf, nullptr);
  return n == 0 || n >= 1024 ? "<failed>" : u8(std::u16string_view(buf, n));
}

TEST_F(FullPathTest, RelativeToTheCurrentDirectory) {
  mkdirs("work/sub");
  cd("work/sub");
  set_drives("C:=/;T:=" + root_);
  EXPECT_EQ(full_path(u"x.txt"), "T:\\work\\sub\\x.txt");
  EXPECT_EQ(full_path(u"."), "T:\\work\\sub");
  // Two of the four ".." climb from T:\work\sub to the drive's root, and the other two stay there.
  EXPECT_EQ(full_path(u"..\\..\\..\\..\\x"), "T:\\x");
  EXPECT_EQ(full_path(u"T:x"), "T:\\work\\sub\\x");
  // The current directory also lies below C:'s directory "/", but it counts as T:'s, the longer
  // match, so C:x starts at the root of C:.
  EXPECT_EQ(full_path(u"C:x"), "C:\\x");
  EXPECT_EQ(full_path(u"\\x"), "T:\\x");
  EXPECT_EQ(full_path(u"C:/a/b"), "C:\\a\\b");
}

TEST_F(FullPathTest, CurrentDirectoryOutsideEveryDrive) {
  mkdirs("work");
  cd("work");
  set_drives("Q:=/nonexistent-drive-dir");
  // With Q: as the sole drive no letter covers the directory, so the expected text is the prefix
  // followed by the Unix path with each '/' turned into '\'.
  std::string unix_form = "\\\\?\\unix";
  for (char c : path("work")) unix_form.push_back(c == '/' ? '\\' : c);
  EXPECT_EQ(full_path(u"."), unix_form);
  EXPECT_EQ(full_path(u"a/b"), unix_form + "\\a\\b");
  WCHAR buf[1024];
  DWORD n = GetCurrentDirectoryW(1024, buf);
  EXPECT_EQ(u8(std::u16string_view(buf, n)), unix_form);
  // Such a path reaches the file like any other.
  touch("work/f");
  EXPECT_NE(GetFileAttributesW(u"f"), INVALID_FILE_ATTRIBUTES);
}

TEST_F(FullPathTest, BufferSizeTable) {
  cd("");
  set_drives("T:=" + root_);
  // Starts as a non-null value that points nowhere useful, so the check on the fitting rows passes
  // only if the call stored buf + 3, the "abc" after "T:\".
  LPWSTR part = reinterpret_cast<LPWSTR>(1);
  files_test::check_buffer_sizes(
      u"T:\\abc", [&](LPWSTR buf, DWORD size) { return GetFullPathNameW(u"abc", size, buf, &part); },
      [&](LPWSTR buf) { EXPECT_EQ(part, buf + 3); });
}

TEST_F(FullPathTest, FilePart) {
  WCHAR buf[64];
  LPWSTR part = nullptr;
  ASSERT_EQ(GetFullPathNameW(u"C:\\dir\\file.txt", 64, buf, &part), 15u);
  EXPECT_EQ(std::u16string(part), u"file.txt");
  // The call before left part pointing into buf; a name that ends in a separator has no last
  // component, so part must be set back to null.
  ASSERT_EQ(GetFullPathNameW(u"C:\\dir\\", 64, buf, &part), 7u);
  EXPECT_EQ(part, nullptr);
  ASSERT_EQ(GetFullPathNameW(u"C:\\", 64, buf, &part), 3u);
  EXPECT_EQ(part, nullptr);
}

// An empty name and a null name both return 0 and differ only in the last error.
TEST_F(FullPathTest, Failures) {
  WCHAR buf[8];
  EXPECT_EQ(GetFullPathNameW(u"", 8, buf, nullptr), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));
  EXPECT_EQ(GetFullPathNameW(nullptr, 8, buf, nullptr), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(FullPathTest, CurrentDirectory) {
  mkdirs("Work Dir");
  cd("Work Dir");
  set_drives("T:=" + root_);
  WCHAR buf[64];
  // The fill shows whether a call wrote: at size 11 the text fits but its terminator does not, so
  // 12 is returned and buf[0] is still '#'.
  std::fill(std::begin(buf), std::end(buf), u'#');
  const std::u16string expected = u"T:\\Work Dir";  // 11 characters
  EXPECT_EQ(GetCurrentDirectoryW(11, buf), 12u);
  EXPECT_EQ(buf[0], u'#');
  EXPECT_EQ(GetCurrentDirectoryW(12, buf), 11u);
  EXPECT_EQ(std::u16string(buf), expected);
  EXPECT_EQ(GetCurrentDirectoryW(0, nullptr), 12u);
  cd("");
  // At a drive's root the backslash stays, which makes three characters, while "T:\Work Dir" ends
  // without one.
  EXPECT_EQ(GetCurrentDirectoryW(64, buf), 3u);
  EXPECT_EQ(std::u16string(buf), u"T:\\");
}

struct AttrRow {
  const char *name;
  std::u16string_view dos;
  DWORD expected;  // attributes, or the error after INVALID_FILE_ATTRIBUTES
  bool fails;
};

TEST_F(FullPathTest, AttributesTable) {
  mkdirs("dir/sub");
  touch("dir/file.txt");
  touch("dir/locked.txt", "", 0444);
  // Link targets are relative to the link's own directory, so "file.txt" resolves to dir/file.txt
  // and "none" to an entry that does not exist.
  ASSERT_EQ(symlink("file.txt", path("dir/link").c_str()), 0);
  ASSERT_EQ(symlink("none", path("dir/dangling").c_str()), 0);
  set_drives("T:=" + root_);
  // Root may write to a file of mode 0444, so under root the read-only row expects a normal file.
  bool root = geteuid() == 0;
  const AttrRow rows[] = {
      {"file", u"T:\\dir\\file.txt", FILE_ATTRIBUTE_NORMAL, false},
      {"file in another case", u"t:/DIR/FILE.TXT", FILE_ATTRIBUTE_NORMAL, false},
      {"directory", u"T:\\dir\\sub", FILE_ATTRIBUTE_DIRECTORY, false},
      {"directory with trailing separator", u"T:\\dir\\sub\\", FILE_ATTRIBUTE_DIRECTORY, false},
      {"drive root", u"T:\\", FILE_ATTRIBUTE_DIRECTORY, false},
      {"read-only file", u"T:\\dir\\locked.txt",
       root ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY, false},
      {"symbolic link shows its target", u"T:\\dir\\link", FILE_ATTRIBUTE_NORMAL, false},
      {"dangling link", u"T:\\dir\\dangling", ERROR_FILE_NOT_FOUND, true},
      {"missing file", u"T:\\dir\\none", ERROR_FILE_NOT_FOUND, true},
      {"missing directory", u"T:\\nodir\\none", ERROR_PATH_NOT_FOUND, true},
      {"file used as a directory", u"T:\\dir\\file.txt\\x", ERROR_PATH_NOT_FOUND, true},
      {"unmapped drive", u"Q:\\x", ERROR_PATH_NOT_FOUND, true},
      {"empty name", u"", ERROR_INVALID_NAME, true},
  };
  for (const AttrRow &row : rows) {
    SCOPED_TRACE(row.name);
    // A string_view promises no terminator, so the name is copied into a string before it is
    // passed as a C string.
    DWORD a = GetFileAttributesW(std::u16string(row.dos).c_str());
    if (row.fails) {
      EXPECT_EQ(a, INVALID_FILE_ATTRIBUTES);
      EXPECT_EQ(GetLastError(), row.expected);
    } else {
      EXPECT_EQ(a, row.expected);
    }
  }
  EXPECT_EQ(GetFileAttributesW((u"\\\\?\\unix" + u16(path("dir/file.txt"))).c_str()),
            static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL));
}

}  // namespace
}  // namespace files_test
