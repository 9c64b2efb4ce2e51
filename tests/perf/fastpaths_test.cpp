// The host's fast paths give the answers of the slow ones: the kept
// directory listings and their rules, the search that gives "name" of
// "name.*" before reading a large directory, the path as written, the
// environment lookup ignoring case, the kept thread id, and the runtime
// formatter's own integer conversions.
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

#include "../../host/internal/dospath.h"
#include "../../host/internal/listing.h"
#include "../../host/internal/text.h"

namespace {

namespace fs = std::filesystem;

// Checks the host's shortcuts against tables of expected answers, against the general path
// functions and against the C library. The listing rules run on made-up stamps and times, while
// the directory tests use a temporary tree that ZELK_DRIVES maps to drive T:. That variable and
// the drive map kept from it belong to the whole process, so host::reset_drive_map() has to follow
// each change of the variable; otherwise a test could see the drives of the one before.
timespec at(time_t sec, long nsec = 0) { return timespec{sec, nsec}; }

// Built by hand, so that a test can move one field by a single nanosecond, which a real directory
// would not allow reliably.
host::DirStamp stamp(dev_t dev, ino_t ino, timespec mtime, timespec ctime) {
  host::DirStamp s;
  s.dev = dev;
  s.ino = ino;
  s.mtime = mtime;
  s.ctime = ctime;
  return s;
}

// A directory read too soon after a change could change again without its times moving, and a kept
// listing would then go stale unnoticed. Reading happens at 1000 s and 500 ns: a change exactly 3
// s earlier is refused, one 4 s and 1 ns earlier is accepted.
TEST(ListingRules, KeptOnlyWhenSettled) {
  const timespec read_at = at(1000, 500);
  struct Row {
    const char *name;
    host::DirStamp read;
    // True only if both times are old enough: 900 s for one and 999 s for the other is refused
    // whichever way round they stand.
    bool settled;
  } rows[] = {
      {"changed long before", stamp(1, 2, at(900), at(900)), true},
      {"just over the settle time", stamp(1, 2, at(996, 499), at(996, 499)), true},
      {"exactly the settle time", stamp(1, 2, at(997, 500), at(997, 500)), false},
      {"changed a moment before", stamp(1, 2, at(999, 999999999), at(999, 999999999)), false},
      {"old contents, new change time", stamp(1, 2, at(900), at(999)), false},
      {"new contents, old change time", stamp(1, 2, at(999), at(900)), false},
      {"a time in the future", stamp(1, 2, at(2000), at(2000)), false},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(host::listing_settled(row.read, read_at), row.settled);
  }
}

// The stamps are compared for equality, not for being newer: a modification time set back from 900
// s to 800 s makes the listing stale just as a later one does.
TEST(ListingRules, CurrentOnlyWhenNothingMoved) {
  const host::DirStamp read = stamp(1, 2, at(900, 1), at(900, 2));
  struct Row {
    const char *name;
    host::DirStamp now;
    bool current;
  } rows[] = {
      {"the same", stamp(1, 2, at(900, 1), at(900, 2)), true},
      {"another device", stamp(3, 2, at(900, 1), at(900, 2)), false},
      {"another inode (replaced)", stamp(1, 9, at(900, 1), at(900, 2)), false},
      {"modified, one nanosecond", stamp(1, 2, at(900, 2), at(900, 2)), false},
      {"changed, one nanosecond", stamp(1, 2, at(900, 1), at(900, 3)), false},
      {"times set back", stamp(1, 2, at(800), at(900, 2)), false},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(host::listing_current(read, row.now), row.current);
  }
}

// A directory of the test's own, on drive T:.
class Dir : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/perf_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    // Resolves links in the path of the temporary directory, since tests compare resolved paths
    // with root_ as text.
    root_ = fs::canonical(tmpl);
    setenv("ZELK_DRIVES", ("C:=/;T:=" + root_.string()).c_str(), 1);
    host::reset_drive_map();
    // Listings kept by an earlier test must not answer for this one.
    host::forget_listings();
  }
  void TearDown() override {
    fs::remove_all(root_);
    unsetenv("ZELK_DRIVES");
    host::reset_drive_map();
  }
  // Makes missing parent directories too. A file that already exists keeps its contents, as the
  // open does not truncate.
  void touch(const std::string &rel) {
    fs::create_directories((root_ / rel).parent_path());
    close(open((root_ / rel).c_str(), O_WRONLY | O_CREAT, 0644));
  }
  fs::path root_;
};

using Listing = Dir;

// Needs a file system that tells letter case apart, as Readme and README stand side by side.
// README wins although it is created second, because 'E' (0x45) sorts before 'e' (0x65).
TEST_F(Listing, MatchIgnoringCaseTakesTheFirstInByteOrder) {
  touch("d/Readme");
  touch("d/README");
  touch("d/readme.txt");
  touch("d/caf\xc3\xa9");
  struct Row {
    const char *name;
    std::u16string_view look_for;
    // Whether the directory could be read, not whether a name matched: a miss gives true with an
    // empty entry.
    bool read;
    std::string found;
  } rows[] = {
      {"two that match", u"readme", true, "README"},
      {"one that matches", u"README.TXT", true, "readme.txt"},
      {"non-ASCII letter case", u"CAF\u00c9", true, "caf\xc3\xa9"},
      {"none", u"readme.md", true, ""},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    // A value left from before must be cleared on a miss, or a caller would take it for a match.
    std::string entry = "stale";
    EXPECT_EQ(host::entry_ignoring_case((root_ / "d").string(), row.look_for, &entry), row.read);
    EXPECT_EQ(entry, row.found);
  }
  std::string entry = "stale";
  EXPECT_FALSE(host::entry_ignoring_case((root_ / "missing").string(), u"x", &entry));
  EXPECT_EQ(entry, "");
}

TEST_F(Listing, ResolutionAndAttributesOfMissingNames) {
  touch("Dir/File.TXT");
  struct Row {
    const char *name;
    std::u16string dos;
    std::string posix;
    DWORD attributes_error;  // 0: the file is there
  } rows[] = {
      {"as written", u"T:\\Dir\\File.TXT", "/Dir/File.TXT", 0},
      {"last component's case", u"T:\\Dir\\file.txt", "/Dir/File.TXT", 0},
      {"every component's case", u"T:\\DIR\\FILE.TXT", "/Dir/File.TXT", 0},
      {"missing file", u"T:\\Dir\\file.com", "/Dir/file.com", ERROR_FILE_NOT_FOUND},
      {"missing directory", u"T:\\Nodir\\file.txt", "/Nodir/file.txt", ERROR_PATH_NOT_FOUND},
      {"trailing separator", u"T:\\dir\\", "/Dir/", 0},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    std::string posix;
    ASSERT_EQ(host::posix_path_from_dos(row.dos, &posix), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(posix, root_.string() + row.posix);
    // Clears the error, so that a code left by an earlier call cannot pass for this one's.
    SetLastError(0);
    DWORD attributes = GetFileAttributesW(row.dos.c_str());
    if (row.attributes_error) {
      EXPECT_EQ(attributes, INVALID_FILE_ATTRIBUTES);
      // The code tells which part is missing: the last component gives ERROR_FILE_NOT_FOUND, a
      // directory before it ERROR_PATH_NOT_FOUND.
      EXPECT_EQ(GetLastError(), row.attributes_error);
    } else {
      EXPECT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    }
  }
}

// The paths are converted by their text alone, so directories that do not exist succeed and letter
// case stays as typed. Dots are worked out on the text as well: in a\.\b\..\c the single dot goes
// and b is cancelled by the two dots, leaving /a/c.
TEST(PathAsWritten, NothingIsConsulted) {
  unsetenv("ZELK_DRIVES");
  host::reset_drive_map();
  struct Row {
    const char *name;
    std::u16string_view dos;
    std::string posix;
  } rows[] = {
      {"drive path", u"C:\\No\\Such\\Dir", "/No/Such/Dir"},
      {"forward slashes", u"C:/a/b", "/a/b"},
      {"trailing separator", u"C:\\a\\", "/a/"},
      {"dots removed", u"C:\\a\\.\\b\\..\\c", "/a/c"},
      {"POSIX namespace", u"\\\\?\\unix/x/Y", "/x/Y"},
      {"drive root", u"C:\\", "/"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    std::string posix;
    ASSERT_EQ(host::posix_path_as_written(row.dos, &posix), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(posix, row.posix);
  }
  std::string posix;
  // A drive without a mapping is the one failure here.
  EXPECT_EQ(host::posix_path_as_written(u"Q:\\x", &posix), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

// Drive paths that need no resolving are taken as they stand; they must
// come out as the general way gives them, and all others go that way.
TEST(PathAsWritten, SimpleDrivePathsAsTheGeneralWay) {
  // The roots are untidy on purpose. The doubled and trailing slashes of D: are cleaned to
  // /srv/data, while the dot inside the root of E: stays, so E:\g gives /e/./f/g.
  setenv("ZELK_DRIVES", "C:=/;D:=/srv//data/;E:=/e/./f", 1);
  host::reset_drive_map();
  struct Row {
    std::u16string_view dos;
    std::string posix;
  } rows[] = {
      {u"d:\\x\\Y", "/srv/data/x/Y"},
      {u"D:/x\\y/", "/srv/data/x/y/"},
      {u"D:\\", "/srv/data"},
      {u"D:\\a\\\\b", "/srv/data/a/b"},
      {u"D:\\a\\..\\b.", "/srv/data/b."},
      {u"D:\\caf\u00e9 x", "/srv/data/caf\xc3\xa9 x"},
      {u"E:\\g", "/e/./f/g"},
      {u"C:\\a\\.", "/a"},
  };
  std::u16string cwd;
  ASSERT_EQ(host::current_dos_directory(&cwd), static_cast<DWORD>(ERROR_SUCCESS));
  for (const Row &row : rows) {
    SCOPED_TRACE(host::posix_from_utf16(row.dos));
    std::string posix;
    ASSERT_EQ(host::posix_path_as_written(row.dos, &posix), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(posix, row.posix);
    std::u16string general;
    // The general way, whose answer GetFullPathNameW has to equal below.
    ASSERT_EQ(host::full_dos_path(row.dos, cwd, &general), static_cast<DWORD>(ERROR_SUCCESS));
    WCHAR buffer[MAX_PATH];
    WCHAR *part = nullptr;
    DWORD n = GetFullPathNameW(std::u16string(row.dos).c_str(), MAX_PATH, buffer, &part);
    EXPECT_EQ(std::u16string_view(buffer, n), general);
    EXPECT_EQ(part == nullptr, general.back() == u'\\');
  }
  // And back: POSIX paths to their DOS names, the drive that covers the
  // most components winning.
  struct Back {
    // Roots are matched by whole components after dots and doubled slashes are removed.
    // /srv/database therefore belongs to C: although its text begins with /srv/data, and
    // /srv/data/../x becomes /srv/x before a drive is chosen.
    std::string posix;
    std::u16string dos;
  } back[] = {
      {"/srv/data/x", u"D:\\x"},
      {"//srv//data//x//", u"D:\\x"},
      {"/srv/data", u"D:\\"},
      {"/srv/database", u"C:\\srv\\database"},
      {"/srv/./data/x", u"D:\\x"},
      {"/srv/data/../x", u"C:\\srv\\x"},
      {"/e/f/g", u"E:\\g"},
      {"/", u"C:\\"},
      {"/a/\xff", u"C:\\a\\\xdcff"},
  };
  for (const Back &row : back) {
    SCOPED_TRACE(row.posix);
    std::u16string dos;
    // A byte that is not UTF-8 does not fail the conversion: 0xff becomes the lone surrogate
    // 0xdcff.
    ASSERT_TRUE(host::dos_path_from_posix(row.posix, &dos));
    EXPECT_EQ(dos, row.dos);
  }
  unsetenv("ZELK_DRIVES");
  host::reset_drive_map();
}

using LargeDirectory = Dir;

// Every match of one search, in the order given.
std::vector<std::string> find_all(const std::u16string &pattern, DWORD *error) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW data;
  HANDLE h = FindFirstFileW(pattern.c_str(), &data);
  if (h == INVALID_HANDLE_VALUE) {
    *error = GetLastError();
    return names;
  }
  // FindFirstFileW has already filled in the first match, so the name is taken before asking for
  // the next.
  do names.push_back(host::posix_from_utf16(data.cFileName));
  while (FindNextFileW(h, &data));
  *error = GetLastError();
  // Comes after the error is read, since this call may set another.
  FindClose(h);
  return names;
}

TEST_F(LargeDirectory, NameDotStarGivesEveryMatchOnce) {
  // More than the first read of 2 KiB holds.
  for (int i = 0; i < 150; ++i) touch("big/filler-entry-number-" + std::to_string(i));
  // Each row is searched in both directories. This file makes small/ exist even when a row creates
  // nothing, so an empty search fails with ERROR_FILE_NOT_FOUND rather than for want of the
  // directory.
  touch("small/x");
  struct Row {
    const char *name;
    std::vector<std::string> files;  // created in big/ and small/ before the search
    // "name.*" also matches the bare name without a dot, but not a longer stem: prog.* gives prog
    // and leaves out program.
    std::u16string_view pattern;
    std::vector<std::string> expected;  // sorted
  } rows[] = {
      {"the name and its extensions", {"prog", "PROG.EXE", "prog.txt", "program"}, u"prog.*",
       {"PROG.EXE", "prog", "prog.txt"}},
      {"extensions only", {"tool.BAT", "Tool.cmd"}, u"tool.*", {"Tool.cmd", "tool.BAT"}},
      {"the name only, other case", {"Make"}, u"make.*", {"Make"}},
      {"nothing", {}, u"none.*", {}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    for (const auto &f : row.files) {
      touch("big/" + f);
      touch("small/" + f);
    }
    for (const char *dir : {"big", "small"}) {
      SCOPED_TRACE(dir);
      DWORD error = 0;
      std::vector<std::string> names = find_all(u"T:\\" + host::utf16_from_posix(dir) + u"\\" +
                                                    std::u16string(row.pattern),
                                                &error);
      // The order of a search is not promised. Sorting a vector keeps duplicates, so a name given
      // both by the early look-up and by the reading would fail the comparison.
      std::sort(names.begin(), names.end());
      EXPECT_EQ(names, row.expected);
      // With matches, the loop ends in FindNextFileW with ERROR_NO_MORE_FILES; without any,
      // FindFirstFileW itself fails.
      EXPECT_EQ(error, row.expected.empty() ? static_cast<DWORD>(ERROR_FILE_NOT_FOUND)
                                            : static_cast<DWORD>(ERROR_NO_MORE_FILES));
    }
  }
}

// Names must match in full: the rows one letter short and one letter longer would pass a
// comparison that stops at the shorter name.
TEST(EnvironmentNames, LetterCaseIgnored) {
  setenv("PerfTestValue", "ascii", 1);
  setenv("PERF_\xc3\x89TAT", "non-ascii", 1);
  struct Row {
    const char *name;
    std::u16string_view ask;
    const char16_t *value;  // null: not found
  } rows[] = {
      {"as set", u"PerfTestValue", u"ascii"},
      {"other case", u"PERFTESTVALUE", u"ascii"},
      {"one letter short", u"PerfTestValu", nullptr},
      {"one letter more", u"PerfTestValues", nullptr},
      {"non-ASCII, other case", u"perf_\u00e9tat", u"non-ascii"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    WCHAR buffer[64];
    SetLastError(0);
    DWORD n = GetEnvironmentVariableW(std::u16string(row.ask).c_str(), buffer, 64);
    if (row.value) {
      ASSERT_GT(n, 0u);
      // On success n counts the characters without the terminating null, so it is the length of
      // the value.
      EXPECT_EQ(std::u16string(buffer, n), row.value);
    } else {
      EXPECT_EQ(n, 0u);
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND));
    }
  }
  unsetenv("PerfTestValue");
  unsetenv("PERF_\xc3\x89TAT");
}

TEST(ThreadId, KeptPerThreadAndRenewedInAForkedChild) {
  DWORD main_id = GetCurrentThreadId();
  EXPECT_EQ(main_id, static_cast<DWORD>(syscall(SYS_gettid)));
  // A second call, now that the id has been kept, must give the same answer.
  EXPECT_EQ(GetCurrentThreadId(), main_id);
  DWORD other = 0, other_real = 0;
  std::thread t([&] {
    other = GetCurrentThreadId();
    other_real = static_cast<DWORD>(syscall(SYS_gettid));
  });
  t.join();
  EXPECT_EQ(other, other_real);
  // Both threads were alive at once, so the system cannot have given them the same id.
  EXPECT_NE(other, main_id);
  pid_t child = fork();
  // The child starts with a copy of the parent's memory, the kept id included, but its thread has
  // a new id. _exit reports the result without running the parent's exit handlers or flushing its
  // copied output.
  if (child == 0) _exit(GetCurrentThreadId() == static_cast<DWORD>(syscall(SYS_gettid)) ? 0 : 1);
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(GetCurrentThreadId(), main_id);
}

// The integers that the formatter writes itself come out as the C library
// writes them, for every flag and width it takes that way.
std::string runtime(const char *format, ...) {
  // Large enough for the tests below: the longest single field is 25 characters, 27 with its
  // brackets.
  char buffer[256];
  va_list args;
  va_start(args, format);
  __stdio_common_vsprintf(_CRT_INTERNAL_PRINTF_STANDARD_SNPRINTF_BEHAVIOR, buffer, sizeof buffer, format,
                          nullptr, args);
  va_end(args);
  return buffer;
}

// The reference for runtime(): the same format and arguments, written by vsnprintf.
std::string library(const char *format, ...) {
  char buffer[256];
  va_list args;
  va_start(args, format);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  vsnprintf(buffer, sizeof buffer, format, args);
#pragma GCC diagnostic pop
  va_end(args);
  return buffer;
}

TEST(RuntimeIntegers, AsTheCLibraryWritesThem) {
  // Values beyond a conversion's size test the narrowing: INT_MAX under %hhd keeps its low byte
  // 0xff and prints as -1.
  const long long values[] = {0, 1, -1, 42, -42, 0x24, INT_MAX, INT_MIN, LLONG_MAX, LLONG_MIN};
  for (const char *flags : {"", "0", "-", "-0"})
    for (const char *width : {"", "1", "5", "25"})
      for (char conv : {'d', 'i', 'u', 'x', 'X'})
        for (const char *size : {"", "hh", "h", "ll"})
          for (long long v : values) {
            // The brackets make padding visible on both sides. The flags "-0", width "5", size
            // "ll" and 'd' give "[%-05lld]".
            std::string format = std::string("[%") + flags + width + size + conv + "]";
            SCOPED_TRACE(format + " of " + std::to_string(v));
            // The argument must have the type that the format reads: long long for "ll", and int
            // for the others, since shorter types are promoted to int when passed this way.
            if (std::string(size) == "ll")
              EXPECT_EQ(runtime(format.c_str(), v), library(format.c_str(), v));
            else
              EXPECT_EQ(runtime(format.c_str(), static_cast<int>(v)), library(format.c_str(), static_cast<int>(v)));
          }
  // A negative width from an argument means left alignment: -6 writes -3 as "[-3    ]", and the
  // zero flag then gives way to spaces. Width 4 gives "[  -3][00ab]".
  for (int width : {-6, 0, 4})
    EXPECT_EQ(runtime("[%*d][%0*x]", width, -3, width, 0xabu), library("[%*d][%0*x]", width, -3, width, 0xabu));
}

}  // namespace
