// System information.
#pragma once

#include "windef.h"

// Milliseconds since the system started, wrapping at 2^32.
DWORD GetTickCount();
