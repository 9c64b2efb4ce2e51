// Job objects: a job with JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE ends its
// processes when its last handle closes, and also when this process ends by
// any means, SIGKILL among them.
//
// The first half is a SIGKILL to each member when the job closes. The
// second is the member's guard (guard.h, ProcessState::add_guard): made at
// its start when it was started in the job, else a watchdog made now. A
// guard that cannot be made is said once on this file's channel as a warn
// line, with why, and fails the call with its reason; it never ends a
// process that runs.
//
// A job holds exactly the processes assigned to it: the processes that they
// start are never in it, as with JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK.
#include <errno.h>
#include <poll.h>
#include <signal.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include <zelk/debug.h>

#include "../internal/error.h"
#include "../internal/job.h"
#include "../internal/process.h"
#include "../internal/sys.h"

ZELK_DEFAULT_DEBUG_CHANNEL(job);

namespace {

struct Member {
  std::shared_ptr<host::ProcessState> process;
  bool holds_guard = false;  // counted in the process's guard_users
};

struct JobObject : host::Object {
  std::mutex lock;
  DWORD limit_flags = 0;
  std::vector<Member> members;
  ~JobObject() override;
};

bool kills_on_close(DWORD flags) { return flags & JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE; }

// Why a guard could not be made, for the warn line.
const char *why_unguarded(DWORD e) {
  switch (e) {
    case ERROR_NO_PROC_SLOTS: return "the process limit leaves no room for it";
    case ERROR_TOO_MANY_OPEN_FILES: return "the descriptor limit leaves no room for it";
    case ERROR_NOT_ENOUGH_MEMORY: return "no memory was left for it";
    default: return "it could not be made";
  }
}

DWORD guard(Member *m) {
  DWORD e;
  bool say;
  {
    std::lock_guard<std::mutex> hold(m->process->lock);
    e = m->process->add_guard();
    // Once for the process: the next assignment of it (the launcher's,
    // after CreateProcessW's own, even when the process ended in between
    // and was let go) tries again, quietly.
    say = e != ERROR_SUCCESS && !m->process->unguarded_said;
    if (say) m->process->unguarded_said = true;
  }
  if (e == ERROR_SUCCESS) m->holds_guard = true;
  if (say)
    WARN("process %d is in a kill-on-close job without a guard: error %u, %s\n",
         static_cast<int>(m->process->pid), static_cast<unsigned>(e), why_unguarded(e));
  return e;
}

void unguard(Member *m) {
  if (!m->holds_guard) return;
  std::lock_guard<std::mutex> hold(m->process->lock);
  m->process->drop_guard();
  m->holds_guard = false;
}

bool has_ended(const Member &m) {
  pollfd p = {m.process->pidfd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

JobObject::~JobObject() {
  // The kill is made here, synchronously; the guards are for the case that
  // this process ends without closing the job.
  bool kill = kills_on_close(limit_flags);
  for (Member &m : members) {
    if (kill) host::pidfd_signal(m.process->pidfd, SIGKILL);
    unguard(&m);
  }
}

HANDLE create_job() {
  auto *job = new (std::nothrow) JobObject;
  if (!job) return host::fail(ERROR_NOT_ENOUGH_MEMORY, HANDLE(nullptr));
  try {
    return host::new_handle(job);
  } catch (const std::bad_alloc &) {
    delete job;
    return host::fail(ERROR_NOT_ENOUGH_MEMORY, HANDLE(nullptr));
  }
}

}  // namespace

HANDLE CreateJobObjectA(LPSECURITY_ATTRIBUTES /*lpJobAttributes*/, LPCSTR /*lpName*/) {
  return create_job();
}

HANDLE CreateJobObjectW(LPSECURITY_ATTRIBUTES /*lpJobAttributes*/, LPCWSTR /*lpName*/) {
  return create_job();
}

BOOL SetInformationJobObject(HANDLE hJob, JOBOBJECTINFOCLASS JobObjectInformationClass,
                             LPVOID lpJobObjectInformation, DWORD cbJobObjectInformationLength) {
  auto *job = host::object_of<JobObject>(hJob);
  if (!job) return host::fail(ERROR_INVALID_HANDLE, FALSE);
  if (!lpJobObjectInformation) return host::fail(ERROR_INVALID_PARAMETER, FALSE);
  JOBOBJECT_BASIC_LIMIT_INFORMATION basic;
  if (JobObjectInformationClass == JobObjectExtendedLimitInformation) {
    if (cbJobObjectInformationLength != sizeof(JOBOBJECT_EXTENDED_LIMIT_INFORMATION))
      return host::fail(ERROR_INVALID_PARAMETER, FALSE);
  } else if (JobObjectInformationClass == JobObjectBasicLimitInformation) {
    if (cbJobObjectInformationLength != sizeof(JOBOBJECT_BASIC_LIMIT_INFORMATION))
      return host::fail(ERROR_INVALID_PARAMETER, FALSE);
  } else {
    return host::fail(ERROR_INVALID_PARAMETER, FALSE);
  }
  // The extended block begins with the basic one.
  std::memcpy(&basic, lpJobObjectInformation, sizeof basic);
  const DWORD flags = basic.LimitFlags;
  const DWORD extended_only = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK |
                              JOB_OBJECT_LIMIT_BREAKAWAY_OK;
  if (JobObjectInformationClass == JobObjectBasicLimitInformation && (flags & extended_only))
    return host::fail(ERROR_INVALID_PARAMETER, FALSE);
  // Limits that this host does not enforce are refused, not ignored.
  if (flags & ~extended_only) return host::fail(ERROR_NOT_SUPPORTED, FALSE);

  std::lock_guard<std::mutex> hold(job->lock);
  bool was = kills_on_close(job->limit_flags), now = kills_on_close(flags);
  if (now && !was) {
    for (size_t i = 0; i < job->members.size(); ++i) {
      DWORD e = guard(&job->members[i]);
      if (e != ERROR_SUCCESS) {
        for (size_t k = 0; k < i; ++k) unguard(&job->members[k]);
        return host::fail(e, FALSE);
      }
    }
  } else if (was && !now) {
    for (Member &m : job->members) unguard(&m);
  }
  job->limit_flags = flags;
  return TRUE;
}

namespace host {

bool is_job(HANDLE h) { return object_of<JobObject>(h) != nullptr; }

bool job_kills_on_close(HANDLE h) {
  auto *job = object_of<JobObject>(h);
  if (!job) return false;
  std::lock_guard<std::mutex> hold(job->lock);
  return kills_on_close(job->limit_flags);
}

DWORD join_job(HANDLE h, const std::shared_ptr<ProcessState> &process) {
  auto *job = object_of<JobObject>(h);
  if (!job || !process) return ERROR_INVALID_HANDLE;
  std::lock_guard<std::mutex> hold(job->lock);
  try {
    // Members that have ended need nothing more; letting them go keeps the
    // job's descriptors and guards few.
    for (size_t i = 0; i < job->members.size();) {
      if (has_ended(job->members[i])) {
        unguard(&job->members[i]);
        job->members.erase(job->members.begin() + static_cast<long>(i));
      } else {
        ++i;
      }
    }
    Member *m = nullptr;
    for (Member &k : job->members)
      if (k.process == process) m = &k;  // already in the job (and running)
    if (!m) {
      job->members.push_back(Member{process});
      m = &job->members.back();
    }
    // A member whose guard could not be made before gets another try.
    if (kills_on_close(job->limit_flags) && !m->holds_guard) return guard(m);
    return ERROR_SUCCESS;
  } catch (const std::bad_alloc &) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}

}  // namespace host

BOOL AssignProcessToJobObject(HANDLE hJob, HANDLE hProcess) {
  auto *process = host::object_of<host::ProcessObject>(hProcess);
  if (!host::is_job(hJob) || !process) return host::fail(ERROR_INVALID_HANDLE, FALSE);
  DWORD e = host::join_job(hJob, process->state);
  if (e != ERROR_SUCCESS) return host::fail(e, FALSE);
  return TRUE;
}
