// Host-internal: the guard that ends a process when its owner ends.
//
// A guard is a plain child of the owner that never execs. It holds a pidfd
// of the process and its end of a socket whose other end only the owner
// holds, and sends SIGKILL through the pidfd when the socket reads end of
// file, however the owner went: nothing the process does to itself (its
// user, its exec, its death signal, its session) reaches it. It kills that
// process alone, never its group or its children. It shows in ps as
// "job-watchdog PID", not as a copy of the owner, so that killing the owner
// by its name does not kill it too.
//
// A guarded start makes its guard first and lets the guard start the
// program (spawn.h), so that the program never runs a single instruction
// unguarded; a process that runs already gets a watchdog: a guard whose
// start is that process.
#pragma once

#include <sys/types.h>

#include <windows.h>

namespace host {

struct Guard {
  pid_t pid = -1;    // the guard, a child of this process (-1: none)
  int control = -1;  // the owner's end of its socket
};

// What a guard does first, in the guard (async-signal-safe calls only, as
// the owner may have other threads): it starts or names the process to
// watch and returns a pidfd of it, with *pid set, or -1 when there is none
// (the guard then ends). channel is the guard's end of the socket, for a
// report to the owner; arg is fork_guard's.
using GuardStart = int (*)(void *arg, int channel, pid_t *pid);

// Forks a guard that runs start, then watches what it returned.
// ERROR_SUCCESS with *guard set (the owner may read start's report on
// guard->control), or the error of the socket or the fork:
// ERROR_TOO_MANY_OPEN_FILES at the descriptor limit, ERROR_NO_PROC_SLOTS at
// the process limit. errno is left as it was.
DWORD fork_guard(GuardStart start, void *arg, Guard *guard);

// Starts a watchdog of the process that target (a pidfd of pid) refers to,
// which runs or waits already. As fork_guard.
DWORD start_guard(int target, pid_t pid, Guard *guard);

// Stops a guard: killed and reaped before its socket closes, so that it
// never acts and leaves no zombie. Nothing happens for a guard without one.
void stop_guard(Guard *guard);

}  // namespace host
