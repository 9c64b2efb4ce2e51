// Host-internal: starting a program, shared by CreateProcessW and ShellExecuteExW.
#pragma once

#include <string>
#include <vector>

#include <windows.h>

namespace host {

struct ProcessState;

struct SpawnRequest {
  std::string program;            // POSIX path, executed as it stands (no PATH search)
  std::vector<std::string> argv;  // argv[0] first
  std::string directory;          // POSIX working directory; empty: the caller's
  bool set_nice = false;          // apply nice_value to the new process
  int nice_value = 0;
  bool inherit_handles = false;   // false: the new process has only 0, 1 and 2
  USHORT machine = 0;             // IMAGE_FILE_MACHINE_* that the image must be; 0: any
  bool suspended = false;         // stop short of exec until resume_process
  bool ends_with_caller = false;  // ends with the caller, from its first instruction (below)
};

// Starts the program: ERROR_SUCCESS with *process set to a new process
// handle (and *thread to a thread handle, *pid to its id, when not null), or
// the system error code, with the real reason of a program that cannot be
// executed (docs/host/processes.md has the rules).
//
// A program that cannot be executed is reported here, synchronously:
// ERROR_FILE_NOT_FOUND / ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED,
// ERROR_BAD_EXE_FORMAT, ERROR_DIRECTORY for a working directory that is
// missing or no directory, ERROR_NOT_SUPPORTED for an image of another
// machine (checked before anything is started), ERROR_NO_PROC_SLOTS at the
// process limit. A start that execs at once is a vfork-style clone
// (CLONE_VM | CLONE_VFORK, on a stack of its own): the thread that makes it
// waits until the exec, and a failure comes back in the memory they share.
// A suspended one is a fork, with a close-on-exec socket for the report:
// the process is made and prepared but waits on the socket, whose other end
// only the caller holds, so that it never runs the program once the caller
// has ended, however it ended; its failures are reported when it is
// resumed. The new process starts with the signal dispositions that the
// caller was given (signals.h), the caller's signal mask from before the
// start, and the caller's environment. A relative program is the caller's
// file, not one in the new directory; an empty argv gives argv[0] = program.
// A nice value that the user may not set is left out silently.
//
// Ending with the caller, the process is held by a guard (guard.h) from
// before its first instruction, whatever it does later: the guard is made
// first and makes the program, the caller's child all the same. Its
// parent-death signal is set too, as a second line. When no guard can be
// made (at the process or descriptor limit) the program runs all the same;
// the kill-on-close job that takes it in tries again, and says why.
DWORD spawn_process(const SpawnRequest &request, HANDLE *process, HANDLE *thread, DWORD *pid);

// Lets a suspended process go on to exec and reports how that went:
// ERROR_SUCCESS once the program runs (or when it was not suspended;
// *was_suspended tells which), or the error of the exec, the process then
// ended and reaped.
DWORD resume_process(ProcessState *process, bool *was_suspended);

}  // namespace host
