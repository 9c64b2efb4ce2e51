// The Windows API surface of this host.
#pragma once

#include <cstdarg>

#include "windef.h"
#include "winerror.h"
#include "winnt.h"
#include "errhandlingapi.h"
#include "handleapi.h"
#include "synchapi.h"
#include "processthreadsapi.h"
#include "jobapi2.h"
#include "fileapi.h"
#include "processenv.h"
#include "winbase.h"
#include "stringapiset.h"
#include "consoleapi.h"
#include "libloaderapi.h"
#include "heapapi.h"
#include "sysinfoapi.h"
#include "winuser.h"
