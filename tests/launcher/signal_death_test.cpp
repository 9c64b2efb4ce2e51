// A waited program that SIGINT or SIGQUIT ended ends the launcher by the
// same signal, so that its caller sees a Ctrl+C as one; every other ending
// stays the exit code it was (128 + N for signal N).
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

using namespace opla_test;

namespace {

// The launcher's wait status as a caller that is not a shell gets it.
int raw_status(Spawn s) {
  for (int &fd : s.std_fds) fd = Spawn::kNull;
  pid_t pid = start(s);
  int status = -1;
  if (pid < 0) return status;
  if (!wait_until([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 20000)) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
  }
  return status;
}

// In the launcher before exec: core files as large as may be, so that a core
// of its own would show, and SIGINT and SIGQUIT at their defaults, whatever
// the test runner was given.
void core_files_allowed() {
  struct rlimit core = {RLIM_INFINITY, RLIM_INFINITY};
  if (setrlimit(RLIMIT_CORE, &core) != 0 && getrlimit(RLIMIT_CORE, &core) == 0) {
    core.rlim_cur = core.rlim_max;
    setrlimit(RLIMIT_CORE, &core);
  }
  struct sigaction sa = {};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGQUIT, &sa, nullptr);
}

std::vector<std::string> entries(const std::string &dir) {
  std::vector<std::string> names;
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
  }
  return names;
}

std::string quoted(const std::string &s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string program_in_path(const std::string &name) {
  std::string path = base_env()["PATH"];
  for (size_t begin = 0; begin <= path.size();) {
    size_t end = path.find(':', begin);
    if (end == std::string::npos) end = path.size();
    std::string candidate = path.substr(begin, end - begin) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    begin = end + 1;
  }
  return {};
}

pid_t parent_of(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("PPid:", 0) == 0) return std::stoi(line.substr(5));
  return -1;
}

}  // namespace

// Each row: the waited program (a shell that ends itself, so that the row
// says exactly how), and how the launcher must end for a caller that reads
// the wait status itself, as Python's subprocess does.
TEST(SignalDeath, ReachesACallerThatIsNotAShell) {
  struct Case {
    const char *name;
    const char *script;
    int signal;  // the launcher ends by this signal ...
    int exit;    // ... or, when 0, exits with this code
  } cases[] = {
      {"SIGINT", "kill -INT $$", SIGINT, 0},
      // The program's own core is turned off; the launcher must not dump one.
      {"SIGQUIT", "ulimit -c 0; kill -QUIT $$", SIGQUIT, 0},
      {"SIGTERM stays 143", "kill -TERM $$", 0, 143},
      {"SIGKILL stays 137", "kill -KILL $$", 0, 137},
      {"exit 130 is an exit", "exit 130", 0, 130},
      {"exit 131 is an exit", "exit 131", 0, 131},
      {"exit 0", "exit 0", 0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Spawn s;
    s.args = {"/wait", "/unix", "/bin/sh", "-c", c.script};
    s.env = base_env();
    s.cwd = dir.path();
    s.before_exec = core_files_allowed;
    int status = raw_status(s);
    if (c.signal) {
      ASSERT_TRUE(WIFSIGNALED(status)) << status;
      EXPECT_EQ(WTERMSIG(status), c.signal);
      EXPECT_FALSE(WCOREDUMP(status));
    } else {
      ASSERT_TRUE(WIFEXITED(status)) << status;
      EXPECT_EQ(WEXITSTATUS(status), c.exit);
    }
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{}) << "no core file";
  }
}

// The shell's open verb gives the launcher its process the same way.
TEST(SignalDeath, ADocumentsApplicationToo) {
  for (int sig : {SIGINT, SIGQUIT}) {
    SCOPED_TRACE(strsignal(sig));
    Desktop d;
    write_file(d.cwd + "/notes.txt", "x\n");
    d.env["PROBE_DO"] = "signal:" + std::to_string(sig);
    Spawn s;
    s.args = {"/wait", "notes.txt"};
    s.env = d.env;
    s.cwd = d.cwd;
    // No core of the probe's own for SIGQUIT.
    s.before_exec = [] {
      struct rlimit none = {0, 0};
      setrlimit(RLIMIT_CORE, &none);
    };
    int status = raw_status(s);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), sig);
  }
}

// In a terminal, as a user runs it: Ctrl+C ends a shell's loop over
// `opla /wait PROG` at once, exactly as the same loop over PROG itself; what
// the shell's $? shows is unchanged.
TEST(SignalDeath, ACtrlCStopsTheCallersLoop) {
  const std::string tmux = program_in_path("tmux");
  ASSERT_FALSE(tmux.empty()) << "tmux is needed (tools/install-deps.sh --tests)";
  const std::string opla = opla_path(), probe = probe_path();
  const std::string three = "start 1\nrc 130\nstart 2\nrc 130\nstart 3\nrc 130\nfinished\n";
  struct Case {
    const char *name;
    bool launcher;   // the loop runs opla /wait PROBE, else PROBE
    const char *do_;  // what the probe does
    bool ctrl_c;     // Ctrl+C is typed while the first one runs
    std::string log;  // what the loop writes
  } cases[] = {
      {"Ctrl+C, the program itself", false, "sleep", true, "start 1\n"},
      {"Ctrl+C, through the launcher", true, "sleep", true, "start 1\n"},
      {"a death by SIGINT not typed: $? is 130 and the loop goes on", true, "signal:2", false, three},
      {"exit 130: the loop goes on", true, "exit:130", false, three},
      {"SIGTERM: $? is 143", true, "signal:15", false,
       "start 1\nrc 143\nstart 2\nrc 143\nstart 3\nrc 143\nfinished\n"},
  };
  for (const char *shell : {"/bin/sh", "/bin/bash"}) {
    for (const auto &c : cases) {
      SCOPED_TRACE(std::string(shell) + ": " + c.name);
      TempDir dir;
      const std::string log = dir / "log", pidfile = dir / "pid";
      Env env = base_env();
      env["PROBE_DO"] = c.do_;
      env["PROBE_PIDFILE"] = pidfile;
      std::string script;
      for (const auto &[name, value] : env) script += "export " + name + "=" + quoted(value) + "\n";
      std::string command = c.launcher ? quoted(opla) + " /wait " + quoted(dos(probe)) : quoted(probe);
      script += "for i in 1 2 3; do\n  echo \"start $i\" >> " + quoted(log) + "\n  " + command +
                "\n  echo \"rc $?\" >> " + quoted(log) + "\ndone\necho finished >> " + quoted(log) + "\n";
      write_file(dir / "loop.sh", script);

      Spawn t;
      t.program = tmux;
      t.env = {{"PATH", base_env()["PATH"]}, {"TMUX_TMPDIR", dir.path()}};
      auto run_tmux = [&](std::vector<std::string> args) {
        t.args = {"-L", "loop", "-f", "/dev/null"};
        t.args.insert(t.args.end(), args.begin(), args.end());
        return run(t).status;
      };
      ASSERT_EQ(run_tmux({"new-session", "-d", "-x", "80", "-y", "20", shell, dir / "loop.sh"}), 0);
      if (c.ctrl_c) {
        ASSERT_TRUE(wait_for_file(pidfile, 10000));
        pid_t program = std::stoi(read_file(pidfile));
        // The launcher ignores Ctrl+C once it waits; typed before, it would
        // end the launcher itself, which is not what this row is about.
        if (c.launcher) {
          pid_t launcher = parent_of(program);
          ASSERT_TRUE(wait_until([&] { return ignores(launcher, SIGINT); }, 10000));
        }
        ASSERT_EQ(run_tmux({"send-keys", "C-c"}), 0);
      }
      // The loop has ended (the session with it), or has gone on past the
      // first program, which a Ctrl+C must not let it do.
      bool ended = wait_until(
          [&] {
            if (c.ctrl_c && read_file(log).find("start 2") != std::string::npos) return true;
            return run_tmux({"has-session"}) != 0;
          },
          20000);
      run_tmux({"kill-server"});
      EXPECT_TRUE(ended);
      EXPECT_EQ(read_file(log), c.log);
    }
  }
}
