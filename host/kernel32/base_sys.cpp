// The injectable system-call table and the EINTR-safe helpers.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <windows.h>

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

int pidfd_signal(int pidfd, int sig) {
  const int saved_errno = errno;
  int r = ::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0) == 0 ? 0 : errno;
  errno = saved_errno;
  return r;
}

int robust_waitid(idtype_t type, id_t id, siginfo_t *info, int options) {
  return retrying([&] { return ::waitid(type, id, info, options); });
}

}  // namespace host

void ExitProcess(UINT uExitCode) {
  fflush(nullptr);
  // Straight out: nothing the launcher holds is unwound, and the kernel
  // releases descriptors (a job's last handle among them) as the process ends.
  _exit(static_cast<int>(uExitCode & 0xff));
}
