/*
 * Starts child programs with a chosen environment, directory and set of descriptors, then follows
 * them to their end. start does the fork and exec; run adds collecting output and a time limit on
 * top of it, and run_opla and start_opla only fill in a Spawn. Output pipes are read by drain, and
 * wait statuses pass through decode in both run and wait_for. The remaining helpers poll the state
 * of processes and files against a steady clock, so changes of the system time don't shift a
 * deadline.
 */
#include "run.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <thread>

namespace test_support {

namespace {

using clock = std::chrono::steady_clock;

}  // namespace

Env base_env() {
  return {{"PATH", "/usr/local/bin:/usr/bin:/bin"},
          {"HOME", "/nonexistent/opla-home"},
          {"XDG_DATA_HOME", "/nonexistent/opla-data-home"},
          {"XDG_DATA_DIRS", "/nonexistent/opla-data-dirs"},
          {"XDG_CONFIG_HOME", "/nonexistent/opla-config-home"},
          {"XDG_CONFIG_DIRS", "/nonexistent/opla-config-dirs"}};
}

std::string opla_path() { return OPLA_BINARY_PATH; }

pid_t start(const Spawn &s, int *out_fd, int *err_fd, int *exec_errno) {
  std::vector<std::string> argv{s.program.empty() ? opla_path() : s.program};
  argv.insert(argv.end(), s.args.begin(), s.args.end());
  std::vector<std::string> envs;
  for (auto &[k, v] : s.env) envs.push_back(k + "=" + v);
  std::vector<char *> cargv, cenv;
  // These pointers borrow the strings' own buffers, so argv and envs must stay unchanged until the
  // exec.
  for (auto &a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  for (auto &e : envs) cenv.push_back(e.data());
  cenv.push_back(nullptr);

  // Every descriptor made here is close-on-exec and numbered above 2, so
  // that only what the spawn asks for reaches the child.
  auto high = [](int fd) {
    // If the test runs with descriptor 0 closed, open may return 0; the duplicate gets 3 or above,
    // so setting up 0 to 2 in the child can't overwrite it.
    if (fd < 0 || fd > 2) return fd;
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    close(fd);
    return moved;
  };
  int capture[3][2] = {{-1, -1}, {-1, -1}, {-1, -1}};
  int null_fd = -1;
  int source[3];
  for (int i = 0; i < 3; ++i) {
    source[i] = s.std_fds[i];
    if (s.std_fds[i] == Spawn::kNull || (i == 0 && s.std_fds[i] == Spawn::kCapture)) {
      if (null_fd < 0) null_fd = high(open("/dev/null", O_RDWR | O_CLOEXEC));
      source[i] = null_fd;
    } else if (s.std_fds[i] == Spawn::kCapture) {
      if (pipe2(capture[i], O_CLOEXEC) != 0) return -1;
      capture[i][0] = high(capture[i][0]);
      capture[i][1] = high(capture[i][1]);
      source[i] = capture[i][1];
    }
  }
  // Tells the parent how the exec went: success closes the write end and the parent reads end of
  // file, failure sends errno through it.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return -1;
  report[0] = high(report[0]);
  report[1] = high(report[1]);

  pid_t pid = fork();
  if (pid == 0) {
    // Sources above 2 first, so that no dup2 overwrites another's source.
    for (int i = 0; i < 3; ++i) {
      // dup2 clears close-on-exec on its target, but does nothing when source and target are
      // equal, so that case clears the flag by hand.
      if (source[i] == Spawn::kClosed)
        close(i);
      else if (source[i] == i)
        fcntl(i, F_SETFD, 0);
      else
        dup2(source[i], i);
    }
    // Whatever this test process holds stays out of the child; before_exec
    // adds what a case wants it to inherit.
    if (syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) != 0)
      for (int fd = 3; fd < 1024; ++fd) fcntl(fd, F_SETFD, FD_CLOEXEC);
    // Leaves before the exec without writing to the report pipe, so a failed chdir shows as exit
    // code 125 and not in exec_errno.
    if (!s.cwd.empty() && chdir(s.cwd.c_str()) != 0) _exit(125);
    if (s.before_exec) s.before_exec();
    execve(cargv[0], cargv.data(), cenv.data());
    int e = errno;
    ssize_t ignored = write(report[1], &e, sizeof e);
    (void)ignored;
    _exit(127);
  }
  // The parent's own copy of the write end has to go first, or the read below would never see end
  // of file.
  close(report[1]);
  int e = 0;
  ssize_t n;
  while ((n = read(report[0], &e, sizeof e)) < 0 && errno == EINTR) {
  }
  close(report[0]);
  if (exec_errno) *exec_errno = n == sizeof e ? e : 0;
  if (null_fd >= 0) close(null_fd);
  for (int i = 1; i < 3; ++i)
    if (capture[i][1] >= 0) close(capture[i][1]);
  // The caller owns the read end it receives and must close it; without an out_fd it is closed
  // here.
  if (out_fd) *out_fd = capture[1][0];
  else if (capture[1][0] >= 0) close(capture[1][0]);
  if (err_fd) *err_fd = capture[2][0];
  else if (capture[2][0] >= 0) close(capture[2][0]);
  return pid;
}

Result run(const Spawn &s, int timeout_ms) {
  int out = -1, err = -1;
  Result r;
  pid_t pid = start(s, &out, &err, &r.exec_errno);
  if (pid < 0) return r;
  // Non-blocking, so that drain returns when a pipe is empty instead of waiting for its writers.
  if (out >= 0) fcntl(out, F_SETFL, O_NONBLOCK);
  if (err >= 0) fcntl(err, F_SETFL, O_NONBLOCK);
  auto deadline = clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
    // poll skips negative descriptors, and the 10 ms limit lets the loop notice an exit or the
    // deadline even when nothing is written.
    poll(fds, 2, 10);
    if (out >= 0) drain(out, r.out);
    if (err >= 0) drain(err, r.err);
    int status;
    rusage ru{};
    pid_t w = wait4(pid, &status, WNOHANG, &ru);
    if (w == pid) {
      r.status = decode(status);
      r.max_rss_kib = ru.ru_maxrss;
      break;
    }
    if (clock::now() > deadline) {
      // The waitpid after the kill reaps the child, so no zombie is left; max_rss_kib stays 0 on
      // this path.
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      r.status = -1;
      break;
    }
  }
  // What it wrote before it ended is in the pipes by now.
  if (out >= 0) drain(out, r.out), close(out);
  if (err >= 0) drain(err, r.err), close(err);
  return r;
}

Result run_opla(const std::vector<std::string> &args, const Env &env, const std::string &cwd,
                int timeout_ms) {
  Spawn s;
  s.args = args;
  s.env = env;
  s.cwd = cwd;
  return run(s, timeout_ms);
}

pid_t start_opla(const std::vector<std::string> &args, const Env &env, const std::string &cwd) {
  Spawn s;
  s.args = args;
  s.env = env;
  s.cwd = cwd;
  s.std_fds[1] = s.std_fds[2] = Spawn::kNull;
  return start(s);
}

int wait_for(pid_t pid, int timeout_ms, long *max_rss_kib) {
  auto deadline = clock::now() + std::chrono::milliseconds(timeout_ms);
  // The pause doubles from 50 µs through 3200 to a ceiling of 5000, so short runs are noticed
  // quickly and long ones cost little.
  for (int pause_us = 50;; pause_us = std::min(pause_us * 2, 5000)) {
    int status;
    rusage ru{};
    pid_t w = wait4(pid, &status, WNOHANG, &ru);
    if (w == pid) {
      if (max_rss_kib) *max_rss_kib = ru.ru_maxrss;
      return decode(status);
    }
    if (w < 0) return -2;
    if (clock::now() > deadline) return -1;
    std::this_thread::sleep_for(std::chrono::microseconds(pause_us));
  }
}

// Exit code 3 gives 3, and an end by SIGKILL (9) gives 137.
int decode(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

void drain(int fd, std::string &into) {
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    // Stops at end of file, on an error, and on an empty non-blocking pipe; a blocking descriptor
    // would hold the caller until its writers close it.
    if (n <= 0) return;
    into.append(buf, static_cast<size_t>(n));
  }
}

bool alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The command name stands in parentheses and may itself contain ")" or spaces, so the last one
  // is sought: in "12 (a) b) S 1" the state S is two characters after it.
  auto close_paren = line.rfind(')');
  return close_paren != std::string::npos && close_paren + 2 < line.size() &&
         line[close_paren + 2] != 'Z' && line[close_paren + 2] != 'X';
}

bool ignores(pid_t pid, int sig) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  // The mask is in hex with signal N at bit N - 1: 1000 has bit 12 set, which is signal 13.
  while (std::getline(status, line))
    if (line.rfind("SigIgn:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (sig - 1)) & 1;
  return false;
}

// The setting belongs to the whole process and the destructor clears it outright, so the first of
// two overlapping objects to end switches it off for both.
Subreaper::Subreaper() { prctl(PR_SET_CHILD_SUBREAPER, 1); }
Subreaper::~Subreaper() { prctl(PR_SET_CHILD_SUBREAPER, 0); }

bool wait_until(const std::function<bool()> &condition, int timeout_ms) {
  auto deadline = clock::now() + std::chrono::milliseconds(timeout_ms);
  // The condition is tested before the deadline, so one that already holds succeeds even with a
  // timeout of 0.
  for (int pause_us = 50; !condition(); pause_us = std::min(pause_us * 2, 2000)) {
    if (clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(pause_us));
  }
  return true;
}

bool wait_for_file(const std::string &path, int timeout_ms) {
  return wait_until([&] { return access(path.c_str(), F_OK) == 0; }, timeout_ms);
}

}  // namespace test_support
