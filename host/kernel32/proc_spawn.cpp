// Starting a program: fork, prepare the child, exec (at once, or when a
// suspended start is resumed), and report a failed exec synchronously
// through a close-on-exec socket.
#include <errno.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <new>

#include "../internal/error.h"
#include "../internal/process.h"
#include "../internal/signals.h"
#include "../internal/spawn.h"
#include "../internal/sys.h"

extern char **environ;

namespace host {

int pidfd_signal(int pidfd, int sig) {
  if (::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0) == 0) return 0;
  return errno;
}

DWORD exit_code_from_wait(int code, int status) {
  if (code == CLD_EXITED) return static_cast<DWORD>(status) & 0xff;
  return 128u + static_cast<DWORD>(status);
}

bool ProcessState::reap(int *error) {
  std::lock_guard<std::mutex> hold(lock);
  if (reaped) return true;
  siginfo_t info = {};
  int r;
  // By pidfd: never another child's status, and never a reused pid.
  do r = ::waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, WEXITED | WNOHANG);
  while (r < 0 && errno == EINTR);
  if (r < 0) {
    *error = errno;
    return false;
  }
  if (info.si_pid == 0) {
    *error = 0;
    return false;
  }
  if (terminated && info.si_code == CLD_KILLED && info.si_status == SIGKILL)
    exit_code = terminate_code;
  else
    exit_code = exit_code_from_wait(info.si_code, info.si_status);
  reaped = true;
  // Its watchdog ends with it (or has already), and is reaped now, so that
  // none is left behind when this process ends.
  stop_guard(this);
  if (control >= 0) ::close(control);
  control = -1;
  return true;
}

namespace {

// Waits for a child that is sure to end soon (it was killed, or it is
// ending by itself) and reaps it; its exit code.
DWORD reap_now(int pidfd) {
  siginfo_t info = {};
  int r;
  do r = ::waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, WEXITED);
  while (r < 0 && errno == EINTR);
  return exit_code_from_wait(info.si_code, info.si_status);
}

}  // namespace

ProcessState::~ProcessState() {
  if (pidfd < 0) return;  // never started
  if (control >= 0 && !reaped) {
    // Never resumed: it must not run the program, and it ends now.
    pidfd_signal(pidfd, SIGKILL);
    reap_now(pidfd);
    reaped = true;
  }
  int error;
  if (!reaped) reap(&error);
  if (control >= 0) ::close(control);
  ::close(pidfd);
}

namespace {

// Where the child failed, written into the report socket.
enum Stage : int { stage_chdir = 1, stage_exec = 2 };
struct Failure {
  int stage;
  int error;
};

// Everything the child needs, prepared before fork: between fork and exec
// the child only makes async-signal-safe calls and never allocates (the
// caller may have other threads, whose locks the child would inherit held).
struct ChildPlan {
  const char *program;
  char *const *argv;
  char *const *envp;
  const char *directory;  // null: stay where the caller is
  bool set_nice;
  int nice_value;
  bool inherit_handles;
  bool suspended;
  int report_fd;   // the child's end of the socket
  int caller_fd;   // the caller's end, closed in the child
  sigset_t mask;   // the caller's mask before the start
};

[[noreturn]] void child_fail(const ChildPlan &plan, Stage stage, int error) {
  Failure f = {stage, error};
  ssize_t n;
  do n = ::write(plan.report_fd, &f, sizeof f);
  while (n < 0 && errno == EINTR);
  ::_exit(127);
}

// The highest descriptor number to close by hand, where close_range is
// missing. getrlimit is a plain system call, safe in the child.
int descriptor_limit() {
  struct rlimit rl;
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY || rl.rlim_cur > 65536)
    return 65536;
  return static_cast<int>(rl.rlim_cur);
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

[[noreturn]] void run_child(const ChildPlan &plan) {
  // Only the caller holds its end now: once the caller has gone, however
  // it went, a suspended child reads end of file below.
  ::close(plan.caller_fd);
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
    if (n != 1) ::_exit(127);  // the caller has ended without resuming it
  }

  // Last: a signal that is pending now takes the action it has in the
  // program.
  ::sigprocmask(SIG_SETMASK, &plan.mask, nullptr);
  sys.execve(plan.program, plan.argv, plan.envp);
  child_fail(plan, stage_exec, errno);
}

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

}  // namespace

DWORD ProcessState::resume(bool *was_suspended) {
  std::lock_guard<std::mutex> hold(lock);
  *was_suspended = control >= 0;
  if (control < 0) return ERROR_SUCCESS;
  int fd = control;
  control = -1;
  char go = 1;
  ssize_t n;
  // No SIGPIPE for a child that has already ended: the report says why.
  do n = ::send(fd, &go, 1, MSG_NOSIGNAL);
  while (n < 0 && errno == EINTR);
  Failure failure = {};
  bool failed = read_failure(fd, &failure);
  ::close(fd);
  if (!failed && n == 1) return ERROR_SUCCESS;
  // It failed, or ended before it could be let go: either way it has ended
  // or is ending.
  exit_code = reap_now(pidfd);
  reaped = true;
  stop_guard(this);
  // One that was ended before it was let go: as for TerminateProcess of a
  // process that has ended.
  return failed ? error_of_failure(failure, program) : ERROR_ACCESS_DENIED;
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

    // Allocated and registered now, so that nothing after fork can fail for
    // memory: a program that has started is never reported as not started.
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

    // One socket both ways: the child reports a failure on it, a suspended
    // child waits on it to be let go, and exec closes the child's end.
    int ends[2];
    if (sys.socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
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
    plan.suspended = request.suspended;
    plan.report_fd = ends[1];
    plan.caller_fd = ends[0];

    // All signals blocked across fork, so that no handler of the caller runs
    // in the child before its dispositions are back to the given ones; the
    // child then takes the caller's mask from before.
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, &plan.mask);
    pid_t child = sys.fork();
    if (child == 0) run_child(plan);
    int fork_error = errno;
    ::pthread_sigmask(SIG_SETMASK, &plan.mask, nullptr);
    ::close(ends[1]);
    if (child < 0) {
      ::close(ends[0]);
      discard();
      return error_from_errno(fork_error);
    }

    int pidfd = sys.pidfd_open(child, 0);
    int pidfd_error = errno;
    Failure failure = {};
    bool failed = false;
    if (pidfd < 0) {
      // Untracked processes are not left running: without a pidfd nothing
      // could signal it safely later. It has not been waited for, so the
      // pid is still its own.
      ::kill(child, SIGKILL);
    } else if (!request.suspended) {
      // End of file: exec succeeded and closed the child's end.
      failed = read_failure(ends[0], &failure);
    }
    if (failed || pidfd < 0) {
      ::close(ends[0]);
      int status;
      while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
      if (pidfd >= 0) ::close(pidfd);
      discard();
      return failed ? error_of_failure(failure, program) : error_from_errno(pidfd_error);
    }

    state->pid = child;
    state->pidfd = pidfd;
    if (request.suspended) state->control = ends[0];
    else ::close(ends[0]);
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
