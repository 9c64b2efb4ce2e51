// The shell path with its PATHEXT retry.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "harness.h"

using namespace opla_test;

TEST(ShellPath, RetryWithPathextFindsTheProgram) {
  struct Case {
    const char *name;
    std::vector<std::string> programs;  // copies of the probe in the directory
    std::string pathext;
    std::vector<std::string> args;      // after /wait /d DIR
    std::string expected;               // the program that runs
    std::vector<std::string> expected_args;
  } cases[] = {
      {"the extension is appended", {"tool.SH"}, ".SH", {"tool", "x y"}, "tool.SH", {"x y"}},
      {"every element in order, empty ones skipped", {"tool.b", "tool.c"}, ";.a;;.b;.c;", {"tool"}, "tool.b", {}},
      {"appended behind an existing extension", {"tool.txt.SH"}, ".SH", {"tool.txt"}, "tool.txt.SH", {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir, elsewhere;
    for (const auto &p : c.programs) copy_probe(dir / p);
    Env env = base_env();
    env["PATHEXT"] = c.pathext;
    env["PROBE_REPORT"] = dir / "report";
    env["PROBE_DO"] = "exit:3";
    std::vector<std::string> args{"/wait", "/d", dos(dir.path())};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Result r = run_opla(args, env, elsewhere.path());
    EXPECT_EQ(r.status, 3) << r.out;
    Report rep = read_report(dir / "report");
    EXPECT_EQ(rep.argv0, dir / c.expected);
    EXPECT_EQ(rep.args, c.expected_args);
    EXPECT_EQ(rep.cwd, dir.path());
  }
}

TEST(ShellPath, FailureReportsTheFirstAttempt) {
  struct Case {
    const char *name;
    std::string pathext;
    std::string name_typed;
  } cases[] = {
      // The retry finds something that the shell cannot open either, with
      // another error; the report still names the first attempt's.
      {"the retry fails too", ".SH", "missing"},
      {"an empty PATHEXT makes no retry", "", "nothing"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir, elsewhere;
    mkdir((dir / "missing.SH").c_str(), 0755);
    copy_probe(dir / "tool");
    Env env = base_env();
    env["PATHEXT"] = c.pathext;
    Result r = run_opla({"/d", dos(dir.path()), c.name_typed}, env, elsewhere.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, std::string(kLaunchFailed) + ": " + system_text(2, c.name_typed) + "\n");
  }
}
