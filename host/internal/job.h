// Host-internal: job objects, for CreateProcessW's
// PROC_THREAD_ATTRIBUTE_JOB_LIST.
#pragma once

#include <memory>

#include <windows.h>

namespace host {

struct ProcessState;

// Whether h is a job handle.
bool is_job(HANDLE h);

// Whether a job handle's limits end its processes when it closes.
bool job_kills_on_close(HANDLE job);

// Puts a process into a job, as AssignProcessToJobObject does: ERROR_SUCCESS,
// or the error of making its guard (the process is then in the job all the
// same, and a later assignment tries again; a warn line on the "job"
// channel says so). Nothing that runs is ever ended by it.
DWORD join_job(HANDLE job, const std::shared_ptr<ProcessState> &process);

}  // namespace host
