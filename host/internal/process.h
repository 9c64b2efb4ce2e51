// Host-internal: the objects behind process and thread handles, and the
// pieces of process creation that the kernel32 process area shares.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <memory>
#include <mutex>
#include <string>

#include <windows.h>

#include "guard.h"
#include "handle.h"
#include "sys.h"

namespace host {

// One started process. It is tracked by a pidfd, so that a reused process
// id is never signalled, and reaped only by the process that started it, so
// that the exit code is always there to collect. Its methods live in
// proc_state.cpp.
struct ProcessState {
  pid_t pid = 0;
  int pidfd = -1;

  std::mutex lock;        // guards the fields below
  bool reaped = false;
  DWORD exit_code = STILL_ACTIVE;
  bool terminated = false;  // TerminateProcess sent SIGKILL ...
  DWORD terminate_code = 0;  // ... and asked for this exit code
  int end_signal = 0;  // the signal that ended it, when exit_code is 128 + it

  // A suspended process: our end of the socket on which it waits to be let
  // go on to exec (-1 once resumed, or when it never was suspended), and
  // the program, for the error of a failed exec.
  int control = -1;
  std::string program;

  // What ends it with this process: its guard (guard.h), made at a start
  // that ends with its caller or by the first kill-on-close job that takes
  // it in, and shared by every such job (guard_users).
  Guard guard;
  int guard_users = 0;
  bool unguarded_said = false;  // a job has said that it could not guard it

  ProcessState(pid_t pid_, int pidfd_) : pid(pid_), pidfd(pidfd_) {}
  // Closes the pidfd, reaping the process first when it has already ended
  // (a process still running when its last handle closes stays a child of
  // this process until this process ends). A process still suspended is
  // ended and reaped: it never runs the program.
  ~ProcessState();

  // Collects the exit status when the process has ended, without waiting,
  // and stops its guard, which has nothing left to guard. True when the
  // exit code is known; false while it runs (*error 0) or when it cannot be
  // collected (*error holds the errno).
  bool reap(int *error);

  // With the lock held: exit_code and end_signal from a waitid result.
  void set_exit_status(const siginfo_t &info);

  // Waits for a process that is sure to end soon (it was killed, or it is
  // ending by itself), with the lock held, and reaps it.
  void reap_ending();

  // With the lock held: one more kill-on-close job wants the process
  // guarded. ERROR_SUCCESS when it is (a guard already there or started now
  // as a watchdog, or a process already reaped, which needs none), or the
  // error of starting the watchdog.
  DWORD add_guard();
  // With the lock held: one job less; the last one stops the guard.
  void drop_guard();
};

// A process handle, and a thread handle (which stands for the process's
// first thread and is signalled when the process has ended).
struct ProcessObject : Object {
  std::shared_ptr<ProcessState> state;
  explicit ProcessObject(std::shared_ptr<ProcessState> s) : state(std::move(s)) {}
};

struct ThreadObject : Object {
  std::shared_ptr<ProcessState> state;
  pid_t tid;
  ThreadObject(std::shared_ptr<ProcessState> s, pid_t tid_) : state(std::move(s)), tid(tid_) {}
};

// The exit code for a waitid result (si_code, si_status): the exit status
// for CLD_EXITED, 128 + N for a process ended by signal N (CLD_KILLED,
// CLD_DUMPED).
DWORD exit_code_from_wait(int code, int status);

// The nice value that the priority classes in creation flags ask for. With
// several classes the lowest priority (the highest nice value) wins. False
// when no class is given (the new process keeps the caller's nice value).
bool nice_from_creation_flags(DWORD flags, int *nice);

// Whether a process that this thread starts may set the nice value nice for
// itself, by the kernel's rule (raising it always, lowering it within
// RLIMIT_NICE or with CAP_SYS_NICE). A security module's refusal is not
// foreseen.
bool may_set_nice(int nice);

// The error of a failed fork or clone: ERROR_NO_PROC_SLOTS for EAGAIN (the
// process limit), else the errno's.
DWORD error_of_start(int error);

// How many descriptor numbers close_descriptors_from walks by hand where
// close_range is missing: the soft RLIMIT_NOFILE, at most 65536. Numbers
// from there on are left alone: one can be open only when the limit was
// lowered after it was opened, which nothing in this process does. A plain
// system call, safe in a forked or vfork-style child.
int descriptor_limit();

// Closes every descriptor from first on but keep (-1: none); with
// CLOSE_RANGE_CLOEXEC in flags, marks them close-on-exec instead where the
// kernel can (keep then too: it goes at exec as the rest). Async-signal-safe,
// and it allocates nothing: the spawned child and the guard use it.
void close_descriptors_from(int first, unsigned flags, int keep);

}  // namespace host
