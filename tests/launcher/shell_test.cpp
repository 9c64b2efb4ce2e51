// The shell path with its PATHEXT retry.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "harness.h"

using namespace opla_test;

TEST(ShellPath, RetryWithPathextFindsTheProgram) {
  TempDir dir;
  copy_probe(dir / "tool.SH");
  Env env = base_env();
  env["PATHEXT"] = ".SH";
  env["PROBE_REPORT"] = dir / "report";
  env["PROBE_DO"] = "exit:3";
  TempDir elsewhere;
  Result r = run_opla({"/wait", "/d", dos(dir.path()), "tool", "x y"}, env, elsewhere.path());
  EXPECT_EQ(r.status, 3) << r.out;
  Report rep = read_report(dir / "report");
  EXPECT_EQ(rep.argv0, dir / "tool.SH");
  EXPECT_EQ(rep.args, std::vector<std::string>{"x y"});
  EXPECT_EQ(rep.cwd, dir.path());
}

TEST(ShellPath, RetryTriesEveryElementInOrderAndSkipsEmptyOnes) {
  TempDir dir;
  copy_probe(dir / "tool.b");
  copy_probe(dir / "tool.c");
  Env env = base_env();
  env["PATHEXT"] = ";.a;;.b;.c;";
  env["PROBE_REPORT"] = dir / "report";
  TempDir elsewhere;
  Result r = run_opla({"/wait", "/d", dos(dir.path()), "tool"}, env, elsewhere.path());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(read_report(dir / "report").argv0, dir / "tool.b");
}

TEST(ShellPath, ExtensionIsAppendedBehindAnExistingOne) {
  TempDir dir;
  copy_probe(dir / "tool.txt.SH");
  Env env = base_env();
  env["PATHEXT"] = ".SH";
  env["PROBE_REPORT"] = dir / "report";
  TempDir elsewhere;
  Result r = run_opla({"/wait", "/d", dos(dir.path()), "tool.txt"}, env, elsewhere.path());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(read_report(dir / "report").argv0, dir / "tool.txt.SH");
}

TEST(ShellPath, FailureReportsTheFirstAttempt) {
  TempDir dir;
  // The retry finds something that the shell cannot open either, with
  // another error; the report still names the first attempt's.
  mkdir((dir / "missing.SH").c_str(), 0755);
  Env env = base_env();
  env["PATHEXT"] = ".SH";
  TempDir elsewhere;
  Result r = run_opla({"/d", dos(dir.path()), "missing"}, env, elsewhere.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, std::string(kLaunchFailed) + ": " + system_text(2, "missing") + "\n");
}

TEST(ShellPath, EmptyPathextMakesNoRetry) {
  TempDir dir;
  copy_probe(dir / "tool");
  Env env = base_env();
  env["PATHEXT"] = "";
  TempDir elsewhere;
  Result r = run_opla({"/d", dos(dir.path()), "nothing"}, env, elsewhere.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, std::string(kLaunchFailed) + ": " + system_text(2, "nothing") + "\n");
}
