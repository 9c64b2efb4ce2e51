// Job objects: a job with JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE ends its
// processes when its last handle closes, and also when this process ends by
// any means, SIGKILL among them.
//
// The second half needs someone outside this process. A process in such a
// job has a watchdog, a child of this process that never execs: it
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
#include <sched.h>
#include <sys/mman.h>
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
//
// The watchdog is started by clone with CLONE_VM: a process of its own
// (SIGKILL of the owner does not reach it) that runs in this process's
// memory, on a stack of its own, so that nothing is copied: a fork of the
// launcher costs several times as much, and so does the end of a forked
// copy. It then must not touch anything of this process's but that stack,
// and so uses no part of the C library that keeps state: its system calls
// are made through syscall(2), and none of them fails while this process
// lives (a failure would write the errno of the thread that started it).
// That needs close_range (Linux 5.9): closing descriptors one by one would
// fail for those that are not open.

struct WatchdogPlan {
  int target;   // pidfd of the watched process
  int control;  // read end of the pipe
};

constexpr size_t watchdog_stack_size = 64 * 1024;

// The record that rt_sigaction reads on the machines this host runs on. Only
// SIG_DFL and SIG_IGN are set, without flags, restorer or mask, so the
// layouts without a restorer field read the same values.
struct KernelSigaction {
  void (*handler)(int);
  unsigned long flags;
  void (*restorer)();
  unsigned char mask[8];
};

void close_between(unsigned first, unsigned last) {
  if (first <= last) ::syscall(SYS_close_range, first, last, 0u);
}

// Runs in the watchdog: system calls only, see above. It ends with the exit
// system call and never returns. (It is not declared noreturn: a sanitizer
// would then take its stack for the starting thread's.)
int watchdog_main(const WatchdogPlan &plan) {
  // The terminal's signals must not disarm it; everything else is default,
  // so that no handler of the job's owner runs here.
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    bool terminal = sig == SIGHUP || sig == SIGINT || sig == SIGQUIT || sig == SIGTERM ||
                    sig == SIGTSTP || sig == SIGTTIN || sig == SIGTTOU || sig == SIGPIPE;
    KernelSigaction sa = {terminal ? SIG_IGN : SIG_DFL, 0, nullptr, {}};
    ::syscall(SYS_rt_sigaction, sig, &sa, nullptr, sizeof sa.mask);
  }
  // Nothing else is held: not the terminal, not another job's pipe, not a
  // suspended process's socket.
  unsigned lo = static_cast<unsigned>(plan.target < plan.control ? plan.target : plan.control);
  unsigned hi = static_cast<unsigned>(plan.target < plan.control ? plan.control : plan.target);
  if (lo > 0) close_between(0, lo - 1);
  close_between(lo + 1, hi - 1);
  close_between(hi + 1, ~0u);
  unsigned char none[8] = {};
  ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, none, nullptr, sizeof none);

  for (;;) {
    pollfd fds[2] = {{plan.target, POLLIN, 0}, {plan.control, POLLIN, 0}};
    // No handler is left to interrupt it, so no EINTR either.
    long r = ::syscall(SYS_ppoll, fds, 2, nullptr, nullptr, sizeof none);
    if (r > 0 && fds[0].revents) ::syscall(SYS_exit, 0);  // the process has ended
    if (r > 0) {
      char byte;
      if (::syscall(SYS_read, plan.control, &byte, 1) > 0) continue;  // nothing is ever written
    }
    // End of file (or the watch itself failed): the owner is gone.
    ::syscall(SYS_pidfd_send_signal, plan.target, SIGKILL, nullptr, 0);
    ::syscall(SYS_exit, 0);
  }
}

int watchdog_entry(void *plan) { return watchdog_main(*static_cast<const WatchdogPlan *>(plan)); }

bool close_range_works() {
  // An empty range past every descriptor: 0 where the call exists.
  static const bool works = ::syscall(SYS_close_range, ~0u, ~0u, 0u) == 0;
  return works;
}

// Starts the watchdog of a process: ERROR_SUCCESS, or the error of the pipe,
// the stack, the clone or the pidfd; ERROR_NOT_SUPPORTED without close_range.
DWORD start_watchdog(host::ProcessState *p) {
  if (!close_range_works()) return ERROR_NOT_SUPPORTED;
  void *stack = ::mmap(nullptr, watchdog_stack_size, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) return host::error_from_errno(errno);
  int pipe[2];
  if (host::sys.pipe2(pipe, O_CLOEXEC) != 0) {
    int e = errno;
    ::munmap(stack, watchdog_stack_size);
    return host::error_from_errno(e);
  }
  // The plan goes on the watchdog's own stack: the caller's copy is gone
  // once the caller returns, and the watchdog may not have read it by then.
  char *top = static_cast<char *>(stack) + watchdog_stack_size;
  auto *plan = reinterpret_cast<WatchdogPlan *>(top - 64);
  *plan = {p->pidfd, pipe[0]};
  // Blocked across clone, so that no signal reaches the watchdog before it
  // has set its dispositions.
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, &old);
  pid_t pid = host::sys.clone(watchdog_entry, plan, CLONE_VM | SIGCHLD, plan);
  int clone_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::close(pipe[0]);
  if (pid < 0) {
    ::close(pipe[1]);
    ::munmap(stack, watchdog_stack_size);
    return host::error_from_errno(clone_error);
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
    ::munmap(stack, watchdog_stack_size);
    return host::error_from_errno(e);
  }
  p->guard_pidfd = pidfd;
  p->guard_control = pipe[1];
  p->guard_stack = stack;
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
  // Reaped, so no longer running on its stack.
  ::munmap(p->guard_stack, watchdog_stack_size);
  p->guard_pidfd = p->guard_control = -1;
  p->guard_stack = nullptr;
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
