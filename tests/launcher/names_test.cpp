// Program names as Linux has them: double quotes and blanks in directory
// names, and the empty name.
#include <stdlib.h>

#include <filesystem>

#include <gtest/gtest.h>
#include <windows.h>

#include "../../host/internal/text.h"
#include "harness.h"

using namespace opla_test;

namespace {

// The DOS path of a file as the host itself writes it (the runs get no
// ZELK_DRIVES, so neither does the map this process reads).
std::string host_dos_path(const std::string &posix) {
  unsetenv("ZELK_DRIVES");
  std::u16string name = u"\\\\?\\unix" + host::utf16_from_posix(posix);
  HANDLE h = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {};
  WCHAR buf[4096];
  DWORD n = GetFinalPathNameByHandleW(h, buf, 4096, 0);
  CloseHandle(h);
  if (n < 4 || n >= 4096) return {};
  return host::posix_from_utf16(std::u16string_view(buf + 4, n - 4));  // without \\?\ .
}

}  // namespace

TEST(Names, QuotesInDirectoryNamesNeverReachTheArguments) {
  const std::vector<std::string> args = {"hello", "two words", "q\"uote", "", "--evil"};
  for (const char *name : {"w\" --evil x", "q\"d", "a \"b\" c"}) {
    TempDir root;
    std::string dir = root / name;
    std::filesystem::create_directories(dir);
    copy_probe(dir + "/tool");
    std::string dos_dir = host_dos_path(dir);
    ASSERT_FALSE(dos_dir.empty()) << name;
    // The quote takes its DOS form: a DOS path never holds one. Typed as
    // its UTF-8 bytes, that form names another file (its own bytes), so the
    // runs below type the DOS path with the quote as it stands, which names
    // this directory.
    EXPECT_EQ(dos_dir.find('"'), std::string::npos) << dos_dir;
    dos_dir = dos(dir);
    struct Case {
      const char *name;
      std::vector<std::string> run;  // opla's arguments before the program's
      std::string cwd;               // where opla runs
      std::string expected_cwd;      // where the program runs
    } cases[] = {
        {"./tool in its directory", {"./tool"}, dir, dir},
        {"by /unix", {"/unix", dir + "/tool"}, root.path(), dir},
        {"by its DOS path", {dos_dir + "\\tool"}, root.path(), root.path()},
        {"with /d", {"/d", dos_dir, dos_dir + "\\tool"}, root.path(), dir},
        {"with /d holding the directory in quotes", {"/d", "\"" + dos_dir + "\"", "./tool"}, dir, dir},
    };
    for (const auto &c : cases) {
      SCOPED_TRACE(std::string(name) + ": " + c.name);
      Env env = base_env();
      env["PROBE_REPORT"] = root / "report";
      std::vector<std::string> opla_args{"/wait"};
      opla_args.insert(opla_args.end(), c.run.begin(), c.run.end());
      opla_args.insert(opla_args.end(), args.begin(), args.end());
      Result r = run_opla(opla_args, env, c.cwd);
      ASSERT_EQ(r.status, 0) << r.out;
      Report rep = read_report(root / "report");
      EXPECT_EQ(rep.argv0, dir + "/tool");
      EXPECT_EQ(rep.args, args);
      EXPECT_EQ(rep.cwd, c.expected_cwd);
      std::filesystem::remove(root / "report");
    }
  }
}

// An empty name (an unset variable in a script) names no file: not the
// current directory, not the directory of /d, not even where directories
// have an application to open them with.
TEST(Names, EmptyProgramNameIsReportedAsMissing) {
  struct Case {
    const char *name;
    std::vector<std::string> args;  // "{docs}": the DOS path of a directory
    const char *pathext;            // nullptr: not in the environment
  } cases[] = {
      {"alone", {""}, nullptr},
      {"with /wait", {"/wait", ""}, nullptr},
      {"by /unix", {"/wait", "/unix", ""}, nullptr},
      {"with /d", {"/d", "{docs}", ""}, nullptr},
      {"with /d and /wait", {"/wait", "/d", "{docs}", ""}, nullptr},
      {"with arguments", {"/wait", "", "x"}, nullptr},
      {"PATHEXT ending in ';'", {"/wait", ""}, ".exe;"},
      {"PATHEXT empty", {"/wait", ""}, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Desktop d;
    if (c.pathext) d.env["PATHEXT"] = c.pathext;
    std::vector<std::string> args = c.args;
    for (auto &a : args)
      if (a == "{docs}") a = dos(d.root / "docs");
    Result r = d.open(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, std::string(kLaunchFailed) + ": " + system_text(ERROR_FILE_NOT_FOUND, "") + "\n");
    EXPECT_FALSE(std::filesystem::exists(d.root / "report")) << "started: " << read_file(d.root / "report");
  }
}
