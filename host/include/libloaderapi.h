// Modules and their exports.
//
// This host has two modules: the program itself, and "ntdll.dll", which
// stands for the host and answers export lookups from the shared objects
// loaded into the process (a host's own implementations of optional entries
// are supplied that way, for example with LD_PRELOAD).
#pragma once

#include "windef.h"

// NULL gives the handle of the program's own module. "ntdll.dll" or "ntdll"
// (letter case ignored) gives the host's module. Every other name fails:
// NULL, and GetLastError reports ERROR_MOD_NOT_FOUND. Handles are stable for
// the life of the process and need no release.
HMODULE GetModuleHandleW(LPCWSTR lpModuleName);

// The address of the export named lpProcName.
// On the host's module: the first definition of that name among the shared
// objects loaded into the process, in load order (preloaded objects first),
// never one of the program's own definitions, whether or not the program
// exports them. The program's module (or NULL) has no exports here.
// Failure gives NULL, and GetLastError reports ERROR_PROC_NOT_FOUND when the
// name is not exported (or is an ordinal, which this host does not number),
// ERROR_MOD_NOT_FOUND when hModule is not a module handle,
// ERROR_NOT_ENOUGH_MEMORY when the loaded objects could not be listed. Success
// leaves the last error unchanged.
FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
