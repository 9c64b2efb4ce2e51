// CreateProcessW and its attribute lists, exit codes, termination, ids.
#include <errno.h>
#include <linux/capability.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <new>

#include <zelk/debug.h>

#include "../internal/cmdline.h"
#include "../internal/dospath.h"
#include "../internal/error.h"
#include "../internal/job.h"
#include "../internal/process.h"
#include "../internal/signals.h"
#include "../internal/spawn.h"
#include "../internal/text.h"

ZELK_DEFAULT_DEBUG_CHANNEL(process);

namespace host {

bool nice_from_creation_flags(DWORD flags, int *nice) {
  static const struct {
    DWORD flag;
    int nice;
  } classes[] = {
      {IDLE_PRIORITY_CLASS, 19},  {BELOW_NORMAL_PRIORITY_CLASS, 10}, {NORMAL_PRIORITY_CLASS, 0},
      {ABOVE_NORMAL_PRIORITY_CLASS, -5}, {HIGH_PRIORITY_CLASS, -10}, {REALTIME_PRIORITY_CLASS, -20},
  };
  bool any = false;
  int lowest_priority = INT_MIN;
  for (const auto &c : classes) {
    if (!(flags & c.flag)) continue;
    any = true;
    if (c.nice > lowest_priority) lowest_priority = c.nice;
  }
  if (any) *nice = lowest_priority;
  return any;
}

bool may_set_nice(int nice) {
  // The new process starts with this thread's nice value, limits and
  // capabilities, and sets its own before exec: the kernel lets it raise
  // the value, and lower it to nice only within RLIMIT_NICE (20 - nice at
  // least) or with CAP_SYS_NICE, which counts in the initial user namespace
  // alone (its inode number is fixed).
  errno = 0;
  int now = ::getpriority(PRIO_PROCESS, 0);
  if (errno == 0 && nice >= now) return true;
  struct rlimit limit;
  if (::getrlimit(RLIMIT_NICE, &limit) == 0 &&
      (limit.rlim_cur == RLIM_INFINITY || static_cast<rlim_t>(20 - nice) <= limit.rlim_cur))
    return true;
  __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct caps[2] = {};
  if (::syscall(SYS_capget, &header, caps) != 0 || !(caps[0].effective & (1u << CAP_SYS_NICE))) return false;
  constexpr ino_t initial_user_namespace = 0xEFFFFFFD;
  struct stat ns;
  return ::stat("/proc/self/ns/user", &ns) != 0 || ns.st_ino == initial_user_namespace;
}

}  // namespace host

// ---- Attribute lists ----
//
// The caller's buffer holds a header and one entry per attribute. As on the
// documented platform, an entry keeps the caller's value pointer: the value
// must stay valid until the list is used by CreateProcessW.

namespace {

constexpr DWORD list_magic = 0x4c415450;  // marks an initialised list

struct ListHeader {
  DWORD magic;
  DWORD capacity;
  DWORD used;
  DWORD reserved;
};

struct ListEntry {
  DWORD_PTR attribute;
  PVOID value;
  SIZE_T size;
};

SIZE_T list_size(DWORD count) { return sizeof(ListHeader) + SIZE_T(count) * sizeof(ListEntry); }

// The buffer may have any alignment, so it is read and written by copies.
bool read_header(LPPROC_THREAD_ATTRIBUTE_LIST list, ListHeader *h) {
  if (!list) return false;
  std::memcpy(h, list, sizeof *h);
  return h->magic == list_magic;
}

void write_header(LPPROC_THREAD_ATTRIBUTE_LIST list, const ListHeader &h) {
  std::memcpy(list, &h, sizeof h);
}

ListEntry read_entry(LPPROC_THREAD_ATTRIBUTE_LIST list, DWORD i) {
  ListEntry e;
  std::memcpy(&e, reinterpret_cast<char *>(list) + list_size(i), sizeof e);
  return e;
}

void write_entry(LPPROC_THREAD_ATTRIBUTE_LIST list, DWORD i, const ListEntry &e) {
  std::memcpy(reinterpret_cast<char *>(list) + list_size(i), &e, sizeof e);
}

}  // namespace

// Prepares lpAttributeList for dwAttributeCount attributes. With a null list,
// or a *lpSize smaller than needed, FALSE with ERROR_INSUFFICIENT_BUFFER and
// *lpSize set to the size needed. ERROR_INVALID_PARAMETER for a null lpSize
// or non-zero dwFlags. On success *lpSize is left as it was.
BOOL InitializeProcThreadAttributeList(LPPROC_THREAD_ATTRIBUTE_LIST lpAttributeList,
                                       DWORD dwAttributeCount, DWORD dwFlags, PSIZE_T lpSize) {
  if (!lpSize || dwFlags != 0) return host::fail(ERROR_INVALID_PARAMETER, FALSE);
  SIZE_T needed = list_size(dwAttributeCount);
  if (!lpAttributeList || *lpSize < needed) {
    *lpSize = needed;
    return host::fail(ERROR_INSUFFICIENT_BUFFER, FALSE);
  }
  write_header(lpAttributeList, ListHeader{list_magic, dwAttributeCount, 0, 0});
  return TRUE;
}

// Records one attribute. PROC_THREAD_ATTRIBUTE_MACHINE_TYPE (a USHORT
// IMAGE_FILE_MACHINE_* value, cbSize 2) and PROC_THREAD_ATTRIBUTE_JOB_LIST
// (an array of job handles, cbSize a non-zero multiple of a handle's size)
// are supported; other attributes fail with ERROR_NOT_SUPPORTED. ERROR_INVALID_PARAMETER for a list that was not
// initialised, non-zero dwFlags, a wrong size or null value, or an attribute
// already in the list; ERROR_INSUFFICIENT_BUFFER when the list is full.
// lpPreviousValue and lpReturnSize are not used.
BOOL UpdateProcThreadAttribute(LPPROC_THREAD_ATTRIBUTE_LIST lpAttributeList, DWORD dwFlags,
                               DWORD_PTR Attribute, PVOID lpValue, SIZE_T cbSize,
                               PVOID /*lpPreviousValue*/, PSIZE_T /*lpReturnSize*/) {
  ListHeader h;
  if (!read_header(lpAttributeList, &h) || dwFlags != 0)
    return host::fail(ERROR_INVALID_PARAMETER, FALSE);
  if (Attribute == PROC_THREAD_ATTRIBUTE_MACHINE_TYPE) {
    if (!lpValue || cbSize != sizeof(USHORT)) return host::fail(ERROR_INVALID_PARAMETER, FALSE);
  } else if (Attribute == PROC_THREAD_ATTRIBUTE_JOB_LIST) {
    if (!lpValue || cbSize == 0 || cbSize % sizeof(HANDLE) != 0) return host::fail(ERROR_INVALID_PARAMETER, FALSE);
  } else {
    return host::fail(ERROR_NOT_SUPPORTED, FALSE);
  }
  for (DWORD i = 0; i < h.used; ++i)
    if (read_entry(lpAttributeList, i).attribute == Attribute)
      return host::fail(ERROR_INVALID_PARAMETER, FALSE);
  if (h.used == h.capacity) return host::fail(ERROR_INSUFFICIENT_BUFFER, FALSE);
  write_entry(lpAttributeList, h.used, ListEntry{Attribute, lpValue, cbSize});
  ++h.used;
  write_header(lpAttributeList, h);
  return TRUE;
}

// Marks the list as no longer initialised; it holds nothing to release.
void DeleteProcThreadAttributeList(LPPROC_THREAD_ATTRIBUTE_LIST lpAttributeList) {
  ListHeader h;
  if (!read_header(lpAttributeList, &h)) return;
  h.magic = 0;
  write_header(lpAttributeList, h);
}

// ---- CreateProcessW ----

namespace {

// What an attribute list asks for: the forced machine type (0 when none) and
// the jobs that the new process starts in. ERROR_SUCCESS, ERROR_INVALID_HANDLE
// for a job list that holds anything but job handles, or
// ERROR_INVALID_PARAMETER for a list that was not initialised.
DWORD read_list(LPPROC_THREAD_ATTRIBUTE_LIST list, USHORT *machine, std::vector<HANDLE> *jobs) {
  *machine = 0;
  if (!list) return ERROR_SUCCESS;
  ListHeader h;
  if (!read_header(list, &h)) return ERROR_INVALID_PARAMETER;
  for (DWORD i = 0; i < h.used; ++i) {
    ListEntry e = read_entry(list, i);
    if (e.attribute == PROC_THREAD_ATTRIBUTE_MACHINE_TYPE) std::memcpy(machine, e.value, sizeof *machine);
    if (e.attribute != PROC_THREAD_ATTRIBUTE_JOB_LIST) continue;
    for (SIZE_T k = 0; k < e.size / sizeof(HANDLE); ++k) {
      HANDLE job;
      std::memcpy(&job, static_cast<const char *>(e.value) + k * sizeof job, sizeof job);
      if (!host::is_job(job)) return ERROR_INVALID_HANDLE;
      jobs->push_back(job);
    }
  }
  return ERROR_SUCCESS;
}

DWORD create_process(LPCWSTR application, LPCWSTR command_line, BOOL inherit, DWORD flags,
                     LPVOID environment, LPCWSTR directory, LPSTARTUPINFOW startup,
                     LPPROCESS_INFORMATION info) {
  if (!startup || !info || (!application && !command_line)) return ERROR_INVALID_PARAMETER;
  // Requests whose effect this host cannot give fail rather than being
  // silently dropped.
  if (flags & (DEBUG_PROCESS | DEBUG_ONLY_THIS_PROCESS)) return ERROR_NOT_SUPPORTED;
  if (environment) return ERROR_NOT_SUPPORTED;
  if (startup->dwFlags & STARTF_USESTDHANDLES) return ERROR_NOT_SUPPORTED;

  host::SpawnRequest request;
  std::vector<HANDLE> jobs;
  if (flags & EXTENDED_STARTUPINFO_PRESENT) {
    if (startup->cb < sizeof(STARTUPINFOEXW)) return ERROR_INVALID_PARAMETER;
    auto *extended = reinterpret_cast<LPSTARTUPINFOEXW>(startup);
    DWORD e = read_list(extended->lpAttributeList, &request.machine, &jobs);
    if (e != ERROR_SUCCESS) return e;
  }
  // Made in a job that ends it with this process, it ends with this process
  // from its first instruction, not only from the assignment on.
  for (HANDLE job : jobs)
    if (host::job_kills_on_close(job)) request.ends_with_caller = true;

  // With the application named, its own form at the start of the command
  // line is passed over as it stands, so that a name holding a quote or a
  // blank cannot move the split of the arguments behind it.
  std::vector<std::u16string> args;
  if (command_line && application)
    args = host::split_command_line_for(host::view(command_line), host::view(application));
  else if (command_line)
    args = host::split_command_line(host::view(command_line), true);
  // Without an application name the program is the command line's first
  // word, taken as a path as it stands (no search, no extension added).
  std::u16string_view program = application ? host::view(application) : std::u16string_view(args[0]);
  DWORD e = host::posix_path_from_dos(program, &request.program);
  if (e != ERROR_SUCCESS) return e;
  request.argv.push_back(request.program);
  for (size_t i = 1; i < args.size(); ++i) request.argv.push_back(host::posix_from_utf16(args[i]));

  // A directory that cannot even be named is as invalid as a missing one.
  if (directory && host::posix_path_from_dos(host::view(directory), &request.directory) != ERROR_SUCCESS)
    return ERROR_DIRECTORY;
  if (directory && request.directory.empty()) return ERROR_DIRECTORY;

  request.set_nice = host::nice_from_creation_flags(flags, &request.nice_value);
  // The start does not fail for a value that may not be set; it says so.
  const bool nice_kept = request.set_nice && !host::may_set_nice(request.nice_value);
  request.inherit_handles = inherit != FALSE;
  request.suspended = (flags & CREATE_SUSPENDED) != 0;

  HANDLE process = nullptr, thread = nullptr;
  DWORD pid = 0;
  e = host::spawn_process(request, &process, &thread, &pid);
  if (e != ERROR_SUCCESS) return e;
  if (nice_kept)
    WARN("process %u keeps the nice value it inherited: nice %d, which its priority class asks for, is not "
         "allowed for this user\n",
         static_cast<unsigned>(pid), request.nice_value);
  // The process runs, or waits to: a guard that cannot be made leaves it
  // unguarded in its jobs (join_job says so), not unstarted.
  auto *object = host::object_of<host::ProcessObject>(process);
  for (HANDLE job : jobs) host::join_job(job, object->state);
  info->hProcess = process;
  info->hThread = thread;
  info->dwProcessId = pid;
  info->dwThreadId = pid;
  return ERROR_SUCCESS;
}

}  // namespace

BOOL CreateProcessW(LPCWSTR lpApplicationName, LPWSTR lpCommandLine,
                    LPSECURITY_ATTRIBUTES /*lpProcessAttributes*/,
                    LPSECURITY_ATTRIBUTES /*lpThreadAttributes*/, BOOL bInheritHandles,
                    DWORD dwCreationFlags, LPVOID lpEnvironment, LPCWSTR lpCurrentDirectory,
                    LPSTARTUPINFOW lpStartupInfo, LPPROCESS_INFORMATION lpProcessInformation) {
  DWORD e;
  try {
    e = create_process(lpApplicationName, lpCommandLine, bInheritHandles, dwCreationFlags,
                       lpEnvironment, lpCurrentDirectory, lpStartupInfo, lpProcessInformation);
  } catch (const std::bad_alloc &) {
    e = ERROR_NOT_ENOUGH_MEMORY;
  }
  if (e != ERROR_SUCCESS) return host::fail(e, FALSE);
  return TRUE;
}

// ---- Resuming, exit codes, termination, ids ----

namespace {

std::shared_ptr<host::ProcessState> process_of(HANDLE h) {
  auto *p = host::object_of<host::ProcessObject>(h);
  return p ? p->state : nullptr;
}

}  // namespace

DWORD ResumeThread(HANDLE hThread) {
  auto *t = host::object_of<host::ThreadObject>(hThread);
  if (!t) return host::fail(ERROR_INVALID_HANDLE, DWORD(-1));
  bool was_suspended;
  DWORD e = host::resume_process(t->state.get(), &was_suspended);
  if (e != ERROR_SUCCESS) return host::fail(e, DWORD(-1));
  return was_suspended ? 1 : 0;
}

BOOL GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode) {
  auto state = process_of(hProcess);
  if (!state) return host::fail(ERROR_INVALID_HANDLE, FALSE);
  if (!lpExitCode) return host::fail(ERROR_INVALID_PARAMETER, FALSE);
  int error;
  if (state->reap(&error)) {
    std::lock_guard<std::mutex> hold(state->lock);
    *lpExitCode = state->exit_code;
    host::note_exit_code(state->exit_code, state->end_signal);
    return TRUE;
  }
  if (error != 0) return host::fail(host::error_from_errno(error), FALSE);
  *lpExitCode = STILL_ACTIVE;
  return TRUE;
}

BOOL TerminateProcess(HANDLE hProcess, UINT uExitCode) {
  auto state = process_of(hProcess);
  if (!state) return host::fail(ERROR_INVALID_HANDLE, FALSE);
  int error;
  // A process that has already ended cannot be terminated.
  if (state->reap(&error) || error == ECHILD) return host::fail(ERROR_ACCESS_DENIED, FALSE);
  {
    std::lock_guard<std::mutex> hold(state->lock);
    state->terminated = true;
    state->terminate_code = uExitCode;
  }
  error = host::pidfd_signal(state->pidfd, SIGKILL);
  if (error == 0) return TRUE;
  {
    std::lock_guard<std::mutex> hold(state->lock);
    state->terminated = false;
  }
  if (error == ESRCH) return host::fail(ERROR_ACCESS_DENIED, FALSE);
  return host::fail(host::error_from_errno(error), FALSE);
}

DWORD GetProcessId(HANDLE process) {
  auto state = process_of(process);
  if (!state) return host::fail(ERROR_INVALID_HANDLE, DWORD(0));
  return static_cast<DWORD>(state->pid);
}

DWORD GetCurrentProcessId() { return static_cast<DWORD>(::getpid()); }

namespace {

// Each thread's id, asked of the kernel once: a diagnostic line wants it
// two or three times. A child made by fork is one thread with a new id, so
// the forking thread forgets its copy there. (The host's own children never
// ask: a started program execs, a guard writes only a line formatted
// before it was made.)
thread_local DWORD cached_thread_id = 0;
pthread_once_t forget_on_fork = PTHREAD_ONCE_INIT;

void forget_thread_id() { cached_thread_id = 0; }

void watch_forks() { pthread_atfork(nullptr, nullptr, forget_thread_id); }

}  // namespace

DWORD GetCurrentThreadId() {
  DWORD id = cached_thread_id;
  if (id) return id;
  pthread_once(&forget_on_fork, watch_forks);
  id = static_cast<DWORD>(::gettid());
  cached_thread_id = id;
  return id;
}
