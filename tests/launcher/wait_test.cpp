// The wait step: the job ends the program with the launcher; Ctrl+C does not
// end a waiting launcher.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "harness.h"

using namespace opla_test;

TEST(Wait, EndingTheLauncherEndsTheProgram) {
  Subreaper reaper;
  for (int sig : {SIGKILL, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    TempDir dir;
    Env env = base_env();
    env["PROBE_PIDFILE"] = dir / "pid";
    env["PROBE_SLEEP_MS"] = "30000";
    pid_t opla = start_opla({"/wait", dos(probe_path())}, env);
    ASSERT_TRUE(wait_for_file(dir / "pid", 10000));
    pid_t child = std::stoi(read_file(dir / "pid"));
    // The program is in the job once the launcher has begun to wait.
    ASSERT_TRUE(wait_until([&] { return ignores(opla, SIGINT); }, 10000));
    kill(opla, sig);
    EXPECT_EQ(wait_for(opla, 10000), 128 + sig);
    EXPECT_EQ(wait_for(child, 10000), 128 + SIGKILL);
  }
}

TEST(Wait, CtrlCDoesNotEndAWaitingLauncher) {
  TempDir dir;
  Env env = base_env();
  env["PROBE_PIDFILE"] = dir / "pid";
  env["PROBE_SLEEP_MS"] = "1500";
  env["PROBE_DO"] = "exit:5";
  pid_t opla = start_opla({"/wait", dos(probe_path())}, env);
  ASSERT_TRUE(wait_for_file(dir / "pid", 10000));
  ASSERT_TRUE(wait_until([&] { return ignores(opla, SIGINT); }, 10000));
  kill(opla, SIGINT);
  EXPECT_EQ(wait_for(opla, 20000), 5);
}

TEST(Wait, ProgramGetsTheSignalsTheLauncherWasGiven) {
  TempDir dir;
  Env env = base_env();
  env["PROBE_REPORT"] = dir / "report";
  // The test's own dispositions and mask are what the launcher inherits,
  // and what passes on; the launcher's own Ctrl+C setting does not.
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  sigprocmask(SIG_BLOCK, &block, &old);
  auto old_quit = signal(SIGQUIT, SIG_IGN);
  Result r = run_opla({"/wait", dos(probe_path())}, env);
  signal(SIGQUIT, old_quit);
  sigprocmask(SIG_SETMASK, &old, nullptr);
  ASSERT_EQ(r.status, 0);
  Report rep = read_report(dir / "report");
  EXPECT_EQ(rep.blocked, std::vector<int>{SIGUSR1});
  EXPECT_EQ(rep.ignored, std::vector<int>{SIGQUIT});
}
