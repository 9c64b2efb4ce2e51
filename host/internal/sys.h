// Host-internal: the system calls that tests make fail, and the clock they move.
//
// Every call of the host that a fault-injection test needs to fail goes
// through this one table, so that a test can replace an entry and make "the
// Nth call" fail with the errno it chooses; so does the clock, so that a test
// can move time past the host's time bounds. The entries start as the real
// calls.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cstddef>
#include <ctime>

namespace host {

struct SysCalls {
  void *(*malloc)(size_t size);
  pid_t (*fork)();
  // clone(2) as the C library offers it, without the optional arguments.
  int (*clone)(int (*fn)(void *), void *stack, int flags, void *arg);
  int (*execve)(const char *path, char *const argv[], char *const envp[]);
  int (*openat)(int dirfd, const char *path, int flags, mode_t mode);
  ssize_t (*read)(int fd, void *buf, size_t count);
  ssize_t (*write)(int fd, const void *buf, size_t count);
  int (*pipe2)(int fds[2], int flags);
  int (*socketpair)(int domain, int type, int protocol, int fds[2]);
  int (*pidfd_open)(pid_t pid, unsigned flags);
  // The directory reader's one call (file_listing.cpp).
  ssize_t (*getdents64)(int fd, void *buf, size_t count);
  // The clock of the directory memory's time bounds (file_listing.cpp).
  int (*clock_gettime)(clockid_t clock, timespec *now);
};

extern SysCalls sys;

// read, write and getdents64 of the table, and poll, send and recvmsg,
// called again while they fail with EINTR (async-signal-safe, so a forked
// guard may call them): the call's result, -1 with errno set for any other
// failure. A poll's timeout starts afresh after a signal (its callers wait
// without one). close is never retried.
ssize_t robust_read(int fd, void *buf, size_t count);
ssize_t robust_write(int fd, const void *buf, size_t count);
ssize_t robust_getdents(int fd, void *buf, size_t count);
int robust_poll(pollfd *fds, nfds_t n, int timeout_ms);
ssize_t robust_send(int fd, const void *buf, size_t count, int flags);
ssize_t robust_recvmsg(int fd, msghdr *message, int flags);
// pidfd_send_signal without extra information: 0, or the errno (errno itself
// is left as it was).
int pidfd_signal(int pidfd, int sig);
// waitid that retries on EINTR: the one wait for a child in the host. 0, or
// -1 with errno set.
int robust_waitid(idtype_t type, id_t id, siginfo_t *info, int options);

}  // namespace host
