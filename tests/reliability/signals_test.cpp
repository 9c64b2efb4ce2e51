// Signals and faults: a launcher killed while it waits leaves nothing behind,
// what it ignores or blocks never reaches the program, and a closed or full
// standard output or closed standard descriptors change nothing else.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "support.h"

using namespace reliability;
using opla_test::dos;
using opla_test::probe_path;
using opla_test::read_file;
using opla_test::read_report;
using opla_test::TempDir;
using opla_test::wait_for_file;

namespace {

struct NullFd {
  int fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  ~NullFd() { close(fd); }
};

// Whether the process sleeps in one of these system calls.
bool sleeping_in(pid_t pid, std::initializer_list<int> calls) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/syscall");
  int number;
  if (!(f >> number)) return false;
  return std::find(calls.begin(), calls.end(), number) != calls.end();
}

// A document with an association whose application is the probe.
struct Desktop {
  TempDir root;
  Env env = opla_test::base_env();
  std::string document = root / "docs/notes.txt";
  Desktop() {
    for (auto d : {"docs", "data/mime", "data/applications", "config"})
      std::filesystem::create_directories(root / d);
    opla_test::write_file(root / "data/mime/globs2", "50:text/plain:*.txt\n");
    opla_test::write_file(root / "data/applications/rec.desktop",
                          "[Desktop Entry]\nType=Application\nName=rec\nExec=" + probe_path() + " --text %f\n");
    opla_test::write_file(root / "config/mimeapps.list", "[Default Applications]\ntext/plain=rec.desktop\n");
    opla_test::write_file(document, "hello\n");
    env["XDG_DATA_HOME"] = root / "data";
    env["XDG_CONFIG_HOME"] = root / "config";
  }
};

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
    s.env = opla_test::base_env();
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
    // and is ended by the job; so is the job's watchdog.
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
  s.env = opla_test::base_env();
  s.env["PROBE_PIDFILE"] = dir / "pid";
  s.env["PROBE_SLEEP_MS"] = "60000";
  s.std_fds[0] = s.std_fds[1] = s.std_fds[2] = null.fd;
  pid_t opla = start(s);
  ASSERT_EQ(wait_for(opla, 10000), 0);
  ASSERT_TRUE(wait_for_file(dir / "pid", 10000));
  pid_t child = std::stoi(read_file(dir / "pid"));
  // No job, so no watchdog: the program is the one process left.
  ASSERT_TRUE(wait_until([&] { return live_children() == std::vector<pid_t>{child}; }, 10000));
  EXPECT_TRUE(opla_test::alive(child));
  kill(child, SIGKILL);
  EXPECT_EQ(wait_for(child, 10000), 128 + SIGKILL);
  EXPECT_EQ(reap_children(10000), 0);
}

TEST(Signals, ProgramStartsWithDefaultDispositionsAndAnEmptyMask) {
  Subreaper reaper;
  Desktop desk;
  TempDir dir;
  std::string report = dir / "report";
  // Whatever a caller does to the launcher's signals: ignore the usual
  // ones (SIGCHLD too, which would make the system discard exit codes) and
  // block everything that can be blocked.
  auto hostile = [] {
    for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2, SIGALRM, SIGTSTP,
                    SIGTTIN, SIGTTOU, SIGCHLD, SIGWINCH})
      signal(sig, SIG_IGN);
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, nullptr);
  };
  struct Case {
    const char *name;
    std::vector<std::string> args;
    bool waits;
  } cases[] = {
      {"started", {dos(probe_path())}, false},
      {"/wait", {"/wait", dos(probe_path())}, true},
      {"/exec", {"/exec", dos(probe_path())}, true},
      {"a document", {desk.document}, false},
      {"a document, /wait", {"/wait", desk.document}, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    unlink(report.c_str());
    Spawn s;
    s.args = c.args;
    if (c.args.back() == desk.document) s.args.back() = dos(desk.document);
    s.env = desk.env;
    s.env["PROBE_OUT"] = report;
    s.env["PROBE_EXIT"] = "7";
    s.before_exec = hostile;
    Finished r = run(s);
    // After a wait the exit code is the program's: it was collected although
    // the launcher's caller ignored SIGCHLD.
    EXPECT_EQ(r.status, c.waits ? 7 : 0) << r.out << r.err;
    ASSERT_TRUE(wait_for_file(report, 10000));
    auto rep = read_report(report);
    EXPECT_EQ(rep.ignored, std::vector<int>{});
    EXPECT_EQ(rep.blocked, std::vector<int>{});
    EXPECT_EQ(reap_children(10000), 0);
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
    s.env = opla_test::base_env();
    s.env["ZELKDEBUG"] = "trace+all";
    s.std_fds[1] = p[1];
    Finished r = run(s);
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
    s.env = opla_test::base_env();
    s.std_fds[1] = p[1];
    pid_t opla = start(s);
    close(p[1]);
    // It blocks in poll for room (or has already finished, which would be
    // a dropped write: then the text is missing below).
    ASSERT_TRUE(wait_until([&] { return sleeping_in(opla, {7, 271}) || !opla_test::alive(opla); }, 10000));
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
  Desktop desk;
  TempDir dir;
  std::string bin = dir / "bin";
  mkdir(bin.c_str(), 0755);
  opla_test::copy_probe(bin + "/tool");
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
      s.env["PROBE_OUT"] = report;
      s.env["PROBE_EXIT"] = "7";
      s.env["ZELKDEBUG"] = "trace+opla";
      s.std_fds[0] = null.fd;
      s.std_fds[closed] = Spawn::kClosed;
      Finished r = run(s);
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
