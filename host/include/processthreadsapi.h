// Processes and threads.
#pragma once

#include "windef.h"

#define STARTF_USESHOWWINDOW 0x00000001u
#define STARTF_USESIZE 0x00000002u
#define STARTF_USEPOSITION 0x00000004u
#define STARTF_USESTDHANDLES 0x00000100u

#define DEBUG_PROCESS 0x00000001u
#define DEBUG_ONLY_THIS_PROCESS 0x00000002u
#define CREATE_SUSPENDED 0x00000004u
#define DETACHED_PROCESS 0x00000008u
#define CREATE_NEW_CONSOLE 0x00000010u
#define NORMAL_PRIORITY_CLASS 0x00000020u
#define IDLE_PRIORITY_CLASS 0x00000040u
#define HIGH_PRIORITY_CLASS 0x00000080u
#define REALTIME_PRIORITY_CLASS 0x00000100u
#define CREATE_NEW_PROCESS_GROUP 0x00000200u
#define CREATE_UNICODE_ENVIRONMENT 0x00000400u
#define CREATE_SEPARATE_WOW_VDM 0x00000800u
#define CREATE_SHARED_WOW_VDM 0x00001000u
#define BELOW_NORMAL_PRIORITY_CLASS 0x00004000u
#define ABOVE_NORMAL_PRIORITY_CLASS 0x00008000u
#define EXTENDED_STARTUPINFO_PRESENT 0x00080000u
#define CREATE_NO_WINDOW 0x08000000u

#define STILL_ACTIVE 259u

#define PROC_THREAD_ATTRIBUTE_MACHINE_TYPE 0x00020019u
#define PROC_THREAD_ATTRIBUTE_JOB_LIST 0x0002000Du

typedef struct _STARTUPINFOW {
  DWORD cb;
  LPWSTR lpReserved;
  LPWSTR lpDesktop;
  LPWSTR lpTitle;
  DWORD dwX;
  DWORD dwY;
  DWORD dwXSize;
  DWORD dwYSize;
  DWORD dwXCountChars;
  DWORD dwYCountChars;
  DWORD dwFillAttribute;
  DWORD dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  LPBYTE lpReserved2;
  HANDLE hStdInput;
  HANDLE hStdOutput;
  HANDLE hStdError;
} STARTUPINFOW, *LPSTARTUPINFOW;

typedef struct _PROC_THREAD_ATTRIBUTE_LIST *PPROC_THREAD_ATTRIBUTE_LIST, *LPPROC_THREAD_ATTRIBUTE_LIST;

typedef struct _STARTUPINFOEXW {
  STARTUPINFOW StartupInfo;
  LPPROC_THREAD_ATTRIBUTE_LIST lpAttributeList;
} STARTUPINFOEXW, *LPSTARTUPINFOEXW;

typedef struct _PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
} PROCESS_INFORMATION, *PPROCESS_INFORMATION, *LPPROCESS_INFORMATION;

static_assert(sizeof(STARTUPINFOW) == 104);
static_assert(sizeof(STARTUPINFOEXW) == 112);

// Starts lpApplicationName (a DOS path; when NULL, the first word of
// lpCommandLine taken as a path, without a search). The new program gets its
// POSIX path as argv[0] and, as the rest, the arguments that the standard
// splitting rules give for lpCommandLine after its program name; when
// lpCommandLine begins with lpApplicationName itself, quoted ("name") or
// bare, exactly that text is the program name, so that no character of the
// name (a double quote in a POSIX directory) can change the split. It runs in
// lpCurrentDirectory (NULL: the caller's), with the caller's environment and
// terminal, and with the signal dispositions and mask that the caller was
// given: what this host set for the caller itself (SIGPIPE and, after
// SetConsoleCtrlHandler, SIGINT) is undone, what the caller inherited
// passes on as exec passes it.
// The priority classes in dwCreationFlags set its nice value (IDLE 19,
// BELOW_NORMAL 10, NORMAL 0, ABOVE_NORMAL -5, HIGH -10, REALTIME -20; of
// several, the lowest priority); a value the user may not set leaves the
// caller's. bInheritHandles FALSE: only descriptors 0, 1 and 2 are passed;
// TRUE: also every descriptor held without close-on-exec. With
// EXTENDED_STARTUPINFO_PRESENT the STARTUPINFOEXW's attribute list may force
// a machine type (PROC_THREAD_ATTRIBUTE_MACHINE_TYPE) and name the jobs
// that the process starts in (PROC_THREAD_ATTRIBUTE_JOB_LIST, an array of
// job handles; any other handle fails with ERROR_INVALID_HANDLE): in a job
// that kills on close it is guarded from its first instruction, and a guard
// that cannot be made leaves it running, unguarded, with a warn line on the
// "job" channel. CREATE_NEW_CONSOLE,
// DETACHED_PROCESS, CREATE_NEW_PROCESS_GROUP, CREATE_NO_WINDOW,
// CREATE_SEPARATE_WOW_VDM, CREATE_SHARED_WOW_VDM, lpTitle, wShowWindow and
// the security attributes have no visible effect.
// TRUE with *lpProcessInformation filled (dwThreadId is the process id). A
// program that cannot be started is reported here with the real reason:
// FALSE with ERROR_FILE_NOT_FOUND or ERROR_PATH_NOT_FOUND (missing),
// ERROR_ACCESS_DENIED (not executable), ERROR_BAD_EXE_FORMAT (no format
// that the system runs), ERROR_DIRECTORY (the working directory is missing
// or no directory), ERROR_NOT_SUPPORTED (the image is not of the forced
// machine; also for lpEnvironment, STARTF_USESTDHANDLES, CREATE_SUSPENDED
// and the debug flags, which this host does not provide),
// ERROR_INVALID_PARAMETER (a null lpStartupInfo or lpProcessInformation, a
// STARTUPINFOEXW too small or an attribute list not initialised).
// CREATE_SUSPENDED: the process exists (its id and handles are valid, it
// can be put into a job) but stops short of running the program until
// ResumeThread; the failures that only exec can find (a missing or
// unexecutable program, a missing working directory) are then reported by
// ResumeThread. A suspended process whose caller ends, by any means,
// never runs the program.
BOOL CreateProcessW(LPCWSTR lpApplicationName, LPWSTR lpCommandLine,
                    LPSECURITY_ATTRIBUTES lpProcessAttributes,
                    LPSECURITY_ATTRIBUTES lpThreadAttributes, BOOL bInheritHandles,
                    DWORD dwCreationFlags, LPVOID lpEnvironment,
                    LPCWSTR lpCurrentDirectory, LPSTARTUPINFOW lpStartupInfo,
                    LPPROCESS_INFORMATION lpProcessInformation);

// Attribute lists for STARTUPINFOEXW (contracts above the definitions).
BOOL InitializeProcThreadAttributeList(LPPROC_THREAD_ATTRIBUTE_LIST lpAttributeList,
                                       DWORD dwAttributeCount, DWORD dwFlags, PSIZE_T lpSize);
BOOL UpdateProcThreadAttribute(LPPROC_THREAD_ATTRIBUTE_LIST lpAttributeList, DWORD dwFlags,
                               DWORD_PTR Attribute, PVOID lpValue, SIZE_T cbSize,
                               PVOID lpPreviousValue, PSIZE_T lpReturnSize);
void DeleteProcThreadAttributeList(LPPROC_THREAD_ATTRIBUTE_LIST lpAttributeList);

// Lets a process made with CREATE_SUSPENDED go on to run its program
// (hThread is its thread handle) and waits until it does: 1, the previous
// suspend count; 0 for a process that was not suspended (or already
// resumed). (DWORD)-1 with the reason when the program could not be run
// (the errors that CreateProcessW reports otherwise; the process has then
// ended, with exit code 127), ERROR_ACCESS_DENIED when the process was
// ended before it was resumed, or ERROR_INVALID_HANDLE for a handle that
// is not a thread.
DWORD ResumeThread(HANDLE hThread);

// The exit code of a process: STILL_ACTIVE while it runs; once it has
// ended, its exit status, 128 + N when signal N ended it, or the code given
// to TerminateProcess. FALSE with ERROR_INVALID_HANDLE for a handle that is
// not a process, ERROR_INVALID_PARAMETER for a null lpExitCode, or another
// code when the status cannot be collected (someone else reaped it).
BOOL GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode);

// Ends a process with SIGKILL (sent through its pidfd, so never to a reused
// pid); its exit code becomes uExitCode. Returns before the process has
// gone; wait for the handle to know that. FALSE with ERROR_ACCESS_DENIED
// when the process has already ended, ERROR_INVALID_HANDLE for a handle
// that is not a process.
BOOL TerminateProcess(HANDLE hProcess, UINT uExitCode);

// The process id of a process handle; 0 with ERROR_INVALID_HANDLE otherwise.
DWORD GetProcessId(HANDLE process);

// The calling process's id (getpid) and the calling thread's id (gettid).
// They cannot fail.
DWORD GetCurrentProcessId();
DWORD GetCurrentThreadId();

[[noreturn]] void ExitProcess(UINT uExitCode);
