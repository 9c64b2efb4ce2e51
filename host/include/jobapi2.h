// Job objects.
#pragma once

#include "windef.h"
#include "winnt.h"

// A new job object with no limits and no processes. lpJobAttributes and
// lpName are accepted and have no effect: this host has no namespace in
// which a job could be found again by name. NULL with
// ERROR_NOT_ENOUGH_MEMORY when the object cannot be made.
HANDLE CreateJobObjectA(LPSECURITY_ATTRIBUTES lpJobAttributes, LPCSTR lpName);
HANDLE CreateJobObjectW(LPSECURITY_ATTRIBUTES lpJobAttributes, LPCWSTR lpName);

// Sets a job's limits from JobObjectExtendedLimitInformation (a
// JOBOBJECT_EXTENDED_LIMIT_INFORMATION) or JobObjectBasicLimitInformation (a
// JOBOBJECT_BASIC_LIMIT_INFORMATION, with no limit flags). The limit flags
// honoured are JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE (the job's processes end
// when its last handle closes or when this process ends by any means,
// SIGKILL included), and JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK and
// JOB_OBJECT_LIMIT_BREAKAWAY_OK, which change nothing: processes started by
// a job's processes are never in the job. The other fields are not read.
// FALSE with ERROR_NOT_SUPPORTED for any other limit flag,
// ERROR_INVALID_PARAMETER for another class, a length that is not the
// structure's size, or a null block, ERROR_INVALID_HANDLE for a handle that
// is not a job, or the error of making the guard of a process (the limits
// then stay as they were).
BOOL SetInformationJobObject(HANDLE hJob, JOBOBJECTINFOCLASS JobObjectInformationClass,
                             LPVOID lpJobObjectInformation, DWORD cbJobObjectInformationLength);

// Puts a process into a job (a process already in it, or one that has
// already ended, is accepted). In a job that kills on close the process is
// guarded: by the parent-death signal it was started with, else by a
// watchdog. FALSE with ERROR_INVALID_HANDLE when either handle is not of
// its kind, or with the error of making the watchdog (ERROR_NOT_ENOUGH_MEMORY
// at the process limit), said as a warn line on the "job" channel: the
// process is in the job all the same, unguarded, and runs on; a later
// assignment tries again.
BOOL AssignProcessToJobObject(HANDLE hJob, HANDLE hProcess);
