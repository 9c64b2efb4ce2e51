// The thread's last-error value.
#pragma once

#include "windef.h"

// The calling thread's last error code, as the last failing call of this host left it.
DWORD GetLastError();

// Sets the calling thread's last error code.
void SetLastError(DWORD code);
