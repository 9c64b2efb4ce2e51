// The job's watchdog (host/internal/guard.h): a forked child of the owner
// that never execs.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "../internal/error.h"
#include "../internal/guard.h"
#include "../internal/process.h"
#include "../internal/sys.h"

namespace {

// Where this process's command line lives, so that the watchdog can write
// its own over its copy of it, as setproctitle does: ps and pkill then see
// what it is. Zero when /proc does not say.
struct ArgArea {
  unsigned long start = 0, end = 0, env_start = 0, env_end = 0;
};

ArgArea arg_area() {
  ArgArea a;
  FILE *f = std::fopen("/proc/self/stat", "re");
  if (!f) return a;
  char text[2048];
  size_t n = std::fread(text, 1, sizeof text - 1, f);
  std::fclose(f);
  text[n] = 0;
  // Fields 48 to 51, counted from the state (field 3) after the name.
  const char *p = std::strrchr(text, ')');
  if (!p) return a;
  ++p;
  for (int field = 3; field < 48 && p; ++field) p = std::strchr(p + 1, ' ');
  if (!p || std::sscanf(p, " %lu %lu %lu %lu", &a.start, &a.end, &a.env_start, &a.env_end) != 4) return ArgArea{};
  if (a.end <= a.start) return ArgArea{};
  return a;
}

struct WatchdogPlan {
  int target;   // pidfd of the watched process
  int control;  // read end of the pipe
  ArgArea area;
  char title[32];
};

void close_between(unsigned first, unsigned last) {
  if (first > last) return;
  if (::syscall(SYS_close_range, first, last, 0u) == 0) return;
  int limit = host::descriptor_limit();
  for (unsigned fd = first; fd <= last && fd < static_cast<unsigned>(limit); ++fd) ::close(static_cast<int>(fd));
}

// The watchdog's own title over its copy of the command line (and, when
// the title is longer, the environment that follows it, which it never
// reads).
void write_title(const WatchdogPlan &plan) {
  const ArgArea &a = plan.area;
  if (!a.start) return;
  unsigned long room = (a.env_start == a.end && a.env_end > a.end ? a.env_end : a.end) - a.start;
  char *p = reinterpret_cast<char *>(a.start);
  size_t len = std::strlen(plan.title);
  if (len >= room) len = room - 1;
  std::memcpy(p, plan.title, len);
  // NUL up to the end of the arguments: the title is the whole command line.
  unsigned long clear_to = len + 1 > a.end - a.start ? len + 1 : a.end - a.start;
  std::memset(p + len, 0, clear_to - len);
}

// Runs in the forked watchdog: async-signal-safe calls only (the owner may
// have other threads, whose locks it would inherit held).
[[noreturn]] void watchdog_main(const WatchdogPlan &plan) {
  // The terminal's signals must not disarm it; everything else is default,
  // so that no handler of the owner runs here.
  struct sigaction sa = {};
  sigemptyset(&sa.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    bool terminal = sig == SIGHUP || sig == SIGINT || sig == SIGQUIT || sig == SIGTERM ||
                    sig == SIGTSTP || sig == SIGTTIN || sig == SIGTTOU || sig == SIGPIPE;
    sa.sa_handler = terminal ? SIG_IGN : SIG_DFL;
    ::sigaction(sig, &sa, nullptr);  // the C library's own signals refuse: no matter
  }
  // Nothing else is held: not the terminal, not another job's pipe, not a
  // suspended process's socket.
  unsigned lo = static_cast<unsigned>(plan.target < plan.control ? plan.target : plan.control);
  unsigned hi = static_cast<unsigned>(plan.target < plan.control ? plan.control : plan.target);
  if (lo > 0) close_between(0, lo - 1);
  close_between(lo + 1, hi - 1);
  if (hi < ~0u) close_between(hi + 1, ~0u);
  ::prctl(PR_SET_NAME, "job-watchdog", 0, 0, 0);
  write_title(plan);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  for (;;) {
    pollfd fds[2] = {{plan.target, POLLIN, 0}, {plan.control, POLLIN, 0}};
    int r = ::poll(fds, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    if (r > 0 && fds[0].revents) ::_exit(0);  // the process has ended
    if (r > 0) {
      char byte;
      ssize_t n = ::read(plan.control, &byte, 1);
      if (n > 0 || (n < 0 && errno == EINTR)) continue;  // nothing is ever written
    }
    // End of file (or the watch itself failed): the owner is gone.
    host::pidfd_signal(plan.target, SIGKILL);
    ::_exit(0);
  }
}

}  // namespace

namespace host {

DWORD start_guard(int target, pid_t pid, Guard *guard) {
  const int saved_errno = errno;
  WatchdogPlan plan = {};
  plan.target = target;
  plan.area = arg_area();
  std::snprintf(plan.title, sizeof plan.title, "job-watchdog %d", static_cast<int>(pid));
  int pipe[2];
  if (sys.pipe2(pipe, O_CLOEXEC) != 0) {
    DWORD e = error_from_errno(errno);
    errno = saved_errno;
    return e;
  }
  plan.control = pipe[0];
  // Blocked across the fork, so that no signal reaches the watchdog before
  // it has set its dispositions.
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, &old);
  pid_t child = sys.fork();
  if (child == 0) watchdog_main(plan);
  int fork_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::close(pipe[0]);
  if (child < 0) {
    ::close(pipe[1]);
    errno = saved_errno;
    return error_from_errno(fork_error);
  }
  guard->pid = child;
  guard->control = pipe[1];
  errno = saved_errno;
  return ERROR_SUCCESS;
}

void stop_guard(Guard *guard) {
  if (guard->pid < 0) return;
  const int saved_errno = errno;
  // A child not yet waited for: its pid is still its own.
  ::kill(guard->pid, SIGKILL);
  siginfo_t info;
  robust_waitid(P_PID, static_cast<id_t>(guard->pid), &info, WEXITED);
  ::close(guard->control);
  guard->pid = guard->control = -1;
  errno = saved_errno;
}

}  // namespace host
