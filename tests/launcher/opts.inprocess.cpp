// The launch request as parsing leaves it, for what cannot be seen from
// outside the launcher.
#define wmain opla_wmain
#include "../../programs/opla/opla.cpp"
#undef wmain

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../host/internal/dospath.h"
#include "../../host/internal/text.h"
#include "support/saved_variable.h"
#include "support/temp_dir.h"

namespace {

// argv points into the strings of storage, so storage must not change once argv is filled: adding
// to it could move the strings and leave the pointers dangling.
struct Parsed {
  std::vector<std::u16string> storage;
  std::vector<WCHAR *> argv;
};

// Parses the arguments into a fresh launch request; the strings stay alive
// with the returned value, as argv does in a real run.
Parsed *parse(std::vector<std::u16string> args) {
  // Static, so one object serves every call: the next parse() replaces the strings that opts may
  // still point into. Check opts before parsing again.
  static Parsed parsed;
  parsed.storage = std::move(args);
  parsed.storage.insert(parsed.storage.begin(), u"opla");
  parsed.argv.clear();
  // Pointers are taken only now, after the program name has been inserted in front, because that
  // insertion shifts the strings.
  for (auto &a : parsed.storage) parsed.argv.push_back(a.data());
  // The null ends argv as in a real start and is not part of the count: parse({u"p"}) passes 2
  // with three pointers.
  parsed.argv.push_back(nullptr);
  // opts is a global of the included source and keeps its values between calls; without the
  // clearing, flags and pointers of one case would show up in the next.
  memset(&opts, 0, sizeof(opts));
  parse_command_line(static_cast<int>(parsed.storage.size()), parsed.argv.data());
  return &parsed;
}

// Keeps a null pointer apart from an empty string, which matters for lpDirectory: no /d leaves
// null, while /d"" gives the empty directory.
std::u16string str(const WCHAR *s) { return s ? std::u16string(s) : u"<null>"; }


// Runs in an empty directory with no PATH, so that nothing is found.
struct LaunchRequest : ::testing::Test {
  // The order of the members matters. The directory has to exist before here enters it, and as
  // members are destroyed in reverse, here goes while tmp is still intact.
  test_support::TempDir tmp{"opla-opts"};
  std::string dir = tmp.path();
  test_support::SavedDirectory here{dir};
  // The tests below change these variables with plain setenv and unsetenv. PATHEXT is pinned to
  // .EXE, the extension the searches add to a bare name.
  test_support::SavedVariable path{"PATH", nullptr}, pathext{"PATHEXT", ".EXE"}, drives{"ZELK_DRIVES"};
};

}  // namespace

// With no arguments at all the launcher opens cmd.exe; nothing by that name exists in the
// fixture's directory, so the name stays as it is.
TEST_F(LaunchRequest, Defaults) {
  parse({});
  // The size of the structure in a 64-bit build, so this expectation depends on pointer width.
  EXPECT_EQ(opts.sei.cbSize, 112u);
  EXPECT_EQ(opts.sei.fMask, 0x500u);
  EXPECT_EQ(str(opts.sei.lpVerb), u"open");
  EXPECT_EQ(str(opts.sei.lpFile), u"cmd.exe");
  EXPECT_EQ(str(opts.sei.lpParameters), u"");
  EXPECT_EQ(opts.sei.lpDirectory, nullptr);
  EXPECT_EQ(opts.sei.nShow, SW_SHOWNORMAL);
  EXPECT_EQ(opts.sei.lpClass, nullptr);
  EXPECT_EQ(opts.title, nullptr);
  EXPECT_EQ(opts.creation_flags, (DWORD)CREATE_NEW_CONSOLE);
  EXPECT_EQ(opts.machine, 0);
  EXPECT_FALSE(opts.cp_inherit);
}

// One row per option or combination, each checked against the complete request, so an option that
// disturbs an unrelated field fails too. Arguments are read up to the program name; what follows
// it becomes parameters.
TEST_F(LaunchRequest, Options) {
  struct Case {
    const char *name;
    std::vector<std::u16string> args;
    // Options add bits to the default 0x10, the new console: /low (0x40) and /high (0x80) together
    // give 0xd0, and choosing between them is not the parser's work. /b takes the 0x10 away, and
    // /exec resets everything to 0, including a /low before it.
    DWORD creation_flags;
    // The default is 0x500. /w adds 0x40, giving 0x540, and /progIDOpen adds the class bit, giving
    // 0x501. /exec sets its own value, 0x8440, whatever stood before.
    ULONG mask;
    // Unlike the creation flags this is a single value, so the last of /min (2) and /max (3) wins.
    int show;
    USHORT machine;
    // Expected as typed, because the search finds nothing in the empty directory and then leaves
    // the name alone.
    const char16_t *file;
    const char16_t *parameters;
    // nullptr means that lpDirectory must stay null; u"" means a directory that was given but is
    // empty. The quotes are removed only as a pair around the whole value, so a lone quote stays.
    const char16_t *directory;
  } cases[] = {
      {"/separate", {u"/separate", u"prog"}, 0x810, 0x500, 1, 0, u"prog", u"", nullptr},
      {"/shared", {u"/SHARED", u"prog"}, 0x1010, 0x500, 1, 0, u"prog", u"", nullptr},
      {"/b", {u"/b", u"prog"}, 0, 0x500, 1, 0, u"prog", u"", nullptr},
      {"/low then /high keeps both", {u"/low", u"/high", u"prog"}, 0xd0, 0x500, 1, 0, u"prog", u"", nullptr},
      {"every priority", {u"/low", u"/normal", u"/high", u"/realtime", u"/abovenormal", u"/belownormal", u"p"},
       0xc1f0, 0x500, 1, 0, u"p", u"", nullptr},
      {"/min then /max", {u"/min", u"/max", u"p"}, 0x10, 0x500, 3, 0, u"p", u"", nullptr},
      {"/max then /min", {u"/max", u"/min", u"p"}, 0x10, 0x500, 2, 0, u"p", u"", nullptr},
      {"/w", {u"/w", u"p"}, 0x10, 0x540, 1, 0, u"p", u"", nullptr},
      {"/exec last", {u"/low", u"/exec"}, 0, 0x8440, 1, 0, u"cmd.exe", u"", nullptr},
      {"/exec takes the next argument as the program", {u"/exec", u"/min", u"a"}, 0, 0x8440, 1, 0, u"/min", u"a", nullptr},
      {"/machine ARM64", {u"/machine", u"ARM64", u"p"}, 0x10, 0x500, 1, 0xaa64, u"p", u"", nullptr},
      {"/machine x86", {u"/machine", u"x86", u"p"}, 0x10, 0x500, 1, 0x014c, u"p", u"", nullptr},
      {"/machine arm", {u"/machine", u"Arm", u"p"}, 0x10, 0x500, 1, 0x01c4, u"p", u"", nullptr},
      {"later /machine wins", {u"/machine", u"arm", u"/machine", u"amd64", u"p"}, 0x10, 0x500, 1, 0x8664, u"p", u"", nullptr},
      {"/node takes /min as its argument", {u"/node", u"/min", u"p"}, 0x10, 0x500, 1, 0, u"p", u"", nullptr},
      {"/affinity takes its argument", {u"/affinity", u"0x3", u"p"}, 0x10, 0x500, 1, 0, u"p", u"", nullptr},
      {"/i, /I and /install are ignored", {u"/i", u"/I", u"/install", u"p"}, 0x10, 0x500, 1, 0, u"p", u"", nullptr},
      {"/dir is /d with ir", {u"/dir", u"p"}, 0x10, 0x500, 1, 0, u"p", u"", u"ir"},
      {"/d takes /min", {u"/d", u"/min", u"p"}, 0x10, 0x500, 1, 0, u"p", u"", u"/min"},
      {"/data/prog is /d", {u"/data/prog", u"p"}, 0x10, 0x500, 1, 0, u"p", u"", u"ata/prog"},
      {"quoted directory", {u"/d", u"\"C:\\x y\"", u"p"}, 0x10, 0x500, 1, 0, u"p", u"", u"C:\\x y"},
      {"one quote stays", {u"/d\"", u"p"}, 0x10, 0x500, 1, 0, u"p", u"", u"\""},
      {"two quotes give the empty directory", {u"/d\"\"", u"p"}, 0x10, 0x500, 1, 0, u"p", u"", u""},
      {"inner quotes stay", {u"/d\"a\"b\"", u"p"}, 0x10, 0x500, 1, 0, u"p", u"", u"a\"b"},
      {"options after the program are parameters", {u"p", u"/min", u"/wait"}, 0x10, 0x500, 1, 0, u"p", u"/min /wait", nullptr},
      {"/unix with a relative name is searched", {u"/unix", u"docs/report.txt"}, 0x10, 0x500, 1, 0, u"docs/report.txt", u"", nullptr},
      {"/progIDOpen with a relative name", {u"/progIDOpen", u"txtfile", u"a.txt", u"b"}, 0x10, 0x501, 1, 0, u"a.txt", u"b", nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    parse(c.args);
    EXPECT_EQ(opts.creation_flags, c.creation_flags);
    EXPECT_EQ(opts.sei.fMask, c.mask);
    EXPECT_EQ(opts.sei.nShow, c.show);
    EXPECT_EQ(opts.machine, c.machine);
    EXPECT_EQ(str(opts.sei.lpFile), c.file);
    EXPECT_EQ(str(opts.sei.lpParameters), c.parameters);
    EXPECT_EQ(str(opts.sei.lpDirectory), c.directory ? c.directory : u"<null>");
  }
}

TEST_F(LaunchRequest, ExecInheritsHandles) {
  parse({u"/exec", u"p"});
  EXPECT_TRUE(opts.cp_inherit);
}

// The class must arrive exactly as typed, here with its .desktop ending, and the mask must carry
// the bit that tells ShellExecuteEx to read lpClass.
TEST_F(LaunchRequest, ProgIdOpenKeepsTheClass) {
  parse({u"/ProgIDOpen", u"recorder.desktop", u"doc.txt"});
  EXPECT_EQ(str(opts.sei.lpClass), u"recorder.desktop");
  EXPECT_TRUE(opts.sei.fMask & SEE_MASK_CLASSNAME);
}

// Only the first argument that begins with a quote is the title. A second one is taken as the
// program and keeps its quotes, while the title loses all of its own, inner ones included.
TEST_F(LaunchRequest, Title) {
  struct Case {
    const char *name;
    std::vector<std::u16string> args;
    const char16_t *title;
    const char16_t *file;
  } cases[] = {
      {"quotes removed wherever they stand", {u"\"My \"title\"", u"p"}, u"My title", u"p"},
      {"second quoted argument is the program", {u"\"t\"", u"\"prog\""}, u"t", u"\"prog\""},
      {"quotes only give the empty title", {u"\"\"", u"\"p\""}, u"", u"\"p\""},
      {"title between options", {u"/min", u"\"t\"", u"/max", u"p"}, u"t", u"p"},
      {"no title", {u"p"}, nullptr, u"p"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    parse(c.args);
    EXPECT_EQ(str(opts.title), c.title ? c.title : u"<null>");
    EXPECT_EQ(str(opts.sei.lpFile), c.file);
  }
}

TEST(BuildCommandLine, QuotesSoThatSplittingGivesTheArgumentsBack) {
  struct Case {
    std::vector<std::u16string> args;
    std::u16string expected;
  } cases[] = {
      {{u"a b"}, u"\"a b\""},
      {{u"c\"d"}, u"c\\\"d"},
      {{u"e\\"}, u"e\\"},
      {{u"f\\ g\\"}, u"\"f\\ g\\\\\""},
      {{u""}, u"\"\""},
      {{u"x\\\"y"}, u"x\\\\\\\"y"},
      {{u"a b", u"c\"d", u"e\\", u"f\\ g\\", u""}, u"\"a b\" c\\\"d e\\ \"f\\ g\\\\\" \"\""},
      {{}, u""},
      {{u"a\tb"}, u"\"a\tb\""},
      {{u"\\\\server\\share"}, u"\\\\server\\share"},
  };
  for (const auto &c : cases) {
    std::vector<WCHAR *> argv;
    // build_command_line takes pointers to writable characters, which the const case cannot give;
    // copy must outlive the call.
    std::vector<std::u16string> copy = c.args;
    for (auto &a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    WCHAR *line = build_command_line(argv.data());
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(std::u16string(line), c.expected);
    // The caller owns the line and releases it with free.
    free(line);
  }
}

namespace {

// Gives the expected DOS path in UTF-16, the form in which the request holds it: "/tmp/x" becomes
// "C:\tmp\x". It presumes a drive map in which C: is the root.
std::u16string dos16(const std::string &posix) {
  std::u16string out = u"C:";
  for (char16_t c : host::utf16_from_posix(posix)) out += c == u'/' ? u'\\' : c;
  return out;
}

// Makes an empty file with its parent directories; for the search it is enough that the name
// exists. If opening fails, nothing is reported here and the caller's expectation fails instead.
void touch(const std::string &path) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  FILE *f = fopen(path.c_str(), "w");
  if (f) fclose(f);
}

// A directory whose DOS form has exactly length characters, made of nested
// components under base.
std::string directory_of_dos_length(const std::string &base, size_t length) {
  // Lengths are counted in bytes, which equal DOS characters only while base is ASCII. A base
  // already too long skips the loop and fails the length check at the end.
  std::string path = base;
  // The DOS form is "C:" followed by the POSIX path with '\' for '/'.
  while (path.size() + 2 < length) {
    size_t room = length - 2 - path.size() - 1;  // one for the '/'
    // Parts stop at 200 characters because Linux limits one name to 255 bytes. For a base of 20
    // and a length of 300, room is 277, so the first part takes 200 and the path grows to 221; the
    // second takes the remaining 76, giving 298, and "C:" makes 300.
    size_t part = std::min<size_t>(room, 200);
    // With a room of 201, a part of 200 would leave one character, enough for a '/' but not for a
    // name after it. Taking 199 leaves two.
    if (room - part == 1) part -= 1;  // leave at least two for a last part
    path += "/" + std::string(part, 'd');
  }
  std::filesystem::create_directories(path);
  EXPECT_EQ(path.size() + 2, length);
  return path;
}

}  // namespace

// The result must be absolute with its extension added and ".." resolved, whether the name was
// bare or held a directory.
TEST_F(LaunchRequest, SearchResultIsAFullDosPath) {
  touch(dir + "/prog.EXE");
  touch(dir + "/tools/run.EXE");
  std::filesystem::create_directories(dir + "/sub");
  parse({u"prog"});
  EXPECT_EQ(str(opts.sei.lpFile), dos16(dir) + u"\\prog.EXE");
  parse({u"tools\\run"});
  EXPECT_EQ(str(opts.sei.lpFile), dos16(dir) + u"\\tools\\run.EXE");
  {
    // The scope brings the test back to its own directory before the cmd.exe check, which relies
    // on the current directory.
    test_support::SavedDirectory sub(dir + "/sub");
    parse({u"..\\tools\\run"});
    EXPECT_EQ(str(opts.sei.lpFile), dos16(dir) + u"\\tools\\run.EXE");
  }
  // "cmd.exe", the default program, is searched like any other name.
  touch(dir + "/cmd.exe");
  parse({});
  EXPECT_EQ(str(opts.sei.lpFile), dos16(dir) + u"\\cmd.exe");
}

TEST_F(LaunchRequest, SearchLimits) {
  // PATH up to 8189 characters is searched after the current directory.
  std::string p1 = dir + "/p1";
  touch(p1 + "/prog.EXE");
  std::u16string element = dos16(p1);
  for (size_t length : {size_t(8189), size_t(8190)}) {
    SCOPED_TRACE(length);
    // The element that holds the program comes first and only filler follows, so the two rounds
    // differ in nothing but the total length of PATH.
    std::u16string value = element;
    while (value.size() < length) value += value.size() + 1 == length ? u";" : u";C:\\nonexistent";
    // The loop may overshoot, and this cuts the filler to the exact length; the first element is
    // never reached by the cut.
    value.resize(length, u'x');
    ASSERT_EQ(value.size(), length);
    setenv("PATH", host::posix_from_utf16(value).c_str(), 1);
    parse({u"prog"});
    // At 8190 characters the program is still there in the first element, but the name must come
    // back as typed.
    EXPECT_EQ(str(opts.sei.lpFile), length == 8189 ? element + u"\\prog.EXE" : u"prog");
  }
  unsetenv("PATH");

  // A stem of 260 characters or more is not searched at all.
  parse({std::u16string(260, u'a')});
  EXPECT_EQ(str(opts.sei.lpFile), std::u16string(260, u'a'));
  parse({u"x\\" + std::u16string(300, u'a')});
  EXPECT_EQ(str(opts.sei.lpFile), u"x\\" + std::u16string(300, u'a'));
}

TEST_F(LaunchRequest, CandidatesAtTheLengthLimit) {
  // A candidate (directory, backslash, stem, extension) of 259 characters
  // fits the search's buffer with its terminator; one of 260 is not tried.
  for (size_t candidate : {size_t(259), size_t(260)}) {
    SCOPED_TRACE(candidate);
    // Each round has its own tree, named after its length, so the file of one cannot be found in
    // the other.
    std::string base = dir + "/" + std::to_string(candidate);
    // "\prog.EXE" follows the directory.
    std::string d = directory_of_dos_length(base, candidate - 9);
    touch(d + "/prog.EXE");
    setenv("PATH", host::posix_from_utf16(dos16(d)).c_str(), 1);
    parse({u"prog"});
    EXPECT_EQ(str(opts.sei.lpFile), candidate == 259 ? dos16(d) + u"\\prog.EXE" : u"prog");
  }
  // A PATH element that does not fit at all is passed over, and the next one
  // is still searched.
  std::string far = directory_of_dos_length(dir + "/far", 300);
  std::string near = dir + "/near";
  touch(near + "/prog.EXE");
  setenv("PATH", host::posix_from_utf16(dos16(far) + u";" + dos16(near)).c_str(), 1);
  parse({u"prog"});
  EXPECT_EQ(str(opts.sei.lpFile), dos16(near) + u"\\prog.EXE");
  unsetenv("PATH");
}

// An absolute Unix path becomes a DOS path, its folder becomes the working directory unless /d has
// already set one, and the mask drops 0x400, from 0x500 to 0x100. A relative name goes through the
// ordinary search instead, so its directory stays null and the mask stays 0x500.
TEST_F(LaunchRequest, UnixPathTranslation) {
  touch(dir + "/docs/report.txt");
  std::filesystem::create_directories(dir + "/folder");
  struct Case {
    const char *name;
    std::vector<std::u16string> args;
    std::u16string file, directory;
    ULONG mask;
  } cases[] = {
      {"a file", {u"/unix", host::utf16_from_posix(dir + "/docs/report.txt")}, dos16(dir) + u"\\docs\\report.txt",
       dos16(dir) + u"\\docs", 0x100},
      {"/d before /unix is kept", {u"/d", u"D:\\work", u"/unix", host::utf16_from_posix(dir + "/docs/report.txt")},
       dos16(dir) + u"\\docs\\report.txt", u"D:\\work", 0x100},
      {"a directory", {u"/unix", host::utf16_from_posix(dir + "/folder")}, dos16(dir) + u"\\folder", dos16(dir), 0x100},
      {"/progIDOpen with a Unix path", {u"/progIDOpen", u"txtfile", host::utf16_from_posix(dir + "/docs/report.txt")},
       dos16(dir) + u"\\docs\\report.txt", dos16(dir) + u"\\docs", 0x101},
      {"/unix with a relative name is searched, the flag stays", {u"/unix", u"docs/report.txt"},
       dos16(dir) + u"\\docs\\report.txt", u"<null>", 0x500},
  };
  // Only empty extensions are listed, so the relative row is found under its own name, report.txt,
  // with nothing added.
  setenv("PATHEXT", ";", 1);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    parse(c.args);
    EXPECT_EQ(str(opts.sei.lpFile), c.file);
    EXPECT_EQ(str(opts.sei.lpDirectory), c.directory);
    EXPECT_EQ(opts.sei.fMask, c.mask);
  }
}

TEST_F(LaunchRequest, UnixPathsAndTheDriveMap) {
  touch(dir + "/top.txt");
  touch(dir + "/inner/deep.txt");
  std::u16string unix_top = host::utf16_from_posix(dir + "/top.txt");
  struct Case {
    const char *name;
    std::string drives;
    std::vector<std::u16string> args;
    std::u16string file, directory;
  } cases[] = {
      {"a file in a drive's root has the drive alone as its folder", "C:=/;D:=" + dir, {u"/unix", unix_top},
       u"D:\\top.txt", u"D:"},
      {"the drive with the longest directory", "C:=/;D:=" + dir + ";E:=" + dir + "/inner",
       {u"/unix", host::utf16_from_posix(dir + "/inner/deep.txt")}, u"E:\\deep.txt", u"E:"},
      // Outside every drive the final path cannot be had, and the name is
      // used as the Unix namespace gave it.
      {"outside every drive", "Q:=/nonexistent-drive", {u"/unix", unix_top}, u"\\\\?\\unix" + unix_top, u"\\\\?"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    setenv("ZELK_DRIVES", c.drives.c_str(), 1);
    // The host keeps the map it has read, so a new value of the variable takes effect only after
    // this reset, which must follow the setenv and precede the parse.
    host::reset_drive_map();
    parse(c.args);
    EXPECT_EQ(str(opts.sei.lpFile), c.file);
    EXPECT_EQ(str(opts.sei.lpDirectory), c.directory);
  }
  unsetenv("ZELK_DRIVES");
  // Again after the variable has changed, so that later tests in this process do not see the last
  // row's drives.
  host::reset_drive_map();
}
