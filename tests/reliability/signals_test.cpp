// Signals and faults: a launcher killed while it waits leaves nothing behind,
// what it ignores or blocks never reaches the program, and a closed or full
// standard output or closed standard descriptors change nothing else.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "support.h"

using namespace reliability;
using opla_test::dos;
using opla_test::read_file;

namespace {

// Whether the process sleeps in one of these system calls.
bool sleeping_in(pid_t pid, std::initializer_list<int> calls) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/syscall");
  int number;
  if (!(f >> number)) return false;
  return std::find(calls.begin(), calls.end(), number) != calls.end();
}

}  // namespace

TEST(Signals, KilledWhileWaitingLeavesNoChild) {
  Subreaper reaper;
  NullFd null;
  TempDir dir;
  const int signals[] = {SIGKILL, SIGTERM, SIGHUP};
  int survivors = 0;
  const int rounds = 200;
  for (int i = 0; i < rounds; ++i) {
    int sig = signals[i % 3];
    SCOPED_TRACE("round " + std::to_string(i) + ", " + strsignal(sig));
    std::string pidfile = dir / ("pid" + std::to_string(i));
    Spawn s;
    s.args = {"/wait", dos(probe_path())};
    s.env = base_env();
    s.env["PROBE_PIDFILE"] = pidfile;
    s.env["PROBE_SLEEP_MS"] = "60000";
    s.std_fds[0] = s.std_fds[1] = s.std_fds[2] = null.fd;
    pid_t opla = start(s);
    ASSERT_TRUE(wait_for_file(pidfile, 10000));
    pid_t child = std::stoi(read_file(pidfile));
    // Not before the job holds the program: the launcher sleeps in its wait.
    ASSERT_TRUE(wait_until([&] { return in_wait(opla); }, 10000));
    kill(opla, sig);
    ASSERT_EQ(wait_for(opla, 10000), 128 + sig);
    // The program comes back to this process when the launcher is gone,
    // and its parent-death signal has ended it; nothing else is left.
    EXPECT_EQ(wait_for(child, 10000), 128 + SIGKILL);
    int left = reap_children(10000);
    survivors += left;
    ASSERT_EQ(left, 0);
  }
  std::cout << "[ figures  ] " << rounds << " launchers killed while waiting, " << survivors
            << " children left behind\n";
}

TEST(Signals, ProgramStartedWithoutWaitOutlivesTheLauncher) {
  Subreaper reaper;
  NullFd null;
  TempDir dir;
  Spawn s;
  s.args = {dos(probe_path())};
  s.env = base_env();
  s.env["PROBE_PIDFILE"] = dir / "pid";
  s.env["PROBE_SLEEP_MS"] = "60000";
  s.std_fds[0] = s.std_fds[1] = s.std_fds[2] = null.fd;
  pid_t opla = start(s);
  ASSERT_EQ(wait_for(opla, 10000), 0);
  ASSERT_TRUE(wait_for_file(dir / "pid", 10000));
  pid_t child = std::stoi(read_file(dir / "pid"));
  // No job, so no watchdog: the program is the one process left.
  ASSERT_TRUE(wait_until([&] { return live_children() == std::vector<pid_t>{child}; }, 10000));
  EXPECT_TRUE(alive(child));
  kill(child, SIGKILL);
  EXPECT_EQ(wait_for(child, 10000), 128 + SIGKILL);
  EXPECT_EQ(reap_children(10000), 0);
}

namespace {

// A signal set of /proc/PID/status ("SigIgn", "SigBlk"), bit N - 1 for
// signal N; ~0 when it cannot be read.
uint64_t status_set(pid_t pid, const std::string &field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field + ":", 0) == 0) return std::stoull(line.substr(field.size() + 1), nullptr, 16);
  return ~uint64_t(0);
}

uint64_t bits(std::initializer_list<int> signals) {
  uint64_t b = 0;
  for (int sig : signals) b |= uint64_t(1) << (sig - 1);
  return b;
}

// In the child that becomes the caller of the launcher: every disposition
// at its default and nothing blocked, whatever this test process has.
void clean_signals() {
  struct sigaction dfl = {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

}  // namespace

// The program begins with the signal state that the launcher was given:
// what the launcher changed for itself (SIGPIPE and, while it waits, SIGINT
// ignored; SIGCHLD at its default; everything blocked around the start) is
// not seen there, and what its caller set passes on, as exec passes it.
TEST(Signals, ProgramGetsTheSignalsTheLauncherWasGiven) {
  Subreaper reaper;
  DesktopTree desk;
  TempDir dir;
  std::string pidfile = dir / "pid";
  const uint64_t hostile_ignored = bits({SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2,
                                         SIGALRM, SIGTSTP, SIGTTIN, SIGTTOU, SIGCHLD, SIGWINCH});
  struct Given {
    const char *name;
    std::vector<std::string> wrapper;  // runs the launcher in its place
    std::function<void()> setup;       // or sets it up directly
    uint64_t ignored, blocked;
  } givens[] = {
      {"a plain start", {}, nullptr, 0, 0},
      {"nohup", {"/usr/bin/nohup"}, nullptr, bits({SIGHUP}), 0},
      {"trap \"\" INT", {"/bin/sh", "-c", "trap '' INT; exec \"$0\" \"$@\""}, nullptr, bits({SIGINT}), 0},
      // Ignoring SIGCHLD too, which would have the system discard the exit
      // codes that the launcher collects, and blocking all it can.
      {"a hostile caller", {},
       [] {
         for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2, SIGALRM, SIGTSTP,
                         SIGTTIN, SIGTTOU, SIGCHLD, SIGWINCH})
           signal(sig, SIG_IGN);
         sigset_t all;
         sigfillset(&all);
         sigprocmask(SIG_BLOCK, &all, nullptr);
       },
       hostile_ignored, ~(bits({SIGKILL, SIGSTOP}) | bits({32, 33}))},
  };
  struct Form {
    const char *name;
    std::vector<std::string> args;
    bool waits;
  } forms[] = {
      {"started", {dos(probe_path())}, false},
      {"/wait", {"/wait", dos(probe_path())}, true},
      {"/exec", {"/exec", dos(probe_path())}, true},
      {"a document", {dos(desk.document)}, false},
      {"a document, /wait", {"/wait", dos(desk.document)}, true},
  };
  NullFd null;
  for (const auto &g : givens) {
    for (const auto &f : forms) {
      SCOPED_TRACE(std::string(g.name) + ", " + f.name);
      unlink(pidfile.c_str());
      Spawn s;
      s.args = f.args;
      if (!g.wrapper.empty()) {
        s.program = g.wrapper[0];
        s.args.insert(s.args.begin(), opla_path());
        s.args.insert(s.args.begin(), g.wrapper.begin() + 1, g.wrapper.end());
      }
      s.env = desk.env;
      s.env["PROBE_PIDFILE"] = pidfile;
      s.env["PROBE_SLEEP_MS"] = "60000";
      s.std_fds[0] = s.std_fds[1] = s.std_fds[2] = null.fd;
      auto setup = g.setup;
      s.before_exec = [setup] {
        clean_signals();
        if (setup) setup();
      };
      pid_t opla = start(s);
      ASSERT_TRUE(wait_for_file(pidfile, 10000));
      pid_t child = std::stoi(read_file(pidfile));
      // The bits for the real-time signals that the C library keeps for
      // itself are never blocked, whatever the mask asks.
      EXPECT_EQ(status_set(child, "SigIgn"), g.ignored);
      EXPECT_EQ(status_set(child, "SigBlk") & ~bits({32, 33}), g.blocked & ~bits({32, 33}));
      kill(child, SIGKILL);
      // After a wait the exit code is the program's: it was collected even
      // where the launcher's caller ignored SIGCHLD.
      EXPECT_EQ(wait_for(opla, 10000), f.waits ? 128 + SIGKILL : 0);
      EXPECT_EQ(reap_children(10000), 0);
    }
  }
}

TEST(Signals, ClosedStandardOutputNeverKillsTheLauncher) {
  // opla's output goes to a pipe whose reader is gone: the write fails and
  // is ignored, and the exit code is the normal one.
  struct Case {
    const char *name;
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {"usage", {"/?"}, 1},
      {"unknown option", {"/nosuchoption"}, 1},
      {"launch failure", {"/wait", "nosuchprogram"}, 1},
      {"unix path failure", {"/unix", "/nonexistent/opla/x"}, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    close(p[0]);
    Spawn s;
    s.args = c.args;
    s.env = base_env();
    s.env["ZELKDEBUG"] = "trace+all";
    s.std_fds[1] = p[1];
    Result r = run(s);
    close(p[1]);
    EXPECT_EQ(r.status, c.status) << r.err;
  }
}

TEST(Signals, FullNonBlockingStandardOutput) {
  // A pipe that is full and non-blocking: the launcher waits for room
  // instead of dropping its text, and a reader that goes away then only
  // makes the write fail.
  for (bool reader_leaves : {false, true}) {
    SCOPED_TRACE(reader_leaves ? "the reader goes away" : "the reader drains the pipe");
    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC | O_NONBLOCK), 0);
    std::string filler(65536, 'x');
    size_t filled = 0;
    for (;;) {
      ssize_t n = write(p[1], filler.data(), filler.size());
      if (n <= 0) break;
      filled += static_cast<size_t>(n);
    }
    ASSERT_EQ(errno, EAGAIN);
    Spawn s;
    s.args = {"/?"};
    s.env = base_env();
    s.std_fds[1] = p[1];
    pid_t opla = start(s);
    close(p[1]);
    // It blocks in poll for room (or has already finished, which would be
    // a dropped write: then the text is missing below).
    ASSERT_TRUE(wait_until([&] { return sleeping_in(opla, {7, 271}) || !alive(opla); }, 10000));
    std::string got;
    if (reader_leaves) {
      close(p[0]);
    } else {
      fcntl(p[0], F_SETFL, 0);
      char buf[65536];
      ssize_t n;
      while ((n = read(p[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
      close(p[0]);
    }
    EXPECT_EQ(wait_for(opla, 10000), 1);
    if (!reader_leaves) {
      ASSERT_EQ(got.size(), filled + strlen(opla_test::kUsage));
      EXPECT_EQ(got.substr(filled), opla_test::kUsage);
    }
  }
}

TEST(Signals, ClosedStandardDescriptorsChangeNothingElse) {
  Subreaper reaper;
  DesktopTree desk;
  TempDir dir;
  std::string bin = dir / "bin";
  mkdir(bin.c_str(), 0755);
  copy_probe(bin + "/tool");
  std::string report = dir / "report";
  std::string unix_target = bin + "/tool";
  const std::string missing_text = std::string(opla_test::kLaunchFailed) + ": " +
                                   opla_test::system_text(2, "nosuchprogram") + "\n";
  struct Case {
    const char *name;
    std::vector<std::string> args;
    int status;
    bool starts;
    std::string out;  // on standard output when it is open
  } cases[] = {
      {"/wait", {"/wait", dos(probe_path()), "a b"}, 7, true, ""},
      {"found along PATH", {"/wait", "tool"}, 7, true, ""},
      {"/unix", {"/wait", "/unix", unix_target}, 7, true, ""},
      {"/exec", {"/exec", dos(probe_path())}, 7, true, ""},
      {"a document", {"/wait", dos(desk.document)}, 7, true, ""},
      {"started without a wait", {"tool"}, 0, true, ""},
      {"a launch failure", {"/wait", "nosuchprogram"}, 1, false, missing_text},
      {"usage", {"/?"}, 1, false, opla_test::kUsage},
  };
  NullFd null;
  for (int closed = 0; closed < 3; ++closed) {
    for (const auto &c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", descriptor " + std::to_string(closed) + " closed");
      unlink(report.c_str());
      std::string before = read_file(unix_target);
      Spawn s;
      s.args = c.args;
      s.env = desk.env;
      s.env["PATH"] = bin;
      s.env["PROBE_REPORT"] = report;
      s.env["PROBE_DO"] = "exit:7";
      s.env["ZELKDEBUG"] = "trace+opla";
      s.std_fds[0] = null.fd;
      s.std_fds[closed] = Spawn::kClosed;
      Result r = run(s);
      EXPECT_EQ(r.status, c.status) << r.out << r.err;
      if (closed != 1) {
        EXPECT_EQ(r.out, c.out);
      }
      // Nothing the launcher opened itself took the closed number for its
      // text: the file it opened by the /unix path is as it was.
      EXPECT_EQ(read_file(unix_target), before);
      if (c.starts) {
        ASSERT_TRUE(wait_for_file(report, 10000));
        // The program has exactly the standard descriptors that were open:
        // the closed one stays closed, never one of the launcher's own.
        std::vector<int> expected;
        for (int fd = 0; fd < 3; ++fd)
          if (fd != closed) expected.push_back(fd);
        EXPECT_EQ(read_report(report).fds, expected);
      }
      EXPECT_EQ(reap_children(10000), 0);
    }
  }
}
