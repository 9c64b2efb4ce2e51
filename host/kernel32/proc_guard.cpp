// The guard of a process (host/internal/guard.h): a forked child of the
// owner that never execs.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include <zelk/debug.h>

#include "../internal/error.h"
#include "../internal/guard.h"
#include "../internal/process.h"
#include "../internal/sys.h"

ZELK_DEFAULT_DEBUG_CHANNEL(job);

namespace {

// Where this process's command line lives, so that the guard can write its
// own over its copy of it, as setproctitle does: ps and pkill then see what
// it is. Zero when /proc does not say.
struct ArgArea {
  unsigned long start = 0, end = 0, env_start = 0, env_end = 0;
};

// In the guard, after its start: async-signal-safe, so no stdio. Fields 48
// to 51 of /proc/self/stat, counted from the state (field 3) after the
// name, which ends at the last ')'.
ArgArea read_arg_area() {
  ArgArea a;
  int fd = static_cast<int>(::syscall(SYS_openat, AT_FDCWD, "/proc/self/stat", O_RDONLY | O_CLOEXEC));
  if (fd < 0) return a;
  char text[2048];
  ssize_t n = host::robust_read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return a;
  text[n] = 0;
  const char *p = nullptr;
  for (const char *q = text; *q; ++q)
    if (*q == ')') p = q;
  if (!p) return a;
  ++p;
  for (int field = 3; field < 48 && p; ++field) {
    while (*p == ' ') ++p;
    while (*p && *p != ' ') ++p;
    if (!*p) p = nullptr;
  }
  unsigned long *values[] = {&a.start, &a.end, &a.env_start, &a.env_end};
  for (unsigned long *v : values) {
    if (!p) return ArgArea{};
    while (*p == ' ') ++p;
    if (*p < '0' || *p > '9') return ArgArea{};
    for (; *p >= '0' && *p <= '9'; ++p) *v = *v * 10 + static_cast<unsigned long>(*p - '0');
  }
  if (a.end <= a.start) return ArgArea{};
  return a;
}

// Everything the guard needs, prepared before it is forked.
struct GuardPlan {
  host::GuardStart start;
  void *arg;
  int channel;  // the guard's end of the socket
  int owner_end;
  // The job channel's err line for a kill that the kernel refuses, in the
  // form of every line of the channel, cut where the pid goes in: the guard
  // may not format it itself. Empty when the channel does not show errors;
  // the guard then keeps no standard error either.
  char refused_head[96];
  const char *refused_tail;
};

constexpr const char refused_tail[] =
    " runs on after its owner's end: its guard may not kill it (EPERM: it has made itself a user that "
    "this one may not signal)\n";

void write_all(int fd, const char *text, size_t len) {
  while (len > 0) {
    ssize_t n = host::robust_write(fd, text, len);
    if (n <= 0) return;
    text += n;
    len -= static_cast<size_t>(n);
  }
}

// The decimal digits of pid at the end of digits, as the guard may not
// format; their count.
size_t decimal(pid_t pid, char (&digits)[16]) {
  size_t n = 0;
  for (unsigned long v = static_cast<unsigned long>(pid); n == 0 || v > 0; v /= 10)
    digits[sizeof digits - 1 - n++] = static_cast<char>('0' + v % 10);
  return n;
}

// The refused kill's line, on the standard error that the guard kept.
void say_refused(const GuardPlan &plan, pid_t pid) {
  if (!plan.refused_head[0]) return;
  char digits[16];
  size_t n = decimal(pid, digits);
  write_all(2, plan.refused_head, std::strlen(plan.refused_head));
  write_all(2, digits + sizeof digits - n, n);
  write_all(2, plan.refused_tail, std::strlen(plan.refused_tail));
}

// The guard's own title over its copy of the command line (and, when the
// title is longer, the environment that follows it, which it never reads).
void write_title(const ArgArea &a, pid_t pid) {
  if (!a.start) return;
  char title[32] = "job-watchdog ";
  size_t len = std::strlen(title);
  char digits[16];
  size_t n = decimal(pid, digits);
  std::memcpy(title + len, digits + sizeof digits - n, n);
  len += n;
  title[len] = 0;
  unsigned long room = (a.env_start == a.end && a.env_end > a.end ? a.env_end : a.end) - a.start;
  char *p = reinterpret_cast<char *>(a.start);
  if (len >= room) len = room - 1;
  std::memcpy(p, title, len);
  // NUL up to the end of the arguments: the title is the whole command line.
  unsigned long clear_to = len + 1 > a.end - a.start ? len + 1 : a.end - a.start;
  std::memset(p + len, 0, clear_to - len);
}

// Runs in the forked guard: async-signal-safe calls only (the owner may
// have other threads, whose locks it would inherit held). Every signal is
// blocked on entry.
[[noreturn]] void guard_main(const GuardPlan &plan) {
  // First its own name, so that a kill of everything named like the owner
  // spares it from here on.
  ::prctl(PR_SET_NAME, "job-watchdog", 0, 0, 0);
  ::close(plan.owner_end);
  pid_t pid = -1;
  int target = plan.start(plan.arg, plan.channel, &pid);
  if (target < 0) ::_exit(0);

  // The terminal's signals must not disarm the guard; everything else is
  // default, so that no handler of the owner runs here.
  struct sigaction sa = {};
  sigemptyset(&sa.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    bool terminal = sig == SIGHUP || sig == SIGINT || sig == SIGQUIT || sig == SIGTERM ||
                    sig == SIGTSTP || sig == SIGTTIN || sig == SIGTTOU || sig == SIGPIPE;
    sa.sa_handler = terminal ? SIG_IGN : SIG_DFL;
    ::sigaction(sig, &sa, nullptr);  // the C library's own signals refuse: no matter
  }
  // Nothing else is held: not the terminal (but the standard error that the
  // err line needs), not another job's socket, not a suspended process's.
  // The target goes to 0 and the socket to 1, the target moved out of the
  // way first when the socket's move would close it.
  if (target == 1) target = ::fcntl(target, F_DUPFD_CLOEXEC, 3);
  if (target < 0 || ::dup2(plan.channel, 1) < 0 || ::dup2(target, 0) < 0) {
    // It cannot watch: the owner's end is the last word, now.
    host::pidfd_signal(target, SIGKILL);
    ::_exit(0);
  }
  host::close_descriptors_from(3, 0, -1);
  if (!plan.refused_head[0]) ::close(2);
  write_title(read_arg_area(), pid);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  for (;;) {
    pollfd fds[2] = {{0, POLLIN, 0}, {1, POLLIN, 0}};
    int r = host::robust_poll(fds, 2, -1);
    if (r > 0 && fds[0].revents) ::_exit(0);  // the process has ended
    if (r > 0) {
      char byte;
      ssize_t n = host::robust_read(1, &byte, 1);
      if (n > 0) continue;  // nothing is ever written
    }
    // End of file (or the watch itself failed): the owner is gone.
    if (host::pidfd_signal(0, SIGKILL) == EPERM) say_refused(plan, pid);
    ::_exit(0);
  }
}

// The start of a watchdog: the process it was given.
struct Watched {
  int target;
  pid_t pid;
};

int watch_given(void *arg, int, pid_t *pid) {
  auto *w = static_cast<Watched *>(arg);
  *pid = w->pid;
  return w->target;
}

}  // namespace

namespace host {

DWORD fork_guard(GuardStart start, void *arg, Guard *guard) {
  const int saved_errno = errno;
  GuardPlan plan = {};
  plan.start = start;
  plan.arg = arg;
  if (__zelk_dbg_class_enabled(&__zelk_dbch_job, __ZELK_DBCL_ERR) &&
      (__zelk_dbg_get_channel_flags(&__zelk_dbch_job) & (1u << __ZELK_DBCL_ERR))) {
    std::snprintf(plan.refused_head, sizeof plan.refused_head, "%04x:err:job:guard_main process ",
                  static_cast<unsigned>(GetCurrentThreadId()));
    plan.refused_tail = refused_tail;
  }
  int ends[2];
  if (sys.socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    DWORD e = error_of_start(errno);
    errno = saved_errno;
    return e;
  }
  plan.owner_end = ends[0];
  plan.channel = ends[1];
  // Blocked across the fork, so that no signal reaches the guard before it
  // has set its dispositions.
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, &old);
  pid_t child = sys.fork();
  if (child == 0) guard_main(plan);
  int fork_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::close(ends[1]);
  if (child < 0) {
    ::close(ends[0]);
    errno = saved_errno;
    return error_of_start(fork_error);
  }
  guard->pid = child;
  guard->control = ends[0];
  errno = saved_errno;
  return ERROR_SUCCESS;
}

DWORD start_guard(int target, pid_t pid, Guard *guard) {
  Watched w = {target, pid};
  return fork_guard(watch_given, &w, guard);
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

DWORD error_of_start(int error) {
  return error == EAGAIN ? ERROR_NO_PROC_SLOTS : error_from_errno(error);
}

}  // namespace host
