// Job objects: a job with JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE ends its
// processes when its last handle closes, and also when this process ends by
// any means, SIGKILL among them.
//
// The second half needs someone outside this process. A process in such a
// job has a watchdog, a forked child of this process that never execs: it
// holds a pidfd of the process and the read end of a pipe whose write end
// only this process holds (close-on-exec, so started programs drop it).
// End of file on the pipe means the owner is gone, however that happened,
// and the watchdog sends SIGKILL through the pidfd; when the process ends
// first, the watchdog just exits, and it is reaped when the process is
// (ProcessState::reap), so that a normal end leaves none behind. The
// watchdog is not the process's parent, so reaping, and with it the exit
// code, stays with this process.
//
// A job holds exactly the processes assigned to it: the processes that they
// start are never in it, as with JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "../internal/error.h"
#include "../internal/process.h"
#include "../internal/sys.h"

namespace {

struct Member {
  std::shared_ptr<host::ProcessState> process;
  bool guarded = false;  // counted in the process's guard_users
};

struct JobObject : host::Object {
  std::mutex lock;
  DWORD limit_flags = 0;
  std::vector<Member> members;
  ~JobObject() override;
};

bool kills_on_close(DWORD flags) { return flags & JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE; }

// ---- The watchdog ----

int descriptor_limit() {
  struct rlimit rl;
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY || rl.rlim_cur > 65536)
    return 65536;
  return static_cast<int>(rl.rlim_cur);
}

void close_between(unsigned first, unsigned last) {
  if (first > last) return;
  if (::syscall(SYS_close_range, first, last, 0u) == 0) return;
  unsigned limit = static_cast<unsigned>(descriptor_limit());
  for (unsigned fd = first; fd <= last && fd < limit; ++fd) ::close(static_cast<int>(fd));
}

// Runs in the watchdog, a fork of a process that may have other threads:
// async-signal-safe calls only.
[[noreturn]] void watch(int target, int control) {
  // The terminal's signals must not disarm it; the others end it as they
  // would end any process, and the signals are unblocked only after this.
  struct sigaction ign = {};
  sigemptyset(&ign.sa_mask);
  ign.sa_handler = SIG_IGN;
  for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGTSTP, SIGTTIN, SIGTTOU, SIGPIPE})
    ::sigaction(sig, &ign, nullptr);
  // Nothing else is held: not the terminal, not another job's pipe, not a
  // suspended process's socket.
  unsigned lo = static_cast<unsigned>(target < control ? target : control);
  unsigned hi = static_cast<unsigned>(target < control ? control : target);
  if (lo > 0) close_between(0, lo - 1);
  close_between(lo + 1, hi - 1);
  close_between(hi + 1, ~0u);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  for (;;) {
    pollfd fds[2] = {{target, POLLIN, 0}, {control, POLLIN, 0}};
    int r = ::poll(fds, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    if (r > 0 && fds[0].revents) ::_exit(0);  // the process has ended
    if (r > 0) {
      char byte;
      if (::read(control, &byte, 1) > 0) continue;  // nothing is ever written
    }
    // End of file (or the watch itself failed): the owner is gone.
    host::pidfd_signal(target, SIGKILL);
    ::_exit(0);
  }
}

// Starts the watchdog of a process: ERROR_SUCCESS, or the error of the pipe,
// the fork or the pidfd.
DWORD start_watchdog(host::ProcessState *p) {
  int pipe[2];
  if (host::sys.pipe2(pipe, O_CLOEXEC) != 0) return host::error_from_errno(errno);
  // Blocked across fork, so that no signal reaches the watchdog before it
  // has set its dispositions.
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, &old);
  pid_t pid = host::sys.fork();
  if (pid == 0) watch(p->pidfd, pipe[0]);
  int fork_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::close(pipe[0]);
  if (pid < 0) {
    ::close(pipe[1]);
    return host::error_from_errno(fork_error);
  }
  int pidfd = host::sys.pidfd_open(pid, 0);
  if (pidfd < 0) {
    int e = errno;
    // Not yet waited for, so the pid is still this child's.
    ::kill(pid, SIGKILL);
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ::close(pipe[1]);
    return host::error_from_errno(e);
  }
  p->guard_pidfd = pidfd;
  p->guard_control = pipe[1];
  return ERROR_SUCCESS;
}

}  // namespace

namespace host {

DWORD add_guard(ProcessState *p) {
  if (p->guard_users == 0 && !p->reaped) {
    DWORD e = start_watchdog(p);
    if (e != ERROR_SUCCESS) return e;
  }
  ++p->guard_users;
  return ERROR_SUCCESS;
}

void drop_guard(ProcessState *p) {
  if (p->guard_users > 0 && --p->guard_users == 0) stop_guard(p);
}

// Killed and reaped before its pipe closes, so that it never acts.
void stop_guard(ProcessState *p) {
  if (p->guard_pidfd < 0) return;
  pidfd_signal(p->guard_pidfd, SIGKILL);
  siginfo_t info;
  while (::waitid(P_PIDFD, static_cast<id_t>(p->guard_pidfd), &info, WEXITED) < 0 && errno == EINTR) {
  }
  ::close(p->guard_pidfd);
  ::close(p->guard_control);
  p->guard_pidfd = p->guard_control = -1;
}

}  // namespace host

namespace {

DWORD guard(Member *m) {
  std::lock_guard<std::mutex> hold(m->process->lock);
  DWORD e = host::add_guard(m->process.get());
  if (e == ERROR_SUCCESS) m->guarded = true;
  return e;
}

void unguard(Member *m) {
  if (!m->guarded) return;
  std::lock_guard<std::mutex> hold(m->process->lock);
  host::drop_guard(m->process.get());
  m->guarded = false;
}

bool has_ended(const Member &m) {
  pollfd p = {m.process->pidfd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

JobObject::~JobObject() {
  // The kill is made here, synchronously; the watchdogs are only for the
  // case that this process ends without closing the job.
  bool kill = kills_on_close(limit_flags);
  for (Member &m : members) {
    if (kill) host::pidfd_signal(m.process->pidfd, SIGKILL);
    unguard(&m);
  }
}

HANDLE create_job() {
  auto *job = new (std::nothrow) JobObject;
  if (!job) return host::fail(ERROR_NOT_ENOUGH_MEMORY, HANDLE(nullptr));
  try {
    return host::new_handle(job);
  } catch (const std::bad_alloc &) {
    delete job;
    return host::fail(ERROR_NOT_ENOUGH_MEMORY, HANDLE(nullptr));
  }
}

}  // namespace

HANDLE CreateJobObjectA(LPSECURITY_ATTRIBUTES lpJobAttributes, LPCSTR lpName) {
  return create_job();
}

HANDLE CreateJobObjectW(LPSECURITY_ATTRIBUTES lpJobAttributes, LPCWSTR lpName) {
  return create_job();
}

BOOL SetInformationJobObject(HANDLE hJob, JOBOBJECTINFOCLASS JobObjectInformationClass,
                             LPVOID lpJobObjectInformation, DWORD cbJobObjectInformationLength) {
  auto *job = host::object_of<JobObject>(hJob);
  if (!job) return host::fail(ERROR_INVALID_HANDLE, FALSE);
  if (!lpJobObjectInformation) return host::fail(ERROR_INVALID_PARAMETER, FALSE);
  JOBOBJECT_BASIC_LIMIT_INFORMATION basic;
  if (JobObjectInformationClass == JobObjectExtendedLimitInformation) {
    if (cbJobObjectInformationLength != sizeof(JOBOBJECT_EXTENDED_LIMIT_INFORMATION))
      return host::fail(ERROR_INVALID_PARAMETER, FALSE);
  } else if (JobObjectInformationClass == JobObjectBasicLimitInformation) {
    if (cbJobObjectInformationLength != sizeof(JOBOBJECT_BASIC_LIMIT_INFORMATION))
      return host::fail(ERROR_INVALID_PARAMETER, FALSE);
  } else {
    return host::fail(ERROR_INVALID_PARAMETER, FALSE);
  }
  // The extended block begins with the basic one.
  std::memcpy(&basic, lpJobObjectInformation, sizeof basic);
  const DWORD flags = basic.LimitFlags;
  const DWORD extended_only = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK |
                              JOB_OBJECT_LIMIT_BREAKAWAY_OK;
  if (JobObjectInformationClass == JobObjectBasicLimitInformation && (flags & extended_only))
    return host::fail(ERROR_INVALID_PARAMETER, FALSE);
  // Limits that this host does not enforce are refused, not ignored.
  if (flags & ~extended_only) return host::fail(ERROR_NOT_SUPPORTED, FALSE);

  std::lock_guard<std::mutex> hold(job->lock);
  bool was = kills_on_close(job->limit_flags), now = kills_on_close(flags);
  if (now && !was) {
    for (size_t i = 0; i < job->members.size(); ++i) {
      DWORD e = guard(&job->members[i]);
      if (e != ERROR_SUCCESS) {
        for (size_t k = 0; k < i; ++k) unguard(&job->members[k]);
        return host::fail(e, FALSE);
      }
    }
  } else if (was && !now) {
    for (Member &m : job->members) unguard(&m);
  }
  job->limit_flags = flags;
  return TRUE;
}

BOOL AssignProcessToJobObject(HANDLE hJob, HANDLE hProcess) {
  auto *job = host::object_of<JobObject>(hJob);
  auto *process = host::object_of<host::ProcessObject>(hProcess);
  if (!job || !process) return host::fail(ERROR_INVALID_HANDLE, FALSE);
  std::lock_guard<std::mutex> hold(job->lock);
  try {
    // Members that have ended need nothing more; letting them go keeps the
    // job's descriptors and watchdogs few.
    for (size_t i = 0; i < job->members.size();) {
      if (has_ended(job->members[i])) {
        unguard(&job->members[i]);
        job->members.erase(job->members.begin() + static_cast<long>(i));
      } else {
        ++i;
      }
    }
    for (const Member &m : job->members)
      if (m.process == process->state) return TRUE;  // already in the job (and running)
    job->members.reserve(job->members.size() + 1);

    Member m;
    m.process = process->state;
    if (kills_on_close(job->limit_flags)) {
      DWORD e = guard(&m);
      if (e != ERROR_SUCCESS) return host::fail(e, FALSE);
    }
    job->members.push_back(std::move(m));
    return TRUE;
  } catch (const std::bad_alloc &) {
    return host::fail(ERROR_NOT_ENOUGH_MEMORY, FALSE);
  }
}
