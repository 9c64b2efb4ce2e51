// The job of a launcher that waits: a program never outlives a launcher that
// is killed, whenever the kill comes; a normal end leaves no process of the
// launcher's behind, zombies included; and where the job's watchdog cannot
// be made, the program does not run unguarded.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "support.h"

using namespace reliability;
using opla_test::dos;
using opla_test::read_file;

namespace {

// What a series of launchers killed at random came to.
struct Tally {
  int runs = 0;
  int program_ran = 0;   // the program had started when the launcher was killed
  int left_running = 0;  // programs still running after the launcher's end
  int other_left = 0;    // any other process still there
};

bool runs_probe(pid_t pid) {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  return !ec && exe == std::filesystem::path(probe_path());
}

// One worker: a subreaper of its own, so that whatever the launchers leave
// comes back to it and is counted; runs launchers killed 0 to range_us
// after they started, with SIGKILL, SIGTERM and SIGHUP in turn.
Tally kill_at_random(const std::vector<std::string> &args, const Env &env, int first, int runs,
                     int range_us, const std::string &dir) {
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  NullFd null;
  std::mt19937 random(static_cast<unsigned>(first) * 7919u + 17u);
  std::uniform_int_distribution<int> delay_us(0, range_us);
  const int signals[] = {SIGKILL, SIGTERM, SIGHUP};
  Tally t;
  for (int i = first; i < first + runs; ++i) {
    std::string pidfile = dir + "/pid" + std::to_string(i);
    Spawn s;
    s.args = args;
    s.env = env;
    s.env["PROBE_PIDFILE"] = pidfile;
    s.env["PROBE_SLEEP_MS"] = "60000";
    s.std_fds[0] = s.std_fds[1] = s.std_fds[2] = null.fd;
    pid_t opla = start(s);
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    kill(opla, signals[i % 3]);
    wait_for(opla, 20000);
    ++t.runs;
    // Whatever the job ends, it ends at once. A program is left running
    // when it is all that remains (the watchdog, when there was one, has
    // done its work and gone) for a tenth of a second, time enough for its
    // SIGKILL to take effect.
    using clock = std::chrono::steady_clock;
    auto deadline = clock::now() + std::chrono::seconds(10);
    auto only_programs_since = clock::time_point::max();
    std::vector<pid_t> left;
    for (;;) {
      reap_children(0);
      left = live_children();
      bool only_programs = !left.empty() && std::all_of(left.begin(), left.end(), runs_probe);
      auto now = clock::now();
      if (left.empty() || now > deadline) break;
      if (!only_programs) only_programs_since = clock::time_point::max();
      else if (only_programs_since == clock::time_point::max()) only_programs_since = now;
      else if (now - only_programs_since > std::chrono::milliseconds(100)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (pid_t p : left) {
      if (runs_probe(p)) ++t.left_running;
      else ++t.other_left;
      kill(p, SIGKILL);
    }
    reap_children(10000);
    if (access(pidfile.c_str(), F_OK) == 0) ++t.program_ran;
  }
  return t;
}

// The kills come 0 to 5 ms after the start; a sanitizer's build of the
// launcher takes ten times as long to start its program, and its kills are
// spread as much, so that they fall before and after that there too.
#ifdef RELIABILITY_SANITIZED
constexpr int kill_range_us = 50000;
#else
constexpr int kill_range_us = 5000;
#endif

// Runs the launchers in a few workers side by side; their tallies summed.
Tally kill_in_workers(const std::vector<std::string> &args, const Env &env, int runs) {
  TempDir dir;
  const int range_us = kill_range_us;
  const int workers = 4;
  std::vector<std::pair<pid_t, int>> running;
  for (int w = 0; w < workers; ++w) {
    int p[2];
    EXPECT_EQ(pipe2(p, O_CLOEXEC), 0);
    pid_t pid = fork();
    if (pid == 0) {
      close(p[0]);
      int first = w * runs / workers, count = (w + 1) * runs / workers - first;
      Tally t = kill_at_random(args, env, first, count, range_us, dir.path());
      ssize_t n = write(p[1], &t, sizeof t);
      _exit(n == sizeof t ? 0 : 1);
    }
    close(p[1]);
    running.push_back({pid, p[0]});
  }
  Tally sum;
  for (auto [pid, fd] : running) {
    Tally t;
    ssize_t n;
    while ((n = read(fd, &t, sizeof t)) < 0 && errno == EINTR) {
    }
    close(fd);
    EXPECT_EQ(n, static_cast<ssize_t>(sizeof t)) << "a worker did not report";
    EXPECT_EQ(wait_for(pid, 300000), 0);
    if (n != sizeof t) continue;
    sum.runs += t.runs;
    sum.program_ran += t.program_ran;
    sum.left_running += t.left_running;
    sum.other_left += t.other_left;
  }
  return sum;
}

void print(const char *what, const Tally &t) {
  std::cout << "[ figures  ] " << what << ": " << t.runs << " launchers killed 0 to " << kill_range_us / 1000
            << " ms after start, "
            << t.program_ran << " of them after the program had started; " << t.left_running
            << " programs left running, " << t.other_left << " other processes left\n";
}

}  // namespace

TEST(Jobs, AProgramNeverOutlivesALauncherKilledAtRandom) {
  Tally t = kill_in_workers({"/wait", dos(probe_path())}, base_env(), 1000);
  print("programs", t);
  EXPECT_EQ(t.runs, 1000);
  EXPECT_EQ(t.left_running, 0);
  EXPECT_EQ(t.other_left, 0);
}

// The shell's open verb has no suspended start: between the application's
// exec and the job's assignment there is a short time in which a launcher
// that is killed leaves it running. The figure goes to docs/reliability.md.
TEST(Jobs, ADocumentsApplicationKilledAtRandom) {
  Desktop desk;
  Tally t = kill_in_workers({"/wait", dos(desk.document)}, desk.env, 1000);
  print("documents", t);
  EXPECT_EQ(t.runs, 1000);
  EXPECT_EQ(t.other_left, 0);
}

TEST(Jobs, ANormalEndLeavesNoProcessBehind) {
  Subreaper reaper;
  Desktop desk;
  NullFd null;
  struct Case {
    const char *name;
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {"/wait", {"/wait", dos(probe_path())}, 7},
      {"/exec", {"/exec", dos(probe_path())}, 7},
      {"a document, /wait", {"/wait", dos(desk.document)}, 7},
      {"a document that is missing", {"/wait", dos(desk.root / "docs/missing")}, 1},
      // In its job, then refused by exec when it is resumed.
      {"a program that cannot run", {"/wait", dos(desk.root / "docs/script")}, 1},
  };
  opla_test::write_file(desk.root / "docs/script", "#!" + desk.root / "nowhere" + "\n", 0755);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    for (int i = 0; i < 20; ++i) {
      Spawn s;
      s.args = c.args;
      s.env = desk.env;
      s.env["PROBE_DO"] = "exit:7";
      s.std_fds[0] = s.std_fds[2] = null.fd;
      Result r = run(s);
      ASSERT_EQ(r.status, c.status) << r.out;
      // Right when the launcher has been reaped: no child of it, not even a
      // zombie, came back to this subreaper.
      siginfo_t info = {};
      int w = waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT);
      EXPECT_TRUE((w == -1 && errno == ECHILD) || (w == 0 && info.si_pid == 0))
          << "process " << info.si_pid << " left behind";
      ASSERT_EQ(reap_children(10000), 0);
    }
  }
}

// With a limit on processes that leaves room for the program but not for
// the job's watchdog, the assignment fails: the program never runs (a
// document's application is ended), the launch fails with the reason, and
// nothing is left. The launcher runs as a user of its own, for whom the
// limit holds (it does not for root).
TEST(Jobs, AtTheProcessLimitTheProgramNeverRunsUnguarded) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to run the launcher as a user under RLIMIT_NPROC";
  Subreaper reaper;
  Desktop desk;
  TempDir dir;
  const uid_t uid = 50000 + static_cast<uid_t>(getpid() % 10000);
  // That user may not reach the build tree (a checkout in a private
  // directory): the launcher and the probe run from copies of its own.
  const std::string opla = dir / "opla", probe = dir / "probe";
  std::filesystem::copy_file(opla_path(), opla);
  ASSERT_EQ(chmod(opla.c_str(), 0755), 0);
  test_support::copy_probe(probe);
  opla_test::write_file(desk.root / "data/applications/rec.desktop",
                        "[Desktop Entry]\nType=Application\nName=rec\nExec=" + probe + " --text %f\n");
  for (const std::string &d : {desk.root.path(), dir.path()}) {
    for (auto &e : std::filesystem::recursive_directory_iterator(d)) ASSERT_EQ(chown(e.path().c_str(), uid, uid), 0);
    ASSERT_EQ(chown(d.c_str(), uid, uid), 0);
  }
  const std::string no_memory =
      std::string(opla_test::kLaunchFailed) + ": " + opla_test::system_text(8, "") + "\n";
  struct Case {
    const char *name;
    std::vector<std::string> args;
    bool starts_first;  // the shell starts the application before the job exists
  } cases[] = {
      {"a program", {"/wait", dos(probe)}, false},
      {"a document", {"/wait", dos(desk.document)}, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::string pidfile = dir / (std::string("pid-") + (c.starts_first ? "doc" : "prog"));
    Spawn s;
    s.program = opla;
    s.args = c.args;
    s.env = desk.env;
    s.env["PROBE_PIDFILE"] = pidfile;
    s.env["PROBE_SLEEP_MS"] = "60000";
    s.before_exec = [uid] {
      // The launcher and the program fit; a third process does not.
      rlimit two = {2, 2};
      if (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0 ||
          setrlimit(RLIMIT_NPROC, &two) != 0)
        _exit(126);
    };
    Result r = run(s);
    ASSERT_NE(r.status, 126) << "could not become the user " << uid;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, no_memory);
    if (!c.starts_first) {
      EXPECT_NE(access(pidfile.c_str(), F_OK), 0) << "the program ran";
    }
    EXPECT_TRUE(live_children().empty());
    EXPECT_EQ(reap_children(10000), 0);
  }
}
