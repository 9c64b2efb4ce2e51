// Waiting for objects.
#pragma once

#include "windef.h"

#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED 0x00000080u
#define WAIT_FAILED 0xFFFFFFFFu

// Waits until a process handle, or the thread handle of a started process,
// is signalled (the process has ended) or the timeout in milliseconds
// passes (INFINITE: no timeout; 0: just a test). WAIT_OBJECT_0, WAIT_TIMEOUT,
// or WAIT_FAILED with the last error set (ERROR_INVALID_HANDLE for any
// other handle, a job's included).
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
