// Unix paths after /unix: the file runs in its own folder.
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "harness.h"

using namespace opla_test;

// These tests run the launcher with /unix or /progIDOpen and check its exit status, its output,
// and what the probe wrote to the PROBE_REPORT file. Where a report is read, /wait comes first, so
// the probe has ended before the file is opened. Where the folder should change, the launcher
// starts in "/", so an unchanged folder shows in the report's cwd.
TEST(UnixPath, ProgramStartsInItsOwnFolder) {
  TempDir dir;
  std::filesystem::create_directories(dir / "bin");
  copy_probe(dir / "bin/tool");
  Env env = base_env();
  env["PROBE_REPORT"] = dir / "report";
  Result r = run_opla({"/wait", "/unix", dir / "bin/tool", "a b"}, env, "/");
  ASSERT_EQ(r.status, 0) << r.out;
  Report rep = read_report(dir / "report");
  EXPECT_EQ(rep.argv0, dir / "bin/tool");
  EXPECT_EQ(rep.cwd, dir / "bin");
  EXPECT_EQ(rep.args, std::vector<std::string>{"a b"});
}

TEST(UnixPath, DirectoryGivenBeforeIsKept) {
  TempDir dir, work;
  copy_probe(dir / "tool");
  Env env = base_env();
  env["PROBE_REPORT"] = dir / "report";
  // Three folders are in play: "/", work and dir. The report thus tells whether /d, the caller or
  // the program's own folder decided.
  Result r = run_opla({"/wait", "/d", dos(work.path()), "/unix", dir / "tool"}, env, "/");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(read_report(dir / "report").cwd, work.path());
}

TEST(UnixPath, LinksResolveToTheRealFileAndItsFolder) {
  TempDir dir;
  // The real file's path is longer than the link's, so the final path does
  // not fit where the link's name stood.
  std::string real_dir = dir / "a-much-longer-directory-name/with/several/levels";
  std::filesystem::create_directories(real_dir);
  copy_probe(real_dir + "/the-real-program");
  // An unresolved link would show as dir/l in argv0 and as dir in cwd.
  ASSERT_EQ(symlink((real_dir + "/the-real-program").c_str(), (dir / "l").c_str()), 0);
  Env env = base_env();
  env["PROBE_REPORT"] = dir / "report";
  Result r = run_opla({"/wait", "/unix", dir / "l"}, env, "/");
  ASSERT_EQ(r.status, 0) << r.out;
  Report rep = read_report(dir / "report");
  EXPECT_EQ(rep.argv0, real_dir + "/the-real-program");
  EXPECT_EQ(rep.cwd, real_dir);
}

TEST(UnixPath, MissingPathPrintsTheMessageAlone) {
  TempDir dir;
  Result r = run_opla({"/unix", dir / "missing"}, base_env());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kUnixPathFailed);
  // The document of /progIDOpen fails with the same message as the program of /unix.
  r = run_opla({"/progIDOpen", "recorder", dir / "missing"}, base_env());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kUnixPathFailed);
}

TEST(UnixPath, NameWithoutLeadingSlashIsSearched) {
  TempDir dir;
  std::filesystem::create_directories(dir / "sub");
  copy_probe(dir / "sub/tool.exe");
  Env env = base_env();
  // Only sub/tool.exe exists, so "sub/tool" is found by adding this extension.
  env["PATHEXT"] = ".exe";
  env["PROBE_REPORT"] = dir / "report";
  Result r = run_opla({"/wait", "/unix", "sub/tool"}, env, dir.path());
  ASSERT_EQ(r.status, 0) << r.out;
  Report rep = read_report(dir / "report");
  EXPECT_EQ(rep.argv0, dir / "sub/tool.exe");
  // Searched, not translated: the folder stays the caller's.
  EXPECT_EQ(rep.cwd, dir.path());
}
