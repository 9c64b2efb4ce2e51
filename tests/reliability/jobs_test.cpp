// The job of a launcher that waits: a program never outlives a launcher that
// is killed, whenever the kill comes and however it is sent (to the launcher
// alone, or to every process named like it); a set-user-ID program and one
// with a file capability neither; a normal end leaves no process of the
// launcher's behind, zombies included; and where a watchdog cannot be made,
// the program runs, its exit code comes back and the job says why.
#include <fcntl.h>
#include <stdio.h>
#include <grp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <sstream>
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

// How the launchers are ended.
enum class Ending {
  signals,          // SIGKILL, SIGTERM and SIGHUP in turn, to the launcher alone
  by_name,          // SIGKILL to every process named like the launcher at once, as killall -9 does
  by_name_in_wait,  // the same, once the launcher waits for its program
};

// The launcher's name as killall and pkill see it.
std::string launcher_name() { return std::filesystem::path(opla_path()).filename().string().substr(0, 15); }

// Ends a launcher started a moment ago; run is its number in the series.
void end_launcher(pid_t opla, Ending ending, int run) {
  static const int signals[] = {SIGKILL, SIGTERM, SIGHUP};
  if (ending == Ending::signals) {
    kill(opla, signals[run % 3]);
    return;
  }
  // Only those below this worker: other runs on this machine keep theirs.
  for (pid_t p : descendants_named(launcher_name())) kill(p, SIGKILL);
}

// Who the launchers of a series are and what their program is: the build's
// launcher, run as the test, and the probe, unless a test says otherwise.
struct Subject {
  std::string launcher;                    // empty: the build's
  std::function<void()> before_exec;       // runs in the launcher's process before its exec
  std::vector<std::string> programs = {};  // the images that count as the program (empty: the probe)
};

bool runs_program(pid_t pid, const Subject &who) {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  if (ec) return false;
  if (who.programs.empty()) return exe == std::filesystem::path(probe_path());
  for (const std::string &p : who.programs)
    if (exe == std::filesystem::path(p)) return true;
  return false;
}

// One worker: a subreaper of its own, so that whatever the launchers leave
// comes back to it and is counted; runs launchers ended 0 to range_us after
// they started (or after their wait began), as ending says.
Tally kill_at_random(const std::vector<std::string> &args, const Env &env, int first, int runs,
                     int range_us, const std::string &dir, Ending ending, const Subject &who) {
  auto runs_probe = [&](pid_t pid) { return runs_program(pid, who); };
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  NullFd null;
  std::mt19937 random(static_cast<unsigned>(first) * 7919u + 17u);
  std::uniform_int_distribution<int> delay_us(0, range_us);
  Tally t;
  for (int i = first; i < first + runs; ++i) {
    std::string pidfile = dir + "/pid" + std::to_string(i);
    Spawn s;
    s.args = args;
    s.env = env;
    s.program = who.launcher;
    s.before_exec = who.before_exec;
    s.env["PROBE_PIDFILE"] = pidfile;
    s.env["PROBE_SLEEP_MS"] = "60000";
    s.std_fds[0] = s.std_fds[1] = s.std_fds[2] = null.fd;
    pid_t opla = start(s);
    if (ending == Ending::by_name_in_wait) wait_until([&] { return in_wait(opla); }, 10000);
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    end_launcher(opla, ending, i);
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
Tally kill_in_workers(const std::vector<std::string> &args, const Env &env, int runs,
                      Ending ending = Ending::signals, const Subject &who = {}) {
  TempDir dir;
  // Where a program of any user may write its pid.
  EXPECT_EQ(chmod(dir.path().c_str(), 01777), 0);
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
      Tally t = kill_at_random(args, env, first, count, range_us, dir.path(), ending, who);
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

void print(const char *what, const Tally &t, const char *how = "after start") {
  std::cout << "[ figures  ] " << what << ": " << t.runs << " launchers killed 0 to " << kill_range_us / 1000
            << " ms " << how << ", "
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

// The shell guards an application that its caller waits for from its
// start, before the job exists.
TEST(Jobs, ADocumentsApplicationNeverOutlivesALauncherKilledAtRandom) {
  DesktopTree desk;
  Tally t = kill_in_workers({"/wait", dos(desk.document)}, desk.env, 1000);
  print("documents", t);
  EXPECT_EQ(t.runs, 1000);
  EXPECT_EQ(t.left_running, 0);
  EXPECT_EQ(t.other_left, 0);
}

// killall -9 opla: nothing that guards the program carries the launcher's
// name, so nothing that guards it dies with it.
TEST(Jobs, KillingEveryProcessNamedLikeTheLauncherLeavesNothing) {
  DesktopTree desk;
  struct Row {
    const char *name;
    std::vector<std::string> args;
    Ending ending;
    const char *how;
  } rows[] = {
      {"programs", {"/wait", dos(probe_path())}, Ending::by_name, "after start, by name"},
      {"programs", {"/wait", dos(probe_path())}, Ending::by_name_in_wait, "after the wait began, by name"},
      {"documents", {"/wait", dos(desk.document)}, Ending::by_name, "after start, by name"},
      {"documents", {"/wait", dos(desk.document)}, Ending::by_name_in_wait, "after the wait began, by name"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(std::string(row.name) + ", " + row.how);
    Tally t = kill_in_workers(row.args, desk.env, 200, row.ending);
    print(row.name, t, row.how);
    EXPECT_EQ(t.runs, 200);
    EXPECT_EQ(t.left_running, 0);
    EXPECT_EQ(t.other_left, 0);
  }
}

TEST(Jobs, ANormalEndLeavesNoProcessBehind) {
  Subreaper reaper;
  DesktopTree desk;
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

// A user of the test's own, for whom a process limit holds (it does not for
// root), with copies of the launcher and the probe that it may reach (the
// build tree may be in a checkout that only its owner can enter), in a
// directory that it owns.
struct OwnUser {
  OwnUser() : uid(50000 + static_cast<uid_t>(getpid() % 10000)), opla(dir / "opla"), probe(dir / "probe") {
    std::filesystem::copy_file(opla_path(), opla);
    EXPECT_EQ(chmod(opla.c_str(), 0755), 0);
    test_support::copy_probe(probe);
    EXPECT_EQ(chown(dir.path().c_str(), uid, uid), 0);
  }
  // A copy of the probe, set-user-ID to another user, so that exec changes
  // the effective user (and with it clears a parent-death signal).
  std::string setuid_probe() {
    std::string path = dir / "suid-probe";
    test_support::copy_probe(path);
    EXPECT_EQ(chown(path.c_str(), owner(), owner()), 0);
    EXPECT_EQ(chmod(path.c_str(), 04755), 0);  // after chown, which clears the bit
    return path;
  }
  // The set-user-ID copy's owner: out of the range of the users of other
  // runs' tests, so that no limit of theirs counts it.
  uid_t owner() const { return uid + 10000; }
  // Runs as this user, with at most max_processes of its own when not 0.
  std::function<void()> become(rlim_t max_processes = 0) const {
    uid_t u = uid;
    return [u, max_processes] {
      rlimit limit = {max_processes, max_processes};
      if (setgroups(0, nullptr) != 0 || setgid(u) != 0 || setuid(u) != 0 ||
          (max_processes && setrlimit(RLIMIT_NPROC, &limit) != 0))
        _exit(126);
    };
  }
  uid_t uid;
  TempDir dir;
  std::string opla, probe;
};

// A field of /proc/PID/status ("Uid", "CapPrm"), or "".
std::string status_field(pid_t pid, const std::string &name) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(f, line);)
    if (line.rfind(name + ":", 0) == 0) return line.substr(name.size() + 1);
  return "";
}

// The ids of a process's Uid line: real, effective, saved, file system.
std::vector<std::string> uids_of(pid_t pid) {
  std::istringstream ids(status_field(pid, "Uid"));
  std::vector<std::string> out;
  for (std::string id; ids >> id;) out.push_back(id);
  return out;
}

// A copy of the program that takes itself out of what guards it, where a
// user may reach it, with the mode and owner given.
std::string selfish_copy(const std::string &to, uid_t owner, mode_t mode) {
  std::filesystem::copy_file(SELFISH_PATH, to);
  EXPECT_EQ(chown(to.c_str(), owner, owner), 0);
  EXPECT_EQ(chmod(to.c_str(), mode), 0);  // after chown, which clears a set-user-ID bit
  return to;
}

// The probe with CAP_NET_BIND_SERVICE permitted and effective, or "" where
// the file system keeps no capabilities.
std::string capability_probe(const OwnUser &user) {
  const std::string program = user.dir / "cap-probe";
  test_support::copy_probe(program);
  EXPECT_EQ(chown(program.c_str(), user.uid, user.uid), 0);
  // Version 2 of the kernel's record.
  struct {
    uint32_t magic_etc;
    struct {
      uint32_t permitted, inheritable;
    } data[2];
  } cap = {0x02000000u | 0x1u, {{1u << 10, 0}, {0, 0}}};
  if (setxattr(program.c_str(), "security.capability", &cap, sizeof cap, 0) != 0) return "";
  return program;
}

// Starts the launcher on a program that sleeps, waits until the program
// runs, checks it with runs_as (or skips), ends the launcher as ending says
// (for signals, the one of turn run) and expects the program to end too.
void program_ends_with_its_launcher(Spawn s, const std::string &pidfile, Ending ending,
                                    const std::function<bool(pid_t)> &runs_as, const char *skip,
                                    int run = 0) {
  s.env["PROBE_PIDFILE"] = pidfile;
  s.env["PROBE_SLEEP_MS"] = "60000";
  NullFd null;
  s.std_fds[0] = s.std_fds[1] = s.std_fds[2] = null.fd;
  pid_t opla = start(s);
  ASSERT_TRUE(wait_for_file(pidfile, 20000) && wait_until([&] { return in_wait(opla); }, 20000));
  pid_t program = std::stoi(read_file(pidfile));
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, program, 0));
  ASSERT_GE(pidfd, 0);
  if (!runs_as(program)) {
    kill(opla, SIGKILL);
    kill(program, SIGKILL);
    wait_for(opla, 20000);
    close(pidfd);
    reap_children(10000);
    GTEST_SKIP() << skip;
  }
  // What guards it shows as what it is, and as nothing like the launcher.
  for (pid_t kid : live_children())
    if (kid != opla) ADD_FAILURE() << "a process of the test's own: " << kid;
  bool watchdog = false;
  for (pid_t p : descendants_named("job-watchdog")) {
    EXPECT_EQ(cmdline_of(p), "job-watchdog " + std::to_string(program));
    watchdog = true;
  }
  EXPECT_TRUE(watchdog) << "no watchdog";
  end_launcher(opla, ending, run);
  wait_for(opla, 20000);
  pollfd p = {pidfd, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 20000), 1) << "the program outlived its launcher";
  close(pidfd);
  reap_children(10000);
}

// Exec of a set-user-ID program clears its parent-death signal: a watchdog
// guards it instead.
TEST(Jobs, ASetuidProgramEndsWithItsLauncher) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to make a program set-user-ID to another user";
  Subreaper reaper;
  OwnUser user;
  const std::string program = user.setuid_probe();
  const std::string euid = std::to_string(user.owner());
  // Where the program, as its own user, may write its pid.
  const std::string run_dir = user.dir / "run";
  ASSERT_EQ(chmod(user.dir.path().c_str(), 0711), 0);
  ASSERT_EQ(mkdir(run_dir.c_str(), 0700), 0);
  ASSERT_EQ(chown(run_dir.c_str(), user.owner(), user.owner()), 0);
  for (Ending ending : {Ending::signals, Ending::by_name}) {
    SCOPED_TRACE(ending == Ending::signals ? "SIGKILL" : "every process named like the launcher");
    Spawn s;
    s.args = {"/wait", dos(program)};
    s.env = base_env();
    program_ends_with_its_launcher(
        s, run_dir + "/pid", ending,
        [&](pid_t pid) {
          std::istringstream ids(status_field(pid, "Uid"));
          std::string real, effective;
          ids >> real >> effective;
          return effective == euid;
        },
        "set-user-ID has no effect here (a nosuid file system)");
    std::filesystem::remove(run_dir + "/pid");
  }
}

// So does exec of a program with a file capability, for a user without it.
TEST(Jobs, AProgramWithAFileCapabilityEndsWithItsLauncher) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to give a program a file capability";
  Subreaper reaper;
  OwnUser user;
  const std::string program = capability_probe(user);
  if (program.empty()) GTEST_SKIP() << "no file capabilities on this file system";
  for (Ending ending : {Ending::signals, Ending::by_name}) {
    SCOPED_TRACE(ending == Ending::signals ? "SIGKILL" : "every process named like the launcher");
    Spawn s;
    s.program = user.opla;
    s.args = {"/wait", dos(program)};
    s.env = base_env();
    s.before_exec = user.become();
    program_ends_with_its_launcher(
        s, user.dir / "pid", ending,
        [&](pid_t pid) {
          std::string caps = status_field(pid, "CapPrm");
          return !caps.empty() && caps.find_first_not_of("0\t ") != std::string::npos;
        },
        "the file capability has no effect here");
    std::filesystem::remove(user.dir / "pid");
  }
}

// Runs the launcher, as the user, on a program that exits with 7 where a
// limit leaves no room for its guard: the code comes back, the job's warn
// line ends with no_guard, once, and nothing is left.
void runs_without_its_guard(const Spawn &s, const OwnUser &user, const std::string &no_guard) {
  Result r = run(s);
  ASSERT_NE(r.status, 126) << "could not become the user " << user.uid;
  EXPECT_EQ(r.status, 7) << r.out << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find(":warn:job:"), std::string::npos) << r.err;
  size_t said = r.err.find(no_guard);
  EXPECT_NE(said, std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(no_guard, said + 1), std::string::npos) << "said twice: " << r.err;
  EXPECT_TRUE(live_children().empty());
  EXPECT_EQ(reap_children(10000), 0);
}

// With a limit on processes that leaves room for the program but not for
// its guard: the program runs without it, and the job's warn line names the
// failure, once; so does a document's application. Each exit code comes
// back.
TEST(Jobs, AtTheProcessLimitTheProgramRunsAndTheJobSaysWhy) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to run the launcher as a user under RLIMIT_NPROC";
  Subreaper reaper;
  DesktopTree desk;
  OwnUser user;
  const std::string setuid_probe = user.setuid_probe();
  opla_test::write_file(desk.root / "data/applications/rec.desktop",
                        "[Desktop Entry]\nType=Application\nName=rec\nExec=" + setuid_probe + " --text %f\n");
  for (auto &e : std::filesystem::recursive_directory_iterator(desk.root.path()))
    ASSERT_EQ(chown(e.path().c_str(), user.uid, user.uid), 0);
  ASSERT_EQ(chown(desk.root.path().c_str(), user.uid, user.uid), 0);
  // ERROR_NO_PROC_SLOTS: EAGAIN of the guard's fork or of its clone.
  const std::string no_guard = "without a guard: error 89, the process limit leaves no room for it\n";
  struct Case {
    const char *name;
    std::vector<std::string> args;
  } cases[] = {
      {"a program", {"/wait", dos(user.probe)}},
      {"a set-user-ID program", {"/wait", dos(setuid_probe)}},
      {"a document, its application set-user-ID", {"/wait", dos(desk.document)}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Spawn s;
    s.program = user.opla;
    s.args = c.args;
    s.env = desk.env;
    s.env["PROBE_DO"] = "exit:7";
    s.env["ZELKDEBUG"] = "warn+job";
    // The launcher and the program fit; a third process does not.
    s.before_exec = user.become(2);
    runs_without_its_guard(s, user, no_guard);
  }
}

// Whatever the program does to itself once it runs, it ends with its
// launcher, killed by SIGKILL or by SIGTERM: it may change its user, exec a
// set-user-ID or file-capability image from a shell, clear or change its own
// death signal, or start a session of its own. The guard that holds it is
// none of its business.
TEST(Jobs, WhateverTheProgramDoesToItselfItEndsWithItsLauncher) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to change users and to make set-user-ID programs";
  Subreaper reaper;
  OwnUser user;
  const std::string setuid_probe = user.setuid_probe();
  const std::string cap_probe = capability_probe(user);
  const std::string selfish = selfish_copy(user.dir / "selfish", user.uid, 0755);
  // Where the program, as whichever user it has become, may write its pid.
  const std::string run_dir = user.dir / "run";
  ASSERT_EQ(chmod(user.dir.path().c_str(), 0711), 0);
  ASSERT_EQ(mkdir(run_dir.c_str(), 0777), 0);
  ASSERT_EQ(chmod(run_dir.c_str(), 01777), 0);
  const std::string owner = std::to_string(user.owner());
  struct Row {
    const char *name;
    bool as_user;  // the launcher runs as the test's user, not as root
    std::vector<std::string> command;
    std::function<bool(pid_t)> runs_as;
  } rows[] = {
      {"becomes another user",
       false,
       {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", user.probe},
       [](pid_t pid) { return !uids_of(pid).empty() && uids_of(pid)[0] == "65534"; }},
      {"a shell execs a set-user-ID image",
       true,
       {"/bin/sh", "-c", "exec " + setuid_probe},
       [&](pid_t pid) { return uids_of(pid).size() > 1 && uids_of(pid)[1] == owner; }},
      {"a shell execs a file-capability image",
       true,
       {"/bin/sh", "-c", "exec " + (cap_probe.empty() ? user.probe : cap_probe)},
       [](pid_t pid) {
         std::string caps = status_field(pid, "CapPrm");
         return !caps.empty() && caps.find_first_not_of("0\t ") != std::string::npos;
       }},
      {"clears its own death signal", true, {selfish, "clear-death-signal", user.probe},
       [&](pid_t pid) { return runs_program(pid, Subject{"", {}, {user.probe}}); }},
      {"sets another death signal of its own", true, {selfish, "other-death-signal", user.probe},
       [&](pid_t pid) { return runs_program(pid, Subject{"", {}, {user.probe}}); }},
      {"starts a session of its own", true, {"/usr/bin/setsid", user.probe},
       [](pid_t pid) { return getsid(pid) == pid; }},
  };
  for (const Row &row : rows) {
    for (int run : {0, 1}) {  // SIGKILL, SIGTERM
      SCOPED_TRACE(std::string(row.name) + (run == 0 ? ", SIGKILL" : ", SIGTERM"));
      Spawn s;
      s.program = user.opla;
      s.args = {"/wait", dos(row.command[0])};
      s.args.insert(s.args.end(), row.command.begin() + 1, row.command.end());
      s.env = base_env();
      if (row.as_user) s.before_exec = user.become();
      program_ends_with_its_launcher(s, run_dir + "/pid", Ending::signals, row.runs_as,
                                     "the change has no effect here", run);
      std::filesystem::remove(run_dir + "/pid");
    }
  }
}

// A set-user-ID root program that makes itself fully root, started by a
// user: no guard of that user may kill it, and the guard says so on the job
// channel, in the form of every line of it, once its launcher has gone.
TEST(Jobs, AProgramThatMadeItselfRootIsSaidWhenItsGuardMayNotKillIt) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to make a set-user-ID root program";
  Subreaper reaper;
  OwnUser user;
  const std::string selfish = selfish_copy(user.dir / "selfish-root", 0, 04755);
  ASSERT_EQ(chmod(user.dir.path().c_str(), 0711), 0);
  const std::string run_dir = user.dir / "run";
  ASSERT_EQ(mkdir(run_dir.c_str(), 0777), 0);
  ASSERT_EQ(chmod(run_dir.c_str(), 01777), 0);
  const std::string err_path = user.dir / "err";
  int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(err, 0);
  NullFd null;
  Spawn s;
  s.program = user.opla;
  s.args = {"/wait", dos(selfish), "become-root", user.probe};
  s.env = base_env();
  s.env["PROBE_PIDFILE"] = run_dir + "/pid";
  s.env["PROBE_SLEEP_MS"] = "60000";
  s.std_fds[0] = s.std_fds[1] = null.fd;
  s.std_fds[2] = err;
  s.before_exec = user.become();
  pid_t opla = start(s);
  close(err);
  ASSERT_TRUE(wait_for_file(run_dir + "/pid", 20000) && wait_until([&] { return in_wait(opla); }, 20000));
  pid_t program = std::stoi(read_file(run_dir + "/pid"));
  std::vector<std::string> ids = uids_of(program);
  ASSERT_EQ(ids, (std::vector<std::string>{"0", "0", "0", "0"})) << "set-user-ID has no effect here";
  kill(opla, SIGKILL);
  wait_for(opla, 20000);
  const std::string said = "err:job:guard_main process " + std::to_string(program) +
                           " runs on after its owner's end: its guard may not kill it (EPERM";
  EXPECT_TRUE(wait_until([&] { return read_file(err_path).find(said) != std::string::npos; }, 20000))
      << read_file(err_path);
  // Once, and a normal line: "tid:class:channel:function message".
  std::string text = read_file(err_path);
  size_t at = text.find(said);
  ASSERT_NE(at, std::string::npos) << text;
  EXPECT_EQ(text.find(said, at + 1), std::string::npos) << text;
  size_t line = text.rfind('\n', at);
  line = line == std::string::npos ? 0 : line + 1;
  EXPECT_EQ(at - line, 5u) << text;  // four hexadecimal digits of the thread and ':'
  EXPECT_EQ(text.find_first_not_of("0123456789abcdef", line), line + 4) << text;
  EXPECT_TRUE(alive(program)) << "the program was ended after all: nothing to say";
  kill(program, SIGKILL);
  EXPECT_EQ(reap_children(10000), 0);
}

// The program's path swapped for a set-user-ID image between anything the
// launcher could look at and the exec (two links exchanged by another
// thread all the while): nothing of the guarantee rests on the file, so
// none outlives its launcher.
TEST(Jobs, APathSwappedForASetuidImageNeverOutlivesItsLauncher) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to make a set-user-ID program";
  OwnUser user;
  const std::string setuid_probe = user.setuid_probe();
  ASSERT_EQ(chmod(user.dir.path().c_str(), 0711), 0);
  const std::string link = user.dir / "program", other = user.dir / "other";
  ASSERT_EQ(symlink(user.probe.c_str(), link.c_str()), 0);
  ASSERT_EQ(symlink(setuid_probe.c_str(), other.c_str()), 0);
  // The swapper is a process, not a thread: the workers are forked while it
  // runs, and a fork of a process with another thread may inherit a lock
  // of that thread's (the sanitizer's allocator's, say) held for ever.
  struct Shared {
    std::atomic<bool> stop;
    std::atomic<long> swaps;
  };
  void *area = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(area, MAP_FAILED);
  auto *shared = new (area) Shared{{false}, {0}};
  pid_t swapper = fork();
  ASSERT_GE(swapper, 0);
  if (swapper == 0) {
    while (!shared->stop.load()) {
      if (renameat2(AT_FDCWD, link.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE) == 0) ++shared->swaps;
    }
    _exit(0);
  }
  Subject who{user.opla, user.become(), {user.probe, setuid_probe}};
  Tally t = kill_in_workers({"/wait", dos(link)}, base_env(), 400, Ending::signals, who);
  shared->stop = true;
  EXPECT_EQ(wait_for(swapper, 20000), 0);
  const long swaps = shared->swaps.load();
  munmap(area, sizeof(Shared));
  print("swapped programs", t);
  std::cout << "[ figures  ] " << swaps << " exchanges of the two links\n";
  EXPECT_GT(swaps, 0);
  EXPECT_EQ(t.runs, 400);
  EXPECT_EQ(t.left_running, 0);
  EXPECT_EQ(t.other_left, 0);
}

// With a descriptor limit that leaves no room for a guard's socket: the
// program runs without a guard, a set-user-ID one too, its exit code comes
// back, and the job's warn line names the failure, once.
TEST(Jobs, AtTheDescriptorLimitTheProgramRunsAndTheJobSaysWhy) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to make a set-user-ID program";
#ifdef RELIABILITY_SANITIZED
  // Each check of a dynamic type opens a pipe in the sanitizer's runtime:
  // no limit leaves it that room and not the guard.
  GTEST_SKIP() << "the sanitizer's runtime needs the descriptors that the guard is refused here";
#endif
  Subreaper reaper;
  OwnUser user;
  const std::string setuid_probe = user.setuid_probe();
  ASSERT_EQ(chmod(user.dir.path().c_str(), 0711), 0);
  const std::string no_guard = "without a guard: error 4, the descriptor limit leaves no room for it\n";
  struct Case {
    const char *name;
    std::string program;
  } cases[] = {
      {"a program", user.probe},
      {"a set-user-ID program", setuid_probe},
  };
  auto become = user.become();
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Spawn s;
    s.program = user.opla;
    s.args = {"/wait", dos(c.program)};
    s.env = base_env();
    s.env["PROBE_DO"] = "exit:7";
    s.env["ZELKDEBUG"] = "warn+job";
    // 0, 1, 2 and the program's pidfd.
    s.before_exec = [become] {
      become();
      rlimit limit = {4, 4};
      if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(126);
    };
    s.std_fds[0] = Spawn::kNull;
    runs_without_its_guard(s, user, no_guard);
  }
}
