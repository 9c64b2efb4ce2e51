// The process object: reaping, the exit code, and what guards the process.
#include <errno.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../internal/guard.h"
#include "../internal/process.h"
#include "../internal/sys.h"

namespace host {

DWORD exit_code_from_wait(int code, int status) {
  if (code == CLD_EXITED) return static_cast<DWORD>(status) & 0xff;
  return 128u + static_cast<DWORD>(status);
}

void ProcessState::set_exit_status(const siginfo_t &info) {
  exit_code = exit_code_from_wait(info.si_code, info.si_status);
  end_signal = info.si_code == CLD_EXITED ? 0 : info.si_status;
}

bool ProcessState::reap(int *error) {
  std::lock_guard<std::mutex> hold(lock);
  if (reaped) return true;
  siginfo_t info = {};
  // By pidfd: never another child's status, and never a reused pid.
  if (robust_waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, WEXITED | WNOHANG) < 0) {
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
    set_exit_status(info);
  reaped = true;
  // Its guard has nothing left to guard, and is reaped now, so that none is
  // left behind when this process ends.
  stop_guard(&guard);
  if (control >= 0) ::close(control);
  control = -1;
  return true;
}

void ProcessState::reap_ending() {
  siginfo_t info = {};
  if (robust_waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, WEXITED) == 0) set_exit_status(info);
  reaped = true;
  stop_guard(&guard);
}

ProcessState::~ProcessState() {
  if (pidfd < 0) return;  // never started
  if (control >= 0 && !reaped) {
    // Never resumed: it must not run the program, and it ends now.
    pidfd_signal(pidfd, SIGKILL);
    reap_ending();
  }
  int error;
  if (!reaped) reap(&error);
  if (control >= 0) ::close(control);
  // The guard of a process that still runs goes with its last handle too:
  // no job holds the process any more.
  stop_guard(&guard);
  ::close(pidfd);
}

DWORD ProcessState::add_guard() {
  // A guard made at the start already holds it; one that could not be made
  // then gets another try, as a watchdog of the running process.
  if (guard_users == 0 && !reaped && guard.pid < 0) {
    DWORD e = start_guard(pidfd, pid, &guard);
    if (e != ERROR_SUCCESS) return e;
  }
  ++guard_users;
  return ERROR_SUCCESS;
}

void ProcessState::drop_guard() {
  if (guard_users > 0 && --guard_users == 0) stop_guard(&guard);
}

}  // namespace host
