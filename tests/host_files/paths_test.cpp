// DOS path rules: full path names, the drive map, and the way between DOS
// and POSIX paths.
#include <vector>

#include "fixture.h"

namespace files_test {
namespace {

// One call of full_dos_path. The current directory is part of the row, so the result does not
// depend on the directory the test runs in.
struct FullRow {
  const char *name;
  std::u16string_view input;
  std::u16string_view cwd;
  std::u16string_view expected;  // empty: the call fails with ERROR_INVALID_NAME
};

// Covers the text rules alone; the table creates no files. With C:\work as the current directory,
// C:tools continues there and gives C:\work\tools, while D:tools starts at the root of D: and
// gives D:\tools. Extra ".." components stop at the root, or at the share for a UNC name.
TEST(FullDosPath, Table) {
  const FullRow rows[] = {
      {"relative", u"notes.txt", u"C:\\work", u"C:\\work\\notes.txt"},
      {"relative with forward slashes", u"sub/dir/x", u"C:\\work", u"C:\\work\\sub\\dir\\x"},
      {"mixed separators", u"C:/a\\b/c", u"C:\\work", u"C:\\a\\b\\c"},
      {"repeated separators", u"C:\\a\\\\b//c", u"C:\\work", u"C:\\a\\b\\c"},
      {"dot", u".", u"C:\\work", u"C:\\work"},
      {"dot with separator", u".\\", u"C:\\work", u"C:\\work\\"},
      {"dotdot", u"..\\tools\\run", u"C:\\work\\sub", u"C:\\work\\tools\\run"},
      {"dotdot above the root stays there", u"..\\..\\..\\x", u"C:\\work", u"C:\\x"},
      {"absolute dotdot above the root", u"C:\\..\\..", u"D:\\", u"C:\\"},
      {"dot components", u"C:\\a\\.\\b\\.", u"C:\\", u"C:\\a\\b"},
      {"trailing separator kept", u"C:\\bin\\", u"C:\\", u"C:\\bin\\"},
      {"trailing dotdot", u"C:\\a\\b\\..", u"C:\\", u"C:\\a"},
      {"drive root", u"C:\\", u"D:\\x", u"C:\\"},
      {"drive root with slash", u"C:/", u"D:\\x", u"C:\\"},
      {"lower-case drive letter", u"c:\\Work", u"D:\\", u"C:\\Work"},
      {"rooted on the current drive", u"\\tmp\\x", u"D:\\work", u"D:\\tmp\\x"},
      {"rooted with slash", u"/etc/hosts", u"C:\\work", u"C:\\etc\\hosts"},
      {"drive-relative, current drive", u"C:tools", u"C:\\work", u"C:\\work\\tools"},
      {"drive-relative, current drive lower case", u"c:tools", u"C:\\work", u"C:\\work\\tools"},
      {"drive-relative, other drive", u"D:tools", u"C:\\work", u"D:\\tools"},
      {"drive alone, other drive", u"D:", u"C:\\work", u"D:\\"},
      {"drive alone, current drive", u"C:", u"C:\\work", u"C:\\work"},
      {"drive-relative dotdot", u"D:..\\x", u"C:\\work", u"D:\\x"},
      {"unix prefix", u"\\\\?\\unix/home/ann/x.txt", u"C:\\", u"\\\\?\\unix\\home\\ann\\x.txt"},
      {"unix prefix normalised", u"\\\\?\\unix/a/./b/../c/", u"C:\\", u"\\\\?\\unix\\a\\c\\"},
      {"unix prefix above the root", u"\\\\?\\unix/../..", u"C:\\", u"\\\\?\\unix\\"},
      {"unix prefix alone", u"\\\\?\\unix", u"C:\\", u"\\\\?\\unix\\"},
      {"unix prefix any case", u"\\\\?\\UNIX\\x", u"C:\\", u"\\\\?\\unix\\x"},
      {"unix prefix: a POSIX path as written", u"\\\\?\\unix/a\\b/c\"d:e", u"C:\\",
       u"\\\\?\\unix\\a\uF05Cb\\c\uF022d\uF03Ae"},
      {"unix prefix: its dot components removed", u"\\\\?\\unix/a\\b/./../c", u"C:\\", u"\\\\?\\unix\\c"},
      {"unix prefix: a final backslash is the name's", u"\\\\?\\unix/a\\", u"C:\\", u"\\\\?\\unix\\a\uF05C"},
      {"unix prefix in DOS form: backslashes separate", u"\\\\?\\unix\\a\\b\uF022", u"C:\\",
       u"\\\\?\\unix\\a\\b\uF022"},
      {"relative to a current directory in POSIX form", u"x\\y", u"\\\\?\\unix/tmp\\q",
       u"\\\\?\\unix\\tmp\uF05Cq\\x\\y"},
      {"DOS forms of reserved characters kept", u"C:\\a\uF05Cb\\\uF02A", u"C:\\", u"C:\\a\uF05Cb\\\uF02A"},
      {"unix-like name that is not the prefix", u"\\\\?\\unixx\\y", u"C:\\", u"\\\\?\\unixx\\y"},
      {"long drive prefix", u"\\\\?\\c:\\a\\..\\b", u"D:\\", u"\\\\?\\C:\\b"},
      {"other long name left alone", u"\\\\.\\pipe\\x\\..", u"C:\\", u"\\\\.\\pipe\\x\\.."},
      {"relative in the unix namespace", u"sub\\x", u"\\\\?\\unix\\tmp", u"\\\\?\\unix\\tmp\\sub\\x"},
      {"rooted in the unix namespace", u"\\x", u"\\\\?\\unix\\tmp", u"\\\\?\\unix\\x"},
      {"drive-relative from the unix namespace", u"C:x", u"\\\\?\\unix\\tmp", u"C:\\x"},
      {"unc", u"\\\\server\\share\\a\\..\\b", u"C:\\", u"\\\\server\\share\\b"},
      {"unc dotdot stays at the share", u"\\\\server\\share\\..\\..", u"C:\\", u"\\\\server\\share"},
      // Regression rows: a server without a share kept its separator only
      // when it was doubled, so a result did not normalise to itself.
      {"unc server without a share", u"\\\\server\\", u"C:\\", u"\\\\server\\"},
      {"unc server with a doubled separator", u"\\\\server\\\\", u"C:\\", u"\\\\server\\"},
      {"relative to a unc directory", u"x", u"\\\\server\\share\\dir", u"\\\\server\\share\\dir\\x"},
      {"names keep dots and spaces", u"C:\\a. \\b.", u"C:\\", u"C:\\a. \\b."},
      {"non-UTF-8 byte kept", u"C:\\caf\xDCE9", u"C:\\", u"C:\\caf\xDCE9"},
      {"empty", u"", u"C:\\", u""},
      {"relative with a relative current directory", u"x", u"work", u""},
  };
  for (const FullRow &row : rows) {
    SCOPED_TRACE(row.name);
    std::u16string full;
    DWORD e = host::full_dos_path(row.input, row.cwd, &full);
    // An empty expected path stands for failure, as for empty input or a current directory that is
    // itself relative.
    if (row.expected.empty()) {
      EXPECT_EQ(e, ERROR_INVALID_NAME);
    } else {
      ASSERT_EQ(e, ERROR_SUCCESS);
      // Both sides are converted to UTF-8, so a mismatch is printed as text.
      EXPECT_EQ(u8(full), u8(row.expected));
    }
  }
}

// One drive map as text, entries of the form letter:=directory separated by semicolons, and the
// drives it must give.
struct MapRow {
  const char *name;
  const char *text;
  // In the order of the letters, not of the entries in the text.
  std::vector<std::pair<char16_t, std::string>> expected;
};

// A malformed entry is dropped alone and the others still count. Letters become upper case before
// duplicates are looked for, so in "D:=/one;d:=/two" the second entry is a repeat and /one stays.
// Slashes are tidied as well: /srv/data// becomes /srv/data, but // keeps one slash as the root.
TEST(ParseDriveMap, Table) {
  const MapRow rows[] = {
      {"two drives", "C:=/;D:=/srv/data", {{u'C', "/"}, {u'D', "/srv/data"}}},
      {"sorted by letter", "E:=/e;C:=/c", {{u'C', "/c"}, {u'E', "/e"}}},
      {"lower-case letter", "d:=/srv", {{u'D', "/srv"}}},
      {"trailing slashes removed", "D:=/srv/data//;C:=//", {{u'C', "/"}, {u'D', "/srv/data"}}},
      {"repeated slashes collapsed", "D:=/srv//data", {{u'D', "/srv/data"}}},
      {"empty entries ignored", ";;C:=/;;", {{u'C', "/"}}},
      {"relative directory ignored", "C:=/;D:=srv", {{u'C', "/"}}},
      {"missing colon ignored", "C=/;D:=/d", {{u'D', "/d"}}},
      {"missing equals ignored", "C:/;D:=/d", {{u'D', "/d"}}},
      {"not a letter ignored", "1:=/x;D:=/d", {{u'D', "/d"}}},
      {"two-letter drive ignored", "CD:=/x;D:=/d", {{u'D', "/d"}}},
      {"empty directory ignored", "C:=;D:=/d", {{u'D', "/d"}}},
      {"letter named twice: the first wins", "D:=/one;d:=/two", {{u'D', "/one"}}},
      {"directory named twice", "C:=/x;D:=/x/", {{u'C', "/x"}, {u'D', "/x"}}},
      {"spaces belong to the directory", "D:=/my dir ", {{u'D', "/my dir "}}},
      {"nothing valid", "garbage", {}},
      {"empty", "", {}},
  };
  for (const MapRow &row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<host::Drive> drives = host::parse_drive_map(row.text);
    // Must stop the test on a mismatch, because the loop uses the same index for both lists.
    ASSERT_EQ(drives.size(), row.expected.size());
    for (size_t i = 0; i < drives.size(); ++i) {
      EXPECT_EQ(drives[i].letter, row.expected[i].first);
      EXPECT_EQ(drives[i].root, row.expected[i].second);
    }
  }
}

using DrivesTest = FilesTest;

TEST_F(DrivesTest, DefaultMapIsCOnRoot) {
  unset_drives();
  auto drives = host::drive_map();
  ASSERT_EQ(drives->size(), 1u);
  EXPECT_EQ((*drives)[0].letter, u'C');
  EXPECT_EQ((*drives)[0].root, "/");
}

// Neither entry is valid: the first has no letter and directory, the second lacks the colon.
// parse_drive_map gives an empty list for such text, so it is drive_map that supplies the default
// of C: on the root.
TEST_F(DrivesTest, MapWithoutValidEntryFallsBackToDefault) {
  set_drives("nonsense;Q=/x");
  auto drives = host::drive_map();
  ASSERT_EQ(drives->size(), 1u);
  EXPECT_EQ((*drives)[0].letter, u'C');
  EXPECT_EQ((*drives)[0].root, "/");
}

// The map is taken from the environment once and then kept. Code that changes ZELK_DRIVES must
// call reset_drive_map before the change shows.
TEST_F(DrivesTest, MapIsKeptUntilReset) {
  set_drives("D:=/d");
  EXPECT_EQ((*host::drive_map())[0].letter, u'D');
  // Set directly, so that the variable changes without a reset and the old D: must still be
  // returned.
  setenv("ZELK_DRIVES", "E:=/e", 1);
  EXPECT_EQ((*host::drive_map())[0].letter, u'D');
  host::reset_drive_map();
  EXPECT_EQ((*host::drive_map())[0].letter, u'E');
}

// One translation from a POSIX path to a DOS path under the row's own drive map.
struct ReverseRow {
  const char *name;
  std::string map;    // "@" stands for the test's directory
  std::string posix;  // likewise
  std::u16string_view expected;  // empty: no drive holds it
};

// Chooses the drive with the longest directory that holds the path, and the lower letter when two
// are equal. Holding means whole components: @/database begins with the text @/data but does not
// lie in it. A drive on a link is matched by the link's target, so D: on @/link finds @/data/sub
// as D:\sub.
TEST_F(DrivesTest, DosPathFromPosixTable) {
  mkdirs("data/sub");
  ASSERT_EQ(symlink(path("data").c_str(), path("link").c_str()), 0);
  const ReverseRow rows[] = {
      {"root drive", "C:=/", "/home/ann/x", u"C:\\home\\ann\\x"},
      {"the root itself", "C:=/", "/", u"C:\\"},
      {"longest prefix wins", "C:=/;D:=@/data", "@/data/sub/f", u"D:\\sub\\f"},
      {"longest prefix wins whatever the letters", "D:=/;C:=@/data", "@/data/f", u"C:\\f"},
      {"drive root itself", "C:=/;D:=@/data", "@/data", u"D:\\"},
      {"prefix only at a component boundary", "D:=@/data", "@/database", u""},
      {"directory named twice: the first letter", "E:=@/data;D:=@/data", "@/data/f",
       u"D:\\f"},
      {"outside every drive", "D:=@/data", "/etc/hosts", u""},
      {"drive through a symbolic link", "D:=@/link", "@/data/sub", u"D:\\sub"},
      {"repeated slashes in the path", "C:=/", "//a//b/", u"C:\\a\\b"},
      {"relative path", "C:=/", "a/b", u""},
      {"non-UTF-8 name", "C:=/", "/caf\xe9", u"C:\\caf\xDCE9"},
  };
  // Replaces each "@" with the test's directory. The search starts from the beginning every time,
  // so root_ must not contain "@" itself, or the loop would not end.
  auto expand = [&](std::string s) {
    for (size_t at; (at = s.find('@')) != std::string::npos;) s.replace(at, 1, root_);
    return s;
  };
  for (const ReverseRow &row : rows) {
    SCOPED_TRACE(row.name);
    set_drives(expand(row.map));
    std::u16string dos;
    bool ok = host::dos_path_from_posix(expand(row.posix), &dos);
    EXPECT_EQ(ok, !row.expected.empty());
    // The output is compared only after success; rows with no matching drive check just the false
    // result.
    if (ok) {
      EXPECT_EQ(u8(dos), u8(row.expected));
    }
  }
}

// One translation from a DOS path to a POSIX path. A "!" before digits gives the expected error
// code, as in "!53"; before anything else it only marks a path, as in "!docs".
struct PosixRow {
  const char *name;
  std::u16string_view dos;  // T: is the test's directory
  std::string expected;     // relative to the test's directory; "!" + code: the error
};

// Each component is looked up on disk: the exact name wins, then a name that differs only in case.
// A component that is not found is kept as written and is no error, so T:\docs\New\File gives
// Docs/New/File.
TEST_F(DrivesTest, PosixPathFromDosTable) {
  mkdirs("Docs/Sub");
  touch("Docs/Sub/Report.TXT");
  touch("Docs/readme");
  // ReadMe matches neither file exactly, so byte order decides: "R" is 0x52 and "r" is 0x72, which
  // puts README first.
  touch("Docs/README");
  touch("exact");
  // Sorts before "exact" in byte order, yet T:\exact must still give "exact": the exact name is
  // preferred before any order counts.
  touch("EXACT");
  // The single byte 0xE9 is not valid UTF-8. On the DOS side it is written as 0xDC00 plus the
  // byte, U+DCE9, and must come back as the same byte.
  touch("caf\xe9");
  touch("\xc3\x89t\xc3\xa9");  // Été
  // The literal is split because "e" is a hex digit and would otherwise be taken into the \xaa
  // escape.
  touch("\xe2\x84\xaa" "elvin");  // KELVIN SIGN, which folds to 'k', and "elvin"
  ASSERT_EQ(symlink("Docs", path("docs-link").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", path("dangling").c_str()), 0);
  mkdirs("work");
  // Makes T:\work the current directory for the relative rows: ..\DOCS\sub becomes T:\DOCS\sub and
  // then Docs/Sub.
  cd("work");
  const PosixRow rows[] = {
      {"exact names", u"T:\\Docs\\Sub\\Report.TXT", "Docs/Sub/Report.TXT"},
      {"names in another case", u"t:\\docs\\SUB\\report.txt", "Docs/Sub/Report.TXT"},
      {"forward slashes", u"T:/docs/sub/report.txt", "Docs/Sub/Report.TXT"},
      {"exact name first", u"T:\\exact", "exact"},
      {"exact name first, other case", u"T:\\EXACT", "EXACT"},
      {"several matches: first in byte order", u"T:\\Docs\\ReadMe", "Docs/README"},
      {"missing component kept as written", u"T:\\docs\\New\\File", "Docs/New/File"},
      {"missing last component kept", u"T:\\docs\\NEW.txt", "Docs/NEW.txt"},
      {"the last in another case below directories as written", u"T:\\Docs\\Sub\\report.txt",
       "Docs/Sub/Report.TXT"},
      {"missing last component below directories as written", u"T:\\Docs\\Sub\\New.txt", "Docs/Sub/New.txt"},
      {"a directory on the way in another case, the last as written", u"T:\\Docs\\SUB\\Report.TXT",
       "Docs/Sub/Report.TXT"},
      {"a file on the way", u"T:\\exact\\x", "exact/x"},
      {"a link on the way", u"T:\\docs-link\\sub\\REPORT.txt", "docs-link/Sub/Report.TXT"},
      {"a dangling link on the way", u"T:\\dangling\\X", "dangling/X"},
      {"trailing separator", u"T:\\docs\\", "Docs/"},
      {"drive root", u"T:\\", ""},
      {"dotdot cannot leave the drive", u"T:\\..\\..\\docs", "Docs"},
      {"relative to the current directory", u"..\\DOCS\\sub", "Docs/Sub"},
      {"drive-relative on the current drive", u"T:..\\docs", "Docs"},
      {"non-UTF-8 byte", u"T:\\caf\xDCE9", "caf\xe9"},
      {"non-ASCII name in another case", u"T:\\\u00c9T\u00c9", "\xc3\x89t\xc3\xa9"},
      {"ASCII name of one that begins with a non-ASCII letter", u"T:\\kelvin", "\xe2\x84\xaa" "elvin"},
      {"unix namespace is exact", u"\\\\?\\unix@/docs", "!docs"},
      {"unmapped drive", u"Q:\\x", "!3"},
      {"unc", u"\\\\server\\share\\x", "!53"},
      {"other long name", u"\\\\.\\pipe\\x", "!3"},
      {"empty", u"", "!123"},
  };
  for (const PosixRow &row : rows) {
    SCOPED_TRACE(row.name);
    std::u16string dos(row.dos);
    if (size_t at = dos.find(u'@'); at != std::u16string::npos) dos.replace(at, 1, u16(root_));
    std::string posix;
    DWORD e = host::posix_path_from_dos(dos, &posix);
    std::string expected = row.expected;
    // The cast keeps isdigit defined for bytes above 0x7F, which may be negative as char.
    if (expected.rfind("!", 0) == 0 && isdigit(static_cast<unsigned char>(expected[1]))) {
      EXPECT_EQ(e, static_cast<DWORD>(std::stoul(expected.substr(1))));
      continue;
    }
    ASSERT_EQ(e, ERROR_SUCCESS);
    if (expected.rfind("!", 0) == 0) {
      EXPECT_EQ(posix, root_ + "/" + expected.substr(1));
    } else {
      // The drive root comes back as root_ without a final slash, while a trailing separator after
      // a name is kept, as in "Docs/".
      EXPECT_EQ(posix, expected.empty() ? root_ : root_ + "/" + expected);
    }
  }
}

// Whether the resolution found the file missing from a directory it could
// read, which GetFileAttributesW answers with ERROR_FILE_NOT_FOUND at once.
TEST_F(DrivesTest, PosixPathFromDosTellsAMissingFile) {
  mkdirs("Docs/Sub");
  touch("Docs/Sub/Report.TXT");
  touch("exact");
  const struct {
    const char *name;
    std::u16string_view dos;
    // True only when the directory was found and the last name is not in it. With a directory
    // missing on the way, or a file in its place, it is false although the target does not exist
    // either.
    bool missing;
  } rows[] = {
      {"there as written", u"T:\\Docs\\Sub\\Report.TXT", false},
      {"there in another case", u"T:\\Docs\\Sub\\REPORT.txt", false},
      {"not in a directory as written", u"T:\\Docs\\Sub\\Report.EXE", true},
      {"not in a directory in another case", u"T:\\docs\\sub\\Report.EXE", true},
      {"a directory on the way missing", u"T:\\Docs\\None\\Report.TXT", false},
      {"a file on the way", u"T:\\exact\\x", false},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    std::string posix;
    // Starts as the opposite of the expected value, so the call has to write the flag in both
    // cases, not only when the file is missing.
    bool missing = !row.missing;
    // A missing file is still ERROR_SUCCESS: the resolution gives a path, and only the flag tells
    // that nothing is there.
    ASSERT_EQ(host::posix_path_from_dos(row.dos, &posix, &missing), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(missing, row.missing);
  }
}

}  // namespace
}  // namespace files_test
