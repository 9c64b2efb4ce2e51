// Host-internal: the watchdog that ends a process when its owner ends.
//
// A parent-death signal set in a new process covers most of what a
// kill-on-close job promises, and costs nothing (spawn.h). What it cannot
// cover gets a watchdog: a plain child of the owner that never execs, holds
// a pidfd of the process and the read end of a pipe whose write end only the
// owner holds, and sends SIGKILL through the pidfd when the pipe reads end
// of file, however the owner went. It shows in ps as "job-watchdog PID",
// not as a copy of the owner, so that killing the owner by its name
// does not kill it too.
#pragma once

#include <sys/types.h>

#include <windows.h>

namespace host {

struct Guard {
  pid_t pid = -1;    // the watchdog, a child of this process (-1: none)
  int control = -1;  // the write end of its pipe
};

// Starts a watchdog of the process that target (a pidfd of pid) refers to.
// ERROR_SUCCESS with *guard set, or the error of the pipe or the fork
// (ERROR_NOT_ENOUGH_MEMORY at the process limit). errno is left as it was.
DWORD start_guard(int target, pid_t pid, Guard *guard);

// Stops a watchdog: killed and reaped before its pipe closes, so that it
// never acts and leaves no zombie. Nothing happens for a guard without one.
void stop_guard(Guard *guard);

}  // namespace host
