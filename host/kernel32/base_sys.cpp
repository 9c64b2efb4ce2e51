// The injectable system-call table and the EINTR-safe helpers.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <windows.h>

#include "../internal/signals.h"
#include "../internal/sys.h"

namespace {

int real_openat(int dirfd, const char *path, int flags, mode_t mode) {
  return ::openat(dirfd, path, flags, mode);
}

int real_clone(int (*fn)(void *), void *stack, int flags, void *arg) {
  return ::clone(fn, stack, flags, arg);
}

int real_pidfd_open(pid_t pid, unsigned flags) {
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, flags));
}

ssize_t real_getdents64(int fd, void *buf, size_t count) { return ::getdents64(fd, buf, count); }

// The loop of every robust_ helper: call() again while it fails with EINTR.
template <class Call>
auto retrying(Call call) {
  decltype(call()) r;
  do r = call();
  while (r < 0 && errno == EINTR);
  return r;
}

// The exit code that GetExitCodeProcess handed out last, in the low half,
// and the signal it came from, in the high half: one word, so that a reader
// never pairs one call's code with another call's signal.
std::atomic<std::uint64_t> last_exit_code{0};

// Ends this process by sig, as a process that does not handle it: its
// default action restored and the signal unblocked, so that it acts at once.
// The core dump of SIGQUIT would be this process's, not the program's, and
// is turned off both ways: RLIMIT_CORE for a core file, and the dumpable
// flag for a core_pattern that pipes to a program, which the kernel feeds
// whatever the limit says. Returns only if the signal did not end it.
void end_by_signal(int sig) {
  if (sig == SIGQUIT) {
    struct rlimit core;
    if (::getrlimit(RLIMIT_CORE, &core) == 0) {
      core.rlim_cur = 0;
      ::setrlimit(RLIMIT_CORE, &core);
    }
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  }
  struct sigaction sa = {};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  ::sigaction(sig, &sa, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(sig);
}

}  // namespace

namespace host {

SysCalls sys = {
    ::malloc, ::fork, real_clone, ::execve, real_openat, ::read, ::write, ::pipe2, ::socketpair, real_pidfd_open,
    real_getdents64, ::clock_gettime,
};

ssize_t robust_read(int fd, void *buf, size_t count) {
  return retrying([&] { return sys.read(fd, buf, count); });
}

ssize_t robust_write(int fd, const void *buf, size_t count) {
  return retrying([&] { return sys.write(fd, buf, count); });
}

ssize_t robust_getdents(int fd, void *buf, size_t count) {
  return retrying([&] { return sys.getdents64(fd, buf, count); });
}

int robust_poll(pollfd *fds, nfds_t n, int timeout_ms) {
  return retrying([&] { return ::poll(fds, n, timeout_ms); });
}

ssize_t robust_send(int fd, const void *buf, size_t count, int flags) {
  return retrying([&] { return ::send(fd, buf, count, flags); });
}

ssize_t robust_recvmsg(int fd, msghdr *message, int flags) {
  return retrying([&] { return ::recvmsg(fd, message, flags); });
}

int pidfd_signal(int pidfd, int sig) {
  const int saved_errno = errno;
  int r = ::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0) == 0 ? 0 : errno;
  errno = saved_errno;
  return r;
}

void note_exit_code(DWORD code, int signal) {
  last_exit_code.store(static_cast<std::uint64_t>(static_cast<unsigned>(signal)) << 32 | code);
}

int robust_waitid(idtype_t type, id_t id, siginfo_t *info, int options) {
  return retrying([&] { return ::waitid(type, id, info, options); });
}

}  // namespace host

void ExitProcess(UINT uExitCode) {
  fflush(nullptr);
  // The code of a waited process that SIGINT (Ctrl+C) or SIGQUIT ended is
  // passed on as that signal, so that a shell running the launcher in a loop
  // stops as it would for the program itself; a program that exits with 130
  // gives an exit with 130.
  std::uint64_t last = last_exit_code.load();
  int sig = static_cast<int>(last >> 32);
  if (static_cast<DWORD>(last) == uExitCode && (sig == SIGINT || sig == SIGQUIT)) end_by_signal(sig);
  // Straight out: nothing the launcher holds is unwound, and the kernel
  // releases descriptors (a job's last handle among them) as the process ends.
  _exit(static_cast<int>(uExitCode & 0xff));
}
