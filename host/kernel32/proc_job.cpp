// Job objects: a job with JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE ends its
// processes when its last handle closes, and also when this process ends by
// any means, SIGKILL among them.
//
// The second half needs someone outside this process. For each process in
// such a job a small watchdog is started (it never execs): it holds a pidfd
// of the process and the read end of a pipe whose write end only this
// process holds (close-on-exec, so started programs drop it). End of file on
// the pipe means the job is gone, however that happened, and the watchdog
// sends SIGKILL through the pidfd; when the process ends first, the
// watchdog just exits. The watchdog is not the process's parent, so
// reaping, and with it the exit code, stays with this process.
//
// A job holds exactly the processes assigned to it: the processes that they
// start are never in it, as with JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "../internal/error.h"
#include "../internal/process.h"
#include "../internal/sys.h"

namespace {

struct Member {
  pid_t pid = 0;
  int pidfd = -1;           // the job's own pidfd of the process
  int watchdog_pidfd = -1;  // -1: no watchdog (the job is not set to kill)
  int control = -1;         // write end of the watchdog's pipe
  void *watchdog_stack = nullptr;  // the stack it runs on, when it shares this memory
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
// Where close_range works, the watchdog is started by clone with CLONE_VM:
// a process of its own that runs in this process's memory, on a stack of
// its own, so that nothing is copied (a fork of the launcher costs several
// times as much). It then must not touch anything of this process's but
// that stack, and so uses no part of the C library that keeps state: its
// system calls are made through syscall(2), and none of them fails while
// this process lives (a failure would write the errno of the thread that
// started it). Without close_range (the fallback closes descriptors that
// may not be open), and when a test has replaced fork, it is forked.

struct WatchdogPlan {
  int target;   // pidfd of the watched process
  int control;  // read end of the pipe
  int fd_limit;  // closing by hand, without close_range (forked watchdogs only)
};

// A watchdog's stack, which it runs on when it shares this process's memory.
constexpr size_t watchdog_stack_size = 64 * 1024;

// The first watchdog's stack lies in the program's zero-filled data, so that
// starting it maps nothing: an mmap of a new stack cost a third of the
// clone. Further watchdogs, while it is in use, get mapped stacks. Builds
// with AddressSanitizer map every stack, because it keeps state on the
// memory that a stack has used.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kStaticStack = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kStaticStack = false;
#else
constexpr bool kStaticStack = true;
#endif
#else
constexpr bool kStaticStack = true;
#endif
alignas(64) char first_stack[kStaticStack ? watchdog_stack_size : 64];
std::atomic<bool> first_stack_taken{false};

// A stack for a watchdog, or null with errno set.
void *take_stack() {
  bool expected = false;
  if (kStaticStack && first_stack_taken.compare_exchange_strong(expected, true)) return first_stack;
  void *mem = ::mmap(nullptr, watchdog_stack_size, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  return mem == MAP_FAILED ? nullptr : mem;
}

// Once nothing runs on it any more.
void give_back_stack(void *stack) {
  if (!stack) return;
  if (stack == first_stack) first_stack_taken.store(false);
  else ::munmap(stack, watchdog_stack_size);
}

void close_between(unsigned first, unsigned last, int fd_limit) {
  if (first > last) return;
  if (::syscall(SYS_close_range, first, last, 0u) == 0) return;
  for (unsigned fd = first; fd <= last && fd < static_cast<unsigned>(fd_limit); ++fd)
    ::syscall(SYS_close, static_cast<int>(fd));
}

// The record that rt_sigaction reads on the machines this host runs on. Only
// SIG_DFL and SIG_IGN are set, without flags, restorer or mask, so the
// layouts without a restorer field read the same values.
struct KernelSigaction {
  void (*handler)(int);
  unsigned long flags;
  void (*restorer)();
  unsigned char mask[8];
};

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
  // Nothing else is held: not the terminal, not another job's pipe.
  unsigned lo = static_cast<unsigned>(plan.target < plan.control ? plan.target : plan.control);
  unsigned hi = static_cast<unsigned>(plan.target < plan.control ? plan.control : plan.target);
  if (lo > 0) close_between(0, lo - 1, plan.fd_limit);
  close_between(lo + 1, hi - 1, plan.fd_limit);
  close_between(hi + 1, ~0u, plan.fd_limit);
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
    // End of file (or the watch itself failed): the job is gone.
    host::pidfd_signal(plan.target, SIGKILL);
    ::syscall(SYS_exit, 0);
  }
}

int watchdog_entry(void *plan) { return watchdog_main(*static_cast<const WatchdogPlan *>(plan)); }

int descriptor_limit() {
  struct rlimit rl;
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY || rl.rlim_cur > 65536)
    return 65536;
  return static_cast<int>(rl.rlim_cur);
}

bool close_range_works() {
  // An empty range past every descriptor: 0 where the call exists.
  static const bool works = ::syscall(SYS_close_range, ~0u, ~0u, 0u) == 0;
  return works;
}

// Starts the watchdog of plan: its pid, or -1 with errno set. *stack receives
// the stack to release once it has been reaped (null when it was forked).
pid_t launch_watchdog(const WatchdogPlan &plan, void **stack) {
  *stack = nullptr;
  if (host::sys.fork != ::fork || !close_range_works()) {
    WatchdogPlan forked = plan;
    forked.fd_limit = descriptor_limit();
    pid_t pid = host::sys.fork();
    if (pid == 0) ::_exit(watchdog_main(forked));
    return pid;
  }
  void *mem = take_stack();
  if (!mem) return -1;
  // The plan goes on the watchdog's own stack: the caller's copy is gone
  // once the caller returns, and the watchdog may not have read it by then.
  char *top = static_cast<char *>(mem) + watchdog_stack_size;
  auto *own = reinterpret_cast<WatchdogPlan *>(top - 64);
  *own = plan;
  pid_t pid = ::clone(watchdog_entry, own, CLONE_VM | SIGCHLD, own);
  if (pid < 0) {
    int e = errno;
    give_back_stack(mem);
    errno = e;
    return -1;
  }
  *stack = mem;
  return pid;
}

DWORD start_watchdog(Member *m) {
  int pipe[2];
  if (host::sys.pipe2(pipe, O_CLOEXEC) != 0) return host::error_from_errno(errno);
  WatchdogPlan plan = {m->pidfd, pipe[0], 0};
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, &old);
  void *stack;
  pid_t pid = launch_watchdog(plan, &stack);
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
    give_back_stack(stack);
    ::close(pipe[1]);
    return host::error_from_errno(e);
  }
  m->watchdog_pidfd = pidfd;
  m->watchdog_stack = stack;
  m->control = pipe[1];
  return ERROR_SUCCESS;
}

// Ends a member's watchdog without letting it act: it is killed and reaped
// before its pipe closes.
void stop_watchdog(Member *m) {
  if (m->watchdog_pidfd < 0) return;
  host::pidfd_signal(m->watchdog_pidfd, SIGKILL);
  siginfo_t info;
  while (::waitid(P_PIDFD, static_cast<id_t>(m->watchdog_pidfd), &info, WEXITED) < 0 &&
         errno == EINTR) {
  }
  ::close(m->watchdog_pidfd);
  ::close(m->control);
  // Reaped, so no longer running on its stack.
  give_back_stack(m->watchdog_stack);
  m->watchdog_stack = nullptr;
  m->watchdog_pidfd = m->control = -1;
}

void release(Member *m) {
  stop_watchdog(m);
  ::close(m->pidfd);
  m->pidfd = -1;
}

bool has_ended(const Member &m) {
  pollfd p = {m.pidfd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

JobObject::~JobObject() {
  // The kill is made here, synchronously; the watchdogs are only for the
  // case that this process ends without closing the job.
  bool kill = kills_on_close(limit_flags);
  for (Member &m : members) {
    if (kill) host::pidfd_signal(m.pidfd, SIGKILL);
    release(&m);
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
      DWORD e = start_watchdog(&job->members[i]);
      if (e != ERROR_SUCCESS) {
        for (size_t k = 0; k < i; ++k) stop_watchdog(&job->members[k]);
        return host::fail(e, FALSE);
      }
    }
  } else if (was && !now) {
    for (Member &m : job->members) stop_watchdog(&m);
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
        release(&job->members[i]);
        job->members.erase(job->members.begin() + static_cast<long>(i));
      } else {
        ++i;
      }
    }
    for (const Member &m : job->members)
      if (m.pid == process->state->pid) return TRUE;  // already in the job (and running)
    job->members.reserve(job->members.size() + 1);

    Member m;
    m.pid = process->state->pid;
    m.pidfd = ::fcntl(process->state->pidfd, F_DUPFD_CLOEXEC, 0);
    if (m.pidfd < 0) return host::fail(host::error_from_errno(errno), FALSE);
    if (kills_on_close(job->limit_flags)) {
      DWORD e = start_watchdog(&m);
      if (e != ERROR_SUCCESS) {
        ::close(m.pidfd);
        return host::fail(e, FALSE);
      }
    }
    job->members.push_back(m);
    return TRUE;
  } catch (const std::bad_alloc &) {
    return host::fail(ERROR_NOT_ENOUGH_MEMORY, FALSE);
  }
}
