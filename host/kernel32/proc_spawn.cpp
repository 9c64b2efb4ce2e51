// Starting a program. The ways to start one, by what the request asks, are
// the table start_modes below; a failed exec is reported synchronously in
// each of them.
#include <errno.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <mutex>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include "../internal/error.h"
#include "../internal/guard.h"
#include "../internal/image.h"
#include "../internal/process.h"
#include "../internal/signals.h"
#include "../internal/spawn.h"
#include "../internal/sys.h"

extern char **environ;

namespace host {

namespace {

// Where the child failed: in the report socket, or in the plan it shares
// with a vfork-style caller.
enum Stage : int { stage_none = 0, stage_chdir = 1, stage_exec = 2 };
struct Failure {
  int stage;
  int error;
};

// Everything the child needs, prepared before it is made: between its
// creation and exec it only makes async-signal-safe calls and never
// allocates (the caller may have other threads, whose locks the child would
// inherit held). A vfork-style child shares the caller's memory, and with
// it errno and this plan: it writes nothing else.
struct ChildPlan {
  const char *program;
  char *const *argv;
  char *const *envp;
  const char *directory;  // null: stay where the caller is
  bool set_nice;
  int nice_value;
  bool inherit_handles;
  bool waits;         // wait for the byte on report_fd before exec (a suspended start)
  bool death_signal;  // SIGKILL when the caller ends: the second line behind a guard
  pid_t caller;       // the caller's pid, for the death signal's check
  int report_fd;      // the child's end of the socket (-1: report in failure)
  int caller_fd;      // the caller's end, closed in the child (-1: none)
  int guard_fd;       // the caller's end of its guard's socket, to hand itself over on (-1: none)
  int guard_error;    // the errno of a hand-over that failed (0: none, or it went)
  sigset_t mask;      // the caller's mask before the start
  Failure failure;    // a vfork-style child's report
};

// The child's end. Neither declared nor seen to be noreturn (no
// __builtin_unreachable after it): before a call that does not return, a
// sanitizer takes the stack for the calling thread's, and a vfork-style
// child's is not.
void child_exit(int code) { ::syscall(SYS_exit_group, code); }

// A vfork-style child reports in the memory it shares and so makes no call
// that could be interrupted; only a forked child writes, through
// robust_write, which touches nothing but its own errno.
void child_fail(ChildPlan &plan, Stage stage, int error) {
  Failure f = {stage, error};
  if (plan.report_fd < 0) plan.failure = f;
  else robust_write(plan.report_fd, &f, sizeof f);
  child_exit(127);
}

// The hand-over's one message: a pid, and a pidfd as its descriptor. Set up
// by stores alone, so that a vfork-style child may make one.
struct HandOver {
  pid_t pid = -1;
  iovec data = {&pid, sizeof pid};
  alignas(cmsghdr) char space[CMSG_SPACE(sizeof(int))] = {};
  msghdr header = {};
  HandOver() {
    header.msg_iov = &data;
    header.msg_iovlen = 1;
    header.msg_control = space;
    header.msg_controllen = sizeof space;
  }
  HandOver(const HandOver &) = delete;
};

// Hands the child to its guard: a pidfd of itself, with its pid, sent on the
// guard's socket. The guard reads it before it can read the end of file of
// the caller's end, which this process holds until its exec: however soon
// the caller ends, the guard holds the program before it runs. No signal
// can interrupt the send, all of them blocked. A failure (no descriptor
// left) is left in the plan, and the program runs without its guard.
void hand_over(ChildPlan &plan) {
  HandOver message;
  message.pid = static_cast<pid_t>(::syscall(SYS_getpid));
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, message.pid, 0));
  if (pidfd < 0) {
    plan.guard_error = errno;
    return;
  }
  cmsghdr *rights = CMSG_FIRSTHDR(&message.header);
  rights->cmsg_level = SOL_SOCKET;
  rights->cmsg_type = SCM_RIGHTS;
  rights->cmsg_len = CMSG_LEN(sizeof(int));
  __builtin_memcpy(CMSG_DATA(rights), &pidfd, sizeof pidfd);
  if (::sendmsg(plan.guard_fd, &message.header, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof message.pid))
    plan.guard_error = errno;
  ::close(pidfd);
}

int run_child(ChildPlan &plan) {
  if (plan.death_signal) {
    // First: a caller that ended before the signal was set is no longer the
    // parent, and nothing runs.
    ::syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
    if (::syscall(SYS_getppid) != plan.caller) child_exit(127);
  }
  if (plan.guard_fd >= 0) hand_over(plan);
  // The caller's end is closed here, so that once the caller has gone,
  // however it went, a suspended child reads end of file below. (A sibling
  // made at the same moment by another thread holds a copy until its own
  // exec or end, which delays that end of file but never prevents it.)
  if (plan.caller_fd >= 0) ::close(plan.caller_fd);
  // What the host changed for the caller goes back to what the caller was
  // given; what it was given passes on, as exec passes it. The signals are
  // still blocked, so no handler of the caller runs here.
  restore_given_dispositions();

  if (plan.directory && ::chdir(plan.directory) != 0) child_fail(plan, stage_chdir, errno);
  // A value that the user may not set leaves the inherited one: not an error.
  if (plan.set_nice) ::setpriority(PRIO_PROCESS, 0, plan.nice_value);
  // Descriptors 3 and up go at exec, the report socket among them, which
  // stays usable until then; a kernel without that mark closes them now,
  // all but the report socket.
  if (!plan.inherit_handles) close_descriptors_from(3, CLOSE_RANGE_CLOEXEC, plan.report_fd);

  if (plan.waits) {
    char go;
    if (robust_read(plan.report_fd, &go, 1) != 1) child_exit(127);  // the caller ended without resuming it
  }

  // Last: a signal that is pending now takes the action it has in the
  // program.
  ::sigprocmask(SIG_SETMASK, &plan.mask, nullptr);
  sys.execve(plan.program, plan.argv, plan.envp);
  child_fail(plan, stage_exec, errno);
  return 127;
}

int clone_entry(void *plan) { return run_child(*static_cast<ChildPlan *>(plan)); }

DWORD error_of_failure(const Failure &f, const std::string &program) {
  if (f.stage == stage_chdir) {
    // A working directory that is missing or is no directory.
    if (f.error == ENOENT || f.error == ENOTDIR) return ERROR_DIRECTORY;
    return error_from_errno(f.error);
  }
  return error_for_path(f.error, program);
}

// Reads size bytes to their end: true when all came, false at an early end
// of file (or an error).
bool read_whole(int fd, void *buf, size_t size) {
  size_t got = 0;
  while (got < size) {
    ssize_t n = robust_read(fd, static_cast<char *>(buf) + got, size - got);
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

// The stack of a vfork-style child: ample for the child's few calls, with a
// sanitizer's larger frames too. One is mapped at the first start and kept:
// a child uses it only until its exec, while its caller sleeps, and the lock
// keeps two threads' children off it at once.
constexpr size_t child_stack_size = 64 * 1024;
std::mutex child_stack_lock;
void *child_stack = nullptr;

// With child_stack_lock held: the top of the stack, or null with errno set.
char *child_stack_top() {
  if (!child_stack) {
    void *stack = ::mmap(nullptr, child_stack_size, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) return nullptr;
    child_stack = stack;
  }
#if defined(__SANITIZE_ADDRESS__)
  // A child ends by exit_group inside its frames, whose scope marks stay in
  // the sanitizer's shadow of the stack: the next child starts clean.
  __asan_unpoison_memory_region(child_stack, child_stack_size);
#endif
  return static_cast<char *>(child_stack) + child_stack_size;
}

// In the guard (guard.h): waits for the program to hand itself over, and
// watches it. -1 when the caller's end closes first (no program came).
int receive_handed_over(void *, int channel, pid_t *pid) {
  HandOver message;
  if (robust_recvmsg(channel, &message.header, MSG_CMSG_CLOEXEC) != static_cast<ssize_t>(sizeof message.pid))
    return -1;
  cmsghdr *rights = CMSG_FIRSTHDR(&message.header);
  if (!rights || rights->cmsg_level != SOL_SOCKET || rights->cmsg_type != SCM_RIGHTS) return -1;
  int pidfd;
  __builtin_memcpy(&pidfd, CMSG_DATA(rights), sizeof pidfd);
  *pid = message.pid;
  return pidfd;
}

// One start in the making: what spawn_process asks of a start mode, and
// what that mode leaves it.
struct Start {
  explicit Start(const std::string &program_) : program(program_) {}
  const std::string &program;
  ChildPlan plan = {};
  pid_t pid = -1;
  int pidfd = -1;
  Guard guard;       // its guard, when it has one
  int control = -1;                   // a suspended child's socket
};

// Takes in a child that was made: ERROR_SUCCESS with its pidfd, or the
// error of its failure before exec (it is then reaped). One whose pidfd
// cannot be opened is killed and reaped too: nothing could signal it safely
// later. It has not been waited for, so the pid is still its own.
DWORD track(Start &s, pid_t child, const Failure &failure) {
  bool failed = failure.stage != stage_none;
  int pidfd = failed ? -1 : sys.pidfd_open(child, 0);
  int pidfd_error = errno;
  if (!failed && pidfd < 0) ::kill(child, SIGKILL);
  if (failed || pidfd < 0) {
    siginfo_t info;
    robust_waitid(P_PID, static_cast<id_t>(child), &info, WEXITED);
    return failed ? error_of_failure(failure, s.program) : error_from_errno(pidfd_error);
  }
  s.pid = child;
  s.pidfd = pidfd;
  return ERROR_SUCCESS;
}

// Runs make with every signal blocked, so that no handler of the caller
// runs in the child before its dispositions are back to the given ones; the
// child then takes the caller's mask from before, kept in the plan. make's
// result, with errno as make left it.
template <class Make>
pid_t with_signals_blocked(ChildPlan &plan, Make make) {
  sigset_t all;
  sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, &plan.mask);
  pid_t child = make();
  int error = errno;
  ::pthread_sigmask(SIG_SETMASK, &plan.mask, nullptr);
  errno = error;
  return child;
}

// Whether a death signal would hold as a second line: it follows the thread
// that made the child, which must then be the main one, lasting as long as
// the process.
bool death_signal_holds() { return ::gettid() == ::getpid(); }

// ---- The start modes ----

// No guard, not suspended: a vfork-style clone that execs at once. The
// calling thread sleeps until the exec; a failure comes back in the plan.
DWORD start_at_once(Start &s) {
  std::lock_guard<std::mutex> hold(child_stack_lock);
  char *top = child_stack_top();
  if (!top) return error_from_errno(errno);
  // The child shares errno with this thread: what it leaves there is not
  // the caller's.
  const int saved_errno = errno;
  pid_t child = with_signals_blocked(s.plan, [&] {
    return sys.clone(clone_entry, top, CLONE_VM | CLONE_VFORK | SIGCHLD, &s.plan);
  });
  if (child < 0) return error_of_start(errno);
  errno = saved_errno;
  return track(s, child, s.plan.failure);
}

// Guarded, not suspended: the guard first, then the program as at once,
// which hands itself over to the guard before anything else; the death
// signal as a second line. The caller never waits for the guard. Where no
// guard can be made (the process or descriptor limit), the program starts
// all the same; the job that takes it in tries again, and says why.
DWORD start_guarded(Start &s) {
  s.plan.death_signal = death_signal_holds();
  if (fork_guard(receive_handed_over, nullptr, &s.guard) != ERROR_SUCCESS) return start_at_once(s);
  s.plan.guard_fd = s.guard.control;
  DWORD e = start_at_once(s);
  if (e != ERROR_SUCCESS || s.plan.guard_error != 0) stop_guard(&s.guard);
  if (e == ERROR_NO_PROC_SLOTS) {
    // The guard took the last process slot, which the program gets now.
    s.plan.guard_fd = -1;
    return start_at_once(s);
  }
  return e;
}

// Suspended: a fork that waits before exec on one socket both ways: it
// reports a failure on it, waits on it to be let go, and exec closes its
// end. Its other end only the caller holds, so it never runs the program
// once the caller has ended.
DWORD start_suspended(Start &s) {
  int ends[2];
  if (sys.socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return error_from_errno(errno);
  s.plan.waits = true;
  s.plan.report_fd = ends[1];
  s.plan.caller_fd = ends[0];
  pid_t child = with_signals_blocked(s.plan, [&] {
    pid_t made = sys.fork();
    if (made == 0) child_exit(run_child(s.plan));
    return made;
  });
  int fork_error = errno;
  ::close(ends[1]);
  DWORD e = child < 0 ? error_of_start(fork_error) : track(s, child, Failure{});
  if (e != ERROR_SUCCESS) ::close(ends[0]);
  else s.control = ends[0];
  return e;
}

// Suspended and guarded: a watchdog of it before it can be let go, the
// death signal as a second line; without a watchdog it waits all the same,
// and the job that takes it in tries again.
DWORD start_suspended_guarded(Start &s) {
  s.plan.death_signal = death_signal_holds();
  DWORD e = start_suspended(s);
  if (e == ERROR_SUCCESS) start_guard(s.pidfd, s.pid, &s.guard);
  return e;
}

// By [suspended][ends_with_caller].
DWORD (*const start_modes[2][2])(Start &) = {
    {start_at_once, start_guarded},
    {start_suspended, start_suspended_guarded},
};

// Sends the byte that lets a suspended child exec, and reads its report.
// ERROR_SUCCESS once the program runs; otherwise the child has ended (or is
// ending) and the error says why.
DWORD let_go(int fd, const std::string &program) {
  char go = 1;
  // No SIGPIPE for a child that has already ended: the report says why.
  ssize_t n = robust_send(fd, &go, 1, MSG_NOSIGNAL);
  Failure failure = {};
  bool failed = read_whole(fd, &failure, sizeof failure);
  if (!failed && n == 1) return ERROR_SUCCESS;
  // One that was ended before it was let go: as for TerminateProcess of a
  // process that has ended.
  return failed ? error_of_failure(failure, program) : ERROR_ACCESS_DENIED;
}

}  // namespace

int descriptor_limit() {
  struct rlimit rl;
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY || rl.rlim_cur > 65536)
    return 65536;
  return static_cast<int>(rl.rlim_cur);
}

void close_descriptors_from(int first, unsigned flags, int keep) {
  // Marked close-on-exec, keep goes at exec with the rest: it may be in the
  // range then.
  bool whole_range = keep < first || (flags & CLOSE_RANGE_CLOEXEC);
  if (whole_range && ::syscall(SYS_close_range, static_cast<unsigned>(first), ~0u, flags) == 0) return;
  int limit = descriptor_limit();
  for (int fd = first; fd < limit; ++fd)
    if (fd != keep) ::close(fd);
}

DWORD resume_process(ProcessState *p, bool *was_suspended) {
  std::lock_guard<std::mutex> hold(p->lock);
  *was_suspended = p->control >= 0;
  if (p->control < 0) return ERROR_SUCCESS;
  int fd = p->control;
  p->control = -1;
  DWORD e = let_go(fd, p->program);
  ::close(fd);
  if (e != ERROR_SUCCESS) p->reap_ending();
  return e;
}

DWORD spawn_process(const SpawnRequest &request, HANDLE *process, HANDLE *thread, DWORD *pid) {
  if (!process) return ERROR_INVALID_PARAMETER;
  try {
    std::string program = request.program;
    // A relative program is the caller's file, not one in the new directory.
    if (!program.empty() && program[0] != '/' && !request.directory.empty()) {
      char cwd[PATH_MAX];
      if (!::getcwd(cwd, sizeof cwd)) return error_from_errno(errno);
      program = std::string(cwd) + "/" + program;
    }
    if (request.machine != 0) {
      DWORD e = check_image_machine(program, request.directory, request.machine);
      if (e != ERROR_SUCCESS) return e;
    }

    std::vector<char *> argv;
    for (const std::string &a : request.argv) argv.push_back(const_cast<char *>(a.c_str()));
    if (argv.empty()) argv.push_back(const_cast<char *>(program.c_str()));
    argv.push_back(nullptr);

    // Allocated and registered now, so that nothing after the start can
    // fail for memory: a program that has started is never reported as not
    // started.
    auto state = std::make_shared<ProcessState>(0, -1);
    if (request.suspended) state->program = program;
    auto *process_object = new ProcessObject(state);
    auto *thread_object = thread ? new ThreadObject(state, 0) : nullptr;
    HANDLE process_handle = nullptr, thread_handle = nullptr;
    auto discard = [&] {
      if (process_handle) close_handle(process_handle);
      else delete process_object;
      if (thread_handle) close_handle(thread_handle);
      else delete thread_object;
    };
    try {
      process_handle = new_handle(process_object);
      if (thread_object) thread_handle = new_handle(thread_object);
    } catch (const std::bad_alloc &) {
      discard();
      return ERROR_NOT_ENOUGH_MEMORY;
    }

    Start s(program);
    s.plan.program = program.c_str();
    s.plan.argv = argv.data();
    s.plan.envp = environ;
    s.plan.directory = request.directory.empty() ? nullptr : request.directory.c_str();
    s.plan.set_nice = request.set_nice;
    s.plan.nice_value = request.nice_value;
    s.plan.inherit_handles = request.inherit_handles;
    s.plan.caller = ::getpid();
    s.plan.report_fd = s.plan.caller_fd = s.plan.guard_fd = -1;
    DWORD e = start_modes[request.suspended][request.ends_with_caller](s);
    if (e != ERROR_SUCCESS) {
      discard();
      return e;
    }

    state->pid = s.pid;
    state->pidfd = s.pidfd;
    state->guard = s.guard;
    state->control = s.control;
    if (thread_object) thread_object->tid = s.pid;  // the first thread's id is the process id
    *process = process_handle;
    if (thread) *thread = thread_handle;
    if (pid) *pid = static_cast<DWORD>(s.pid);
    return ERROR_SUCCESS;
  } catch (const std::bad_alloc &) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}

}  // namespace host
