// Starting a program: a vfork-style clone that execs at once, or a fork that
// may wait before exec (a suspended start, or one that a watchdog must watch
// first); a failed exec is reported synchronously either way.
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

#include "../internal/error.h"
#include "../internal/guard.h"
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
  bool suspended;  // wait for the byte on report_fd before exec
  bool guarded;    // die with the caller
  pid_t caller;    // the caller's pid, for the guard's check
  int report_fd;   // the child's end of the socket (-1: report in failure)
  int caller_fd;   // the caller's end, closed in the child (-1: none)
  sigset_t mask;   // the caller's mask before the start
  Failure failure; // a vfork-style child's report
};

// The child's end. Not declared noreturn: in a vfork-style child a
// sanitizer would then take its stack for the calling thread's.
void child_exit(int code) {
  ::syscall(SYS_exit_group, code);
  __builtin_unreachable();
}

void child_fail(ChildPlan &plan, Stage stage, int error) {
  Failure f = {stage, error};
  if (plan.report_fd < 0) {
    plan.failure = f;
  } else {
    ssize_t n;
    do n = ::write(plan.report_fd, &f, sizeof f);
    while (n < 0 && errno == EINTR);
  }
  child_exit(127);
}

// Descriptors 3 and up go. Marked close-on-exec, the report socket among
// them stays usable until exec; kernels without that mark get them closed
// now, all but the report socket.
void drop_descriptors(const ChildPlan &plan) {
  if (::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) == 0) return;
  int limit = descriptor_limit();
  for (int fd = 3; fd < limit; ++fd)
    if (fd != plan.report_fd) ::close(fd);
}

int run_child(ChildPlan &plan) {
  if (plan.guarded) {
    // First: from here on the caller's end, however it comes, ends this
    // process. A caller that ended before the signal was set is no longer
    // the parent.
    ::syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
    if (::syscall(SYS_getppid) != plan.caller) child_exit(127);
  }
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
  if (!plan.inherit_handles) drop_descriptors(plan);

  if (plan.suspended) {
    char go;
    ssize_t n;
    do n = ::read(plan.report_fd, &go, 1);
    while (n < 0 && errno == EINTR);
    if (n != 1) child_exit(127);  // the caller has ended without resuming it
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

// Reads the child's report to its end: true with *failure set when it
// failed before exec (it then ends), false at end of file (exec closed the
// child's end: the program runs).
bool read_failure(int fd, Failure *failure) {
  size_t got = 0;
  while (got < sizeof *failure) {
    ssize_t n = robust_read(fd, reinterpret_cast<char *>(failure) + got, sizeof *failure - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  return got == sizeof *failure;
}

// The stack of a vfork-style child: ample for the child's few calls, with a
// sanitizer's larger frames too. One is mapped at the first start and kept:
// a child uses it only until its exec, while its caller sleeps, and the lock
// keeps two threads' children off it at once.
constexpr size_t child_stack_size = 64 * 1024;
std::mutex child_stack_lock;
void *child_stack = nullptr;

// Makes the child: by a vfork-style clone when it execs at once (plan has
// no report socket), else by fork. The child's pid, or -1 with errno set.
pid_t make_child(ChildPlan &plan) {
  if (plan.report_fd >= 0) {
    pid_t child = sys.fork();
    if (child == 0) child_exit(run_child(plan));
    return child;
  }
  std::lock_guard<std::mutex> hold(child_stack_lock);
  if (!child_stack) {
    void *stack = ::mmap(nullptr, child_stack_size, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) return -1;
    child_stack = stack;
  }
  // The child shares errno with this thread: what it leaves there is not
  // the caller's.
  const int saved_errno = errno;
  pid_t child = sys.clone(clone_entry, static_cast<char *>(child_stack) + child_stack_size,
                          CLONE_VM | CLONE_VFORK | SIGCHLD, &plan);
  errno = child < 0 ? errno : saved_errno;
  return child;
}

// Sends the byte that lets a suspended child exec, and reads its report.
// ERROR_SUCCESS once the program runs; otherwise the child has ended (or is
// ending) and the error says why.
DWORD let_go(int fd, const std::string &program) {
  char go = 1;
  ssize_t n;
  // No SIGPIPE for a child that has already ended: the report says why.
  do n = ::send(fd, &go, 1, MSG_NOSIGNAL);
  while (n < 0 && errno == EINTR);
  Failure failure = {};
  bool failed = read_failure(fd, &failure);
  if (!failed && n == 1) return ERROR_SUCCESS;
  // One that was ended before it was let go: as for TerminateProcess of a
  // process that has ended.
  return failed ? error_of_failure(failure, program) : ERROR_ACCESS_DENIED;
}

// Whether a guarded start needs a watchdog: the death signal follows the
// thread that set it up, and an exec that changes credentials clears it.
bool needs_watchdog(const std::string &program, const std::string &directory) {
  if (::gettid() != ::getpid()) return true;
  return exec_may_change_credentials(program, directory);
}

}  // namespace

int descriptor_limit() {
  struct rlimit rl;
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY || rl.rlim_cur > 65536)
    return 65536;
  return static_cast<int>(rl.rlim_cur);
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
    const bool watchdog = request.guarded && needs_watchdog(program, request.directory);
    // A child that must wait before exec lives on while this thread goes
    // on, which only fork gives.
    const bool forked = request.suspended || watchdog;

    std::vector<char *> argv;
    for (const std::string &a : request.argv) argv.push_back(const_cast<char *>(a.c_str()));
    if (argv.empty()) argv.push_back(const_cast<char *>(program.c_str()));
    argv.push_back(nullptr);

    // Allocated and registered now, so that nothing after the start can
    // fail for memory: a program that has started is never reported as not
    // started.
    auto state = std::make_shared<ProcessState>(0, -1);
    if (forked) state->program = program;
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

    // A forked child gets one socket both ways: it reports a failure on it,
    // waits on it to be let go, and exec closes its end.
    int ends[2] = {-1, -1};
    if (forked && sys.socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
      int e = errno;
      discard();
      return error_from_errno(e);
    }

    ChildPlan plan = {};
    plan.program = program.c_str();
    plan.argv = argv.data();
    plan.envp = environ;
    plan.directory = request.directory.empty() ? nullptr : request.directory.c_str();
    plan.set_nice = request.set_nice;
    plan.nice_value = request.nice_value;
    plan.inherit_handles = request.inherit_handles;
    plan.suspended = forked;
    // With a watchdog the signal is not wanted: it may follow a thread that
    // ends, and until the watchdog watches, the child waits on the socket,
    // which ends it with the caller as surely.
    plan.guarded = request.guarded && !watchdog;
    plan.caller = ::getpid();
    plan.report_fd = ends[1];
    plan.caller_fd = ends[0];

    // All signals blocked across the start, so that no handler of the
    // caller runs in the child before its dispositions are back to the
    // given ones; the child then takes the caller's mask from before.
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, &plan.mask);
    pid_t child = make_child(plan);
    int start_error = errno;
    ::pthread_sigmask(SIG_SETMASK, &plan.mask, nullptr);
    if (forked) ::close(ends[1]);
    if (child < 0) {
      if (forked) ::close(ends[0]);
      discard();
      return error_from_errno(start_error);
    }

    int pidfd = sys.pidfd_open(child, 0);
    int pidfd_error = errno;
    Failure failure = plan.failure;
    bool failed = failure.stage != stage_none;
    if (pidfd < 0 && !failed) {
      // Untracked processes are not left running: without a pidfd nothing
      // could signal it safely later. It has not been waited for, so the
      // pid is still its own.
      ::kill(child, SIGKILL);
    }
    if (failed || pidfd < 0) {
      if (forked) ::close(ends[0]);
      siginfo_t info;
      robust_waitid(P_PID, static_cast<id_t>(child), &info, WEXITED);
      if (pidfd >= 0) ::close(pidfd);
      discard();
      return failed ? error_of_failure(failure, program) : error_from_errno(pidfd_error);
    }

    state->pid = child;
    state->pidfd = pidfd;
    state->dies_with_owner = request.guarded && !watchdog;
    // Without its watchdog the program runs all the same, as it would have
    // without the job: a kill-on-close job that takes it in tries again,
    // and says so when it cannot.
    if (watchdog) start_guard(pidfd, child, &state->guard);
    if (forked && !request.suspended) {
      DWORD e = let_go(ends[0], program);
      ::close(ends[0]);
      if (e != ERROR_SUCCESS) {
        {
          std::lock_guard<std::mutex> hold(state->lock);
          state->reap_ending();
        }
        discard();
        return e;
      }
    } else if (forked) {
      state->control = ends[0];
    }
    if (thread_object) thread_object->tid = child;  // the first thread's id is the process id
    *process = process_handle;
    if (thread) *thread = thread_handle;
    if (pid) *pid = static_cast<DWORD>(child);
    return ERROR_SUCCESS;
  } catch (const std::bad_alloc &) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}

}  // namespace host
