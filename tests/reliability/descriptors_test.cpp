// Descriptor hygiene: in every launch mode the program holds none of the
// launcher's own descriptors (pidfds, pipes, directory streams, the files it
// read); with /exec it holds exactly the caller's inheritable ones.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "support.h"

using namespace reliability;
using opla_test::dos;

namespace {

// Descriptors the caller leaves to the launcher: 7 and 9 inheritable, 8
// close-on-exec. Numbers that the launcher's own descriptors would not get
// by chance, so that a leak or a loss is seen for what it is.
constexpr int kInheritable1 = 7, kCloseOnExec = 8, kInheritable2 = 9;

}  // namespace

TEST(Descriptors, NoneOfTheLaunchersOwnReachTheProgram) {
  Subreaper reaper;
  DesktopTree desk;
  const TempDir &dir = desk.root;
  for (auto d : {"bin", "cwd"}) std::filesystem::create_directories(dir / d);
  copy_probe(dir / "bin/tool");
  write_file(dir / "docs/NOTES2.TXT", "hello\n");
  std::string report = dir / "report";
  std::string docs = dos(dir / "docs");

  const std::vector<int> standard = {0, 1, 2};
  const std::vector<int> inherited = {0, 1, 2, kInheritable1, kInheritable2};
  struct Case {
    const char *name;
    std::vector<std::string> args;
    std::vector<int> expected;
  } cases[] = {
      {"started", {dos(probe_path())}, standard},
      {"/wait", {"/wait", dos(probe_path())}, standard},
      {"/wait, a priority and a machine", {"/wait", "/low", "/machine", "amd64", dos(probe_path())}, standard},
      {"found along PATH (directory searches)", {"/wait", "TOOL"}, standard},
      {"/unix (a file opened for its final path)", {"/wait", "/unix", dir / "bin/tool"}, standard},
      {"/exec", {"/exec", dos(probe_path())}, inherited},
      {"/exec, found along PATH", {"/exec", "tool"}, inherited},
      {"a document", {docs + "\\notes.txt"}, standard},
      {"a document, /wait", {"/wait", docs + "\\notes.txt"}, standard},
      {"a document by another letter case", {"/wait", docs + "\\notes2.txt"}, standard},
      {"a document after /unix", {"/wait", "/unix", dir / "docs/notes.txt"}, standard},
      {"a document by /progIDOpen", {"/wait", "/progIDOpen", "rec", dir / "docs/notes.txt"}, standard},
      // The shell starts an application with 0, 1 and 2 only, /exec or not.
      {"a document, /exec", {"/exec", docs + "\\notes.txt"}, standard},
  };
  std::string held = dir / "held";
  write_file(held, "");
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    unlink(report.c_str());
    int source = open(held.c_str(), O_RDONLY | O_CLOEXEC);
    Spawn s;
    s.args = c.args;
    s.env = desk.env;
    s.env["PATH"] = dir / "bin";
    s.env["PROBE_REPORT"] = report;
    s.cwd = dir / "cwd";
    s.before_exec = [source] {
      dup2(source, kInheritable1);
      dup3(source, kCloseOnExec, O_CLOEXEC);
      dup2(source, kInheritable2);
    };
    Result r = run(s);
    close(source);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_TRUE(wait_for_file(report, 10000));
    EXPECT_EQ(read_report(report).fds, c.expected);
    EXPECT_EQ(reap_children(10000), 0);
  }
}

TEST(Descriptors, TheLauncherHoldsNothingOfItsOwnWhileItWaits) {
  // What it holds while it waits: the caller's descriptors, the program's
  // pidfd and the job's pipe; nothing that a search or a document lookup
  // opened stays open.
  Subreaper reaper;
  TempDir dir;
  std::filesystem::create_directories(dir / "bin");
  copy_probe(dir / "bin/tool");
  Spawn s;
  s.args = {"/wait", "tool"};
  s.env = base_env();
  s.env["PATH"] = dir / "bin";
  s.env["PROBE_PIDFILE"] = dir / "pid";
  s.env["PROBE_SLEEP_MS"] = "60000";
  int out = -1, err = -1;
  pid_t opla = start(s, &out, &err);
  ASSERT_TRUE(wait_for_file(dir / "pid", 10000));
  pid_t child = std::stoi(opla_test::read_file(dir / "pid"));
  ASSERT_TRUE(wait_until([&] { return in_wait(opla); }, 10000));
  std::vector<std::string> kinds;
  int pipes = 0, sockets = 0;
  bool only_processes_and_pipes = true;
  for (int fd : open_fds(opla)) {
    char target[256] = {};
    std::string link = "/proc/" + std::to_string(opla) + "/fd/" + std::to_string(fd);
    ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    std::string what(target, n > 0 ? static_cast<size_t>(n) : 0);
    kinds.push_back(std::to_string(fd) + " " + what);
    if (fd < 3) continue;
    if (what.rfind("pipe:", 0) == 0) ++pipes;
    else if (what.rfind("socket:", 0) == 0) ++sockets;
    else if (what != "anon_inode:[pidfd]") only_processes_and_pipes = false;
  }
  // Beyond 0, 1 and 2: the program's pidfd and the socket of its guard,
  // whose end of file is the guard's word to act. No file or directory.
  EXPECT_TRUE(only_processes_and_pipes) << join(kinds, "\n");
  EXPECT_EQ(pipes, 0) << join(kinds, "\n");
  EXPECT_EQ(sockets, 1) << join(kinds, "\n");
  kill(opla, SIGKILL);
  EXPECT_EQ(wait_for(opla, 10000), 128 + SIGKILL);
  EXPECT_EQ(wait_for(child, 10000), 128 + SIGKILL);
  close(out);
  close(err);
  EXPECT_EQ(reap_children(10000), 0);
}
