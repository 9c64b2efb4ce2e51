// Starting a program: fork, prepare the child, exec, and report a failed
// exec synchronously through a close-on-exec pipe.
#include <errno.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <new>

#include "../internal/error.h"
#include "../internal/process.h"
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
  return true;
}

ProcessState::~ProcessState() {
  if (pidfd < 0) return;  // never started
  int error;
  if (!reaped) reap(&error);
  ::close(pidfd);
}

namespace {

// Where the child failed, written into the report pipe.
enum Stage : int { stage_chdir = 1, stage_exec = 2 };
struct Failure {
  int stage;
  int error;
};

// Everything the child needs, prepared before fork: between fork and exec
// the child only makes async-signal-safe calls and never allocates.
struct ChildPlan {
  const char *program;
  char *const *argv;
  char *const *envp;
  const char *directory;  // null: stay where the caller is
  bool set_nice;
  int nice_value;
  bool inherit_handles;
  int report_fd;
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

// Descriptors 3 and up go. Marked close-on-exec, the report pipe among them
// stays usable until exec; kernels without that mark get them closed now,
// all but the report pipe.
void drop_descriptors(const ChildPlan &plan) {
  if (::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) == 0) return;
  int limit = descriptor_limit();
  for (int fd = 3; fd < limit; ++fd)
    if (fd != plan.report_fd) ::close(fd);
}

// The signals whose disposition is not the default (bit n - 1 for signal
// n), from the kernel's stat line of this process (its fields 33 and 34,
// the ignored and the caught signals, in decimal); every signal when that
// cannot be read. Asking costs one read instead of a sigaction per signal,
// and the stat line is made in half the time of the status text.
uint64_t changed_signals() {
  char text[1024];
  int fd = ::open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ~uint64_t(0);
  size_t got = 0;
  ssize_t n;
  while (got < sizeof text - 1 && ((n = ::read(fd, text + got, sizeof text - 1 - got)) > 0 ||
                                   (n < 0 && errno == EINTR)))
    if (n > 0) got += static_cast<size_t>(n);
  ::close(fd);
  text[got] = 0;
  // The name, field 2, is in parentheses and may hold anything: the fields
  // are counted from after its last ')', each after one blank, field 3
  // first.
  const char *p = std::strrchr(text, ')');
  if (!p) return ~uint64_t(0);
  ++p;
  uint64_t masks[2] = {};
  for (int field = 3; field <= 34; ++field) {
    if (*p != ' ') return ~uint64_t(0);
    ++p;
    const char *start = p;
    uint64_t v = 0;
    for (; *p >= '0' && *p <= '9'; ++p) v = v * 10 + static_cast<uint64_t>(*p - '0');
    if (field >= 33) {
      if (p == start || (*p != ' ' && *p != '\n' && *p != 0)) return ~uint64_t(0);
      masks[field - 33] = v;
    }
    while (*p && *p != ' ' && *p != '\n') ++p;
  }
  return masks[0] | masks[1];
}

[[noreturn]] void run_child(const ChildPlan &plan) {
  // Every disposition back to its default: one that the caller ignores
  // (SIGPIPE always, SIGINT while the launcher waits) would survive exec,
  // and a caught one must not run the caller's handler in this child. The
  // child has its own copy of the dispositions, so what it reads is what it
  // resets.
  struct sigaction dfl = {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  uint64_t changed = changed_signals();
  for (int sig = 1; sig < NSIG; ++sig)
    if (sig != SIGKILL && sig != SIGSTOP && (changed >> (sig - 1) & 1)) ::sigaction(sig, &dfl, nullptr);

  if (plan.directory && ::chdir(plan.directory) != 0) child_fail(plan, stage_chdir, errno);
  // A value that the user may not set leaves the inherited one: not an error.
  if (plan.set_nice) ::setpriority(PRIO_PROCESS, 0, plan.nice_value);
  if (!plan.inherit_handles) drop_descriptors(plan);

  // Last: a signal that is pending now takes its default action.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  sys.execve(plan.program, plan.argv, plan.envp);
  child_fail(plan, stage_exec, errno);
}

// Starts the child. With the real fork it is a vfork: the child borrows this
// process's memory until its exec, so no page table is copied (a fork of
// the launcher costs several times an exec here), and the caller resumes
// once the child has exec'd or ended. That is safe because the child writes
// nothing of the caller's but errno and never returns from this function.
// A replaced fork (fault-injection tests) is called as it stands.
// *borrowed tells whether it was a vfork.
pid_t start_child(const ChildPlan &plan, bool *borrowed) {
  *borrowed = sys.fork == ::fork;
  pid_t pid = *borrowed ? ::vfork() : sys.fork();
  if (pid == 0) run_child(plan);
  return pid;
}

DWORD error_of_failure(const Failure &f, const std::string &program) {
  if (f.stage == stage_chdir) {
    // A working directory that is missing or is no directory.
    if (f.error == ENOENT || f.error == ENOTDIR) return ERROR_DIRECTORY;
    return error_from_errno(f.error);
  }
  return error_for_path(f.error, program);
}

// Reaps a child that failed before exec or cannot be tracked. It has not
// been waited for, so its pid cannot have been reused.
void reap_pid(pid_t pid) {
  int status;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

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

    int report[2];
    if (sys.pipe2(report, O_CLOEXEC) != 0) {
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
    plan.report_fd = report[1];

    // All signals blocked across fork, so that no handler of the caller runs
    // in the child before its dispositions are reset.
    sigset_t all, old;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, &old);
    bool borrowed;
    pid_t child = start_child(plan, &borrowed);
    int fork_error = errno;
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ::close(report[1]);
    if (child < 0) {
      ::close(report[0]);
      discard();
      return error_from_errno(fork_error);
    }

    int pidfd = sys.pidfd_open(child, 0);
    int pidfd_error = errno;

    // End of file: exec succeeded and closed the child's end. After a vfork
    // there is no need to wait for that: this process resumes only once the
    // child has replaced its memory (past the point where exec can fail
    // back to it) or has ended, and a failure is written before it ends. So
    // an empty pipe means the exec is under way.
    Failure failure = {};
    size_t got = 0;
    pollfd ready = {report[0], POLLIN, 0};
    bool wait_for_report = true;
    if (borrowed) {
      int r;
      do r = ::poll(&ready, 1, 0);
      while (r < 0 && errno == EINTR);
      wait_for_report = r != 0;
    }
    while (wait_for_report && got < sizeof failure) {
      ssize_t n = robust_read(report[0], reinterpret_cast<char *>(&failure) + got,
                              sizeof failure - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    ::close(report[0]);

    if (got == sizeof failure || pidfd < 0) {
      // Untracked processes are not left running: without a pidfd nothing
      // could signal it safely later.
      if (got != sizeof failure) ::kill(child, SIGKILL);
      reap_pid(child);
      if (pidfd >= 0) ::close(pidfd);
      discard();
      return got == sizeof failure ? error_of_failure(failure, program)
                                   : error_from_errno(pidfd_error);
    }

    state->pid = child;
    state->pidfd = pidfd;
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
