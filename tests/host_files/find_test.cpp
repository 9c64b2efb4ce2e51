// Directory searches and the DOS wildcard rules.
#include <dirent.h>
#include <fcntl.h>

#include <algorithm>
#include <set>

#include "../../host/internal/wildcard.h"
#include "fixture.h"

namespace files_test {
namespace {

// Checks DOS wildcard searches at two levels: dos_wildcard_match on its own with pairs of pattern
// and name, then FindFirstFileW, FindNextFileW and FindClose on real directories that the tests
// create. Most searches go through find_all, which runs one to its end and returns the names
// together with the last error, the only sign that separates a finished search from a failed one.
// Tests of attributes and of handles make the calls directly and must close each handle
// themselves.
struct MatchRow {
  const char *name;
  std::u16string_view pattern;
  std::u16string_view file;
  bool expected;
};

TEST(DosWildcardMatch, Table) {
  const MatchRow rows[] = {
      {"literal", u"prog.exe", u"prog.exe", true},
      {"literal ignores case", u"PROG.EXE", u"prog.exe", true},
      {"literal differs", u"prog.exe", u"prog.com", false},
      {"star matches all", u"*", u"anything.at.all", true},
      {"star matches a dot name", u"*", u".profile", true},
      {"star-dot-star matches a name without extension", u"*.*", u"Makefile", true},
      {"star-dot-star matches a name with extension", u"*.*", u"a.b", true},
      {"star-dot-star matches a name ending in a dot", u"*.*", u"a.", true},
      {"star-dot-star matches a dot name", u"*.*", u".bashrc", true},
      {"name-dot-star matches the bare name", u"prog.*", u"prog", true},
      {"name-dot-star matches an extension", u"prog.*", u"prog.exe", true},
      {"name-dot-star matches two extensions", u"prog.*", u"prog.tar.gz", true},
      {"name-dot-star ignores case", u"PROG.*", u"Prog.Exe", true},
      {"name-dot-star does not match a longer stem", u"prog.*", u"program", false},
      {"name-dot-star does not match a longer stem with extension", u"prog.*", u"progs.exe", false},
      {"name with extension dot-star", u"prog.txt.*", u"prog.txt.exe", true},
      {"name with extension dot-star, bare", u"prog.txt.*", u"prog.txt", true},
      {"star-extension", u"*.txt", u"notes.txt", true},
      {"star-extension, two dots", u"*.txt", u"a.b.txt", true},
      {"star-extension, other extension after", u"*.txt", u"notes.txt.bak", false},
      {"star-extension, no extension", u"*.txt", u"txt", false},
      {"star-extension, only the extension", u"*.txt", u".txt", true},
      {"star-dot: no extension", u"*.", u"README", true},
      {"star-dot: with extension", u"*.", u"readme.md", false},
      {"trailing dot: bare name", u"prog.", u"prog", true},
      {"trailing dot: with extension", u"prog.", u"prog.exe", false},
      {"question mark one character", u"a?c", u"abc", true},
      {"question mark not a dot", u"a?c", u"a.c", false},
      {"question marks at the end match fewer", u"a??", u"a", true},
      {"question marks at the end match one", u"a??", u"ab", true},
      {"question marks at the end, too long", u"a??", u"abcd", false},
      {"question marks before a dot match fewer", u"????????.???", u"a.b", true},
      {"question mark needs a character inside", u"a?b", u"ab", false},
      {"question mark dot star", u"?.*", u"x", true},
      {"star in the middle", u"a*z", u"abcz", true},
      {"star in the middle, empty", u"a*z", u"az", true},
      {"star in the middle, no match", u"a*z", u"abc", false},
      {"two stars", u"*o*", u"foo.bar", true},
      {"empty pattern", u"", u"a", false},
      {"non-ASCII case", u"\u00e9t\u00e9.*", u"\u00c9T\u00c9.TXT", true},
      {"surrogate pair is one character", u"?", u"\U0001F600", true},
      {"non-UTF-8 byte matched exactly", u"caf\xDCE9", u"caf\xDCE9", true},
      {"non-UTF-8 byte by question mark", u"caf?", u"caf\xDCE9", true},
  };
  for (const MatchRow &row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(host::dos_wildcard_match(row.pattern, row.file), row.expected);
  }
}

TEST(DosWildcardMatch, LongInputsStayCheap) {
  // A backtracking matcher takes exponential time on this; the matcher of
  // the host keeps one set of states.
  std::u16string pattern, name(255, u'a');
  // Each "*a" needs just one of the 255 letters, so there is a huge number of ways to place the 60
  // of them, and all fail only at the final "b".
  for (int i = 0; i < 60; ++i) pattern += u"*a";
  pattern += u"b";
  // No time is measured: a matcher that tried every way would show up as a test that does not
  // finish.
  EXPECT_FALSE(host::dos_wildcard_match(pattern, name));
}

using FindTest = FilesTest;

// Names go into a set, so the order in which the directory lists them does not matter, and a name
// reported twice counts once. The error is set on both ways out, to ERROR_NO_MORE_FILES after a
// complete search.
std::set<std::string> find_all(const std::u16string &pattern, DWORD *error) {
  std::set<std::string> names;
  WIN32_FIND_DATAW data;
  HANDLE h = FindFirstFileW(pattern.c_str(), &data);
  // The search never began, so there is no handle to close.
  if (h == INVALID_HANDLE_VALUE) {
    *error = GetLastError();
    return names;
  }
  // FindFirstFileW has already filled in the first entry, so it is stored before FindNextFileW is
  // asked for another.
  do names.insert(u8(data.cFileName));
  while (FindNextFileW(h, &data));
  *error = GetLastError();
  // Closed only after the last error has been read, as a further call could change it.
  EXPECT_TRUE(FindClose(h));
  return names;
}

struct FindRow {
  const char *name;
  std::u16string_view pattern;
  // In the letter case the files were created with, not that of the pattern.
  std::set<std::string> expected;
  DWORD error;  // after the search: ERROR_NO_MORE_FILES, or why it failed
};

TEST_F(FindTest, Table) {
  mkdirs("dir/Sub");
  touch("dir/prog");
  touch("dir/prog.EXE");
  touch("dir/program.txt");
  touch("dir/Notes.txt");
  touch("dir/a.b.txt");
  touch("dir/caf\xe9");
  // The failures differ by what is missing: a directory that exists but holds no match gives
  // ERROR_FILE_NOT_FOUND, while a missing directory, a file in its place or an unmapped drive
  // gives ERROR_PATH_NOT_FOUND. A pattern ending in the separator counts as no match.
  const FindRow rows[] = {
      {"all", u"T:\\dir\\*",
       {".", "..", "Sub", "prog", "prog.EXE", "program.txt", "Notes.txt", "a.b.txt", "caf\xe9"},
       ERROR_NO_MORE_FILES},
      {"star-dot-star", u"T:\\dir\\*.*",
       {".", "..", "Sub", "prog", "prog.EXE", "program.txt", "Notes.txt", "a.b.txt", "caf\xe9"},
       ERROR_NO_MORE_FILES},
      {"name-dot-star", u"T:\\dir\\prog.*", {"prog", "prog.EXE"}, ERROR_NO_MORE_FILES},
      {"case ignored", u"T:\\DIR\\PROG.exe", {"prog.EXE"}, ERROR_NO_MORE_FILES},
      {"extension", u"T:\\dir\\*.txt", {"program.txt", "Notes.txt", "a.b.txt"},
       ERROR_NO_MORE_FILES},
      {"forward slashes", u"T:/dir/notes.*", {"Notes.txt"}, ERROR_NO_MORE_FILES},
      {"exact name", u"T:\\dir\\prog", {"prog"}, ERROR_NO_MORE_FILES},
      {"a directory by name", u"T:\\dir\\sub", {"Sub"}, ERROR_NO_MORE_FILES},
      {"non-UTF-8 name", u"T:\\dir\\caf?", {"caf\xe9"}, ERROR_NO_MORE_FILES},
      {"drive root has no dot entries", u"T:\\d*", {"dir"}, ERROR_NO_MORE_FILES},
      {"no match", u"T:\\dir\\*.com", {}, ERROR_FILE_NOT_FOUND},
      {"missing directory", u"T:\\nodir\\*", {}, ERROR_PATH_NOT_FOUND},
      {"a file as the directory", u"T:\\dir\\prog\\*", {}, ERROR_PATH_NOT_FOUND},
      {"unmapped drive", u"Q:\\*", {}, ERROR_PATH_NOT_FOUND},
      {"nothing after the separator", u"T:\\dir\\", {}, ERROR_FILE_NOT_FOUND},
  };
  for (const FindRow &row : rows) {
    SCOPED_TRACE(row.name);
    DWORD error = 0;
    // The view is copied into a string because find_all passes on c_str(), which needs a
    // terminating null.
    EXPECT_EQ(find_all(std::u16string(row.pattern), &error), row.expected);
    EXPECT_EQ(error, row.error);
  }
}

TEST_F(FindTest, RelativeAndUnixPatterns) {
  mkdirs("dir");
  touch("dir/x.txt");
  // Both "*.TXT" and "T:x.*", which has no separator after the colon, are taken from the current
  // directory, so they find nothing unless this comes first.
  cd("dir");
  DWORD error;
  EXPECT_EQ(find_all(u"*.TXT", &error), std::set<std::string>{"x.txt"});
  EXPECT_EQ(find_all(u"T:x.*", &error), std::set<std::string>{"x.txt"});
  EXPECT_EQ(find_all(u"\\\\?\\unix" + u16(path("dir")) + u"/x*", &error),
            std::set<std::string>{"x.txt"});
  // The POSIX namespace is exact about letter case.
  EXPECT_EQ(find_all(u"\\\\?\\unix" + u16(path("DIR")) + u"/x*", &error), std::set<std::string>{});
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  // "." names the directory itself, found in its parent.
  EXPECT_EQ(find_all(u".", &error), std::set<std::string>{"dir"});
}

TEST_F(FindTest, FillsAttributesAndSize) {
  mkdirs("dir/sub");
  // 70000 does not fit in 16 bits but does in 32, so the whole size belongs in the low half and
  // the high half stays 0.
  touch("dir/data.bin", std::string(70000, 'x'));
  // Mode 0444 has no write permission for anyone, which is what should show as read-only below.
  touch("dir/locked", "", 0444);
  WIN32_FIND_DATAW data;
  HANDLE h = FindFirstFileW(u"T:\\dir\\data.bin", &data);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(u8(data.cFileName), "data.bin");
  EXPECT_EQ(data.nFileSizeLow, 70000u);
  EXPECT_EQ(data.nFileSizeHigh, 0u);
  // Compared as a whole: FILE_ATTRIBUTE_NORMAL stands alone, when no other attribute is set.
  EXPECT_EQ(data.dwFileAttributes, static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL));
  // A FILETIME counts units of 100 ns from 1601, and its low half runs over after about seven
  // minutes, so a real time has a nonzero high half.
  EXPECT_NE(data.ftLastWriteTime.dwHighDateTime, 0u);
  // The pattern has no wildcard, so its one match came with the first call.
  EXPECT_FALSE(FindNextFileW(h, &data));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
  EXPECT_TRUE(FindClose(h));

  h = FindFirstFileW(u"T:\\dir\\su?", &data);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // Masked, since a directory may carry other attributes as well.
  EXPECT_EQ(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_TRUE(FindClose(h));

  // Permission bits do not keep root from writing, so the read-only check is made for other users
  // only.
  if (geteuid() != 0) {
    h = FindFirstFileW(u"T:\\dir\\LOCKED", &data);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(data.dwFileAttributes, static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    EXPECT_TRUE(FindClose(h));
  }
}

TEST_F(FindTest, SearchHandleIsCloseOnExecAndClosed) {
  mkdirs("dir");
  touch("dir/a");
  touch("dir/b");
  // Lists the descriptors this process has open by reading /proc/self/fd, which exists on Linux.
  auto open_descriptors = [] {
    std::set<int> fds;
    DIR *d = opendir("/proc/self/fd");
    while (struct dirent *e = readdir(d))
      if (e->d_name[0] != '.') fds.insert(atoi(e->d_name));
    // opendir itself opened one, which would appear in every listing. It has to be taken out
    // before closedir, while dirfd still works on the stream.
    fds.erase(dirfd(d));
    closedir(d);
    return fds;
  };
  std::set<int> before = open_descriptors();
  WIN32_FIND_DATAW data;
  HANDLE h = FindFirstFileW(u"T:\\dir\\*", &data);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // Taken while the search is open, so what it holds is the difference from the listing before.
  std::set<int> during = open_descriptors();
  std::vector<int> added;
  // set_difference needs both ranges sorted, which std::set guarantees.
  std::set_difference(during.begin(), during.end(), before.begin(), before.end(),
                      std::back_inserter(added));
  // Exactly one descriptor per search; the ASSERT also protects added[0] below.
  ASSERT_EQ(added.size(), 1u);
  // Without this flag a program started during a search would inherit the descriptor.
  EXPECT_NE(fcntl(added[0], F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_TRUE(FindClose(h));
  // FindClose must give back the descriptor and leave no other behind.
  EXPECT_EQ(open_descriptors(), before);
  // A search handle is gone after FindClose, and is no other kind of handle.
  EXPECT_FALSE(FindClose(h));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(FindTest, LargeDirectory) {
  mkdirs("big");
  // Makes f0.dat to f4999.dat, enough entries that a search stopping early would show.
  for (int i = 0; i < 5000; ++i) touch("big/f" + std::to_string(i) + ".dat");
  touch("big/target.exe");
  DWORD error;
  // One match among 5001 files, asked for in the other letter case.
  EXPECT_EQ(find_all(u"T:\\big\\TARGET.*", &error), std::set<std::string>{"target.exe"});
  // Names in the set are distinct, so a size of 5000 means that none was left out.
  EXPECT_EQ(find_all(u"T:\\big\\*.dat", &error).size(), 5000u);
}

}  // namespace
}  // namespace files_test
