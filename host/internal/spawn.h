// Host-internal: starting a program, shared by CreateProcessW and ShellExecuteExW.
#pragma once

#include <string>
#include <vector>

#include <windows.h>

namespace host {

struct SpawnRequest {
  std::string program;            // POSIX path, executed as it stands (no PATH search)
  std::vector<std::string> argv;  // argv[0] first
  std::string directory;          // POSIX working directory; empty: the caller's
  bool set_nice = false;          // apply nice_value to the new process
  int nice_value = 0;
  bool inherit_handles = false;   // false: the new process has only 0, 1 and 2
  USHORT machine = 0;             // IMAGE_FILE_MACHINE_* that the image must be; 0: any
  bool suspended = false;         // stop short of exec until ProcessState::resume
};

// Starts the program. A program that cannot be executed is reported here,
// synchronously, with the real reason (the child writes its errno into a
// close-on-exec socket): ERROR_FILE_NOT_FOUND / ERROR_PATH_NOT_FOUND,
// ERROR_ACCESS_DENIED, ERROR_BAD_EXE_FORMAT, ERROR_DIRECTORY for a working
// directory that is missing or no directory, ERROR_NOT_SUPPORTED for an
// image of another machine (checked before anything is started). Suspended,
// the process is made and prepared but waits before exec, and these
// failures are reported when it is resumed. It waits on a socket whose
// other end only the caller holds, so that it never runs the program once
// the caller has ended, however it ended. The new process starts with the
// signal dispositions that the caller was given (signals.h), the caller's
// signal mask from before the start, and the caller's environment. A relative program is the caller's file, not one
// in the new directory; an empty argv gives argv[0] = program. A nice value
// that the user may not set is left out silently. ERROR_SUCCESS with
// *process set to a new process handle (and *thread to a thread handle, *pid
// to its id, when not null), or the system error code.
DWORD spawn_process(const SpawnRequest &request, HANDLE *process, HANDLE *thread, DWORD *pid);

}  // namespace host
