// System information.
#pragma once

#include "windef.h"

// Milliseconds since the system started (suspended time included), wrapping
// at 2^32. Never fails.
DWORD GetTickCount();
