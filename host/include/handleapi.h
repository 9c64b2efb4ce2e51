// Handles to host objects (files, processes, threads, jobs).
#pragma once

#include "windef.h"

// Closes a handle of this host. Closing the last handle of a job with
// JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE ends the processes assigned to it.
// FALSE with ERROR_INVALID_HANDLE for a handle this host never handed out.
BOOL CloseHandle(HANDLE object);
