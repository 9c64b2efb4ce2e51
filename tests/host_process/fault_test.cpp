// System calls that fail: every failure is reported with its reason, and no
// process is left running untracked or unreaped.
#include <errno.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "../../host/internal/sys.h"
#include "support.h"

namespace {

using proc_test::SavedVariable;

// Puts the real system-call table back at the end of the test.
class Fault : public ::testing::Test {
 protected:
  host::SysCalls saved = host::sys;
  SavedVariable report{"PROBE_REPORT", nullptr};
  SavedVariable action{"PROBE_DO", "sleep"};
  ~Fault() override { host::sys = saved; }

  static bool no_child_left() {
    siginfo_t info = {};
    int r = waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT);
    return (r == -1 && errno == ECHILD) || (r == 0 && info.si_pid == 0);
  }

  DWORD start_error(DWORD flags = 0) {
    PROCESS_INFORMATION pi = {};
    SetLastError(0);
    if (proc_test::start_probe({}, &pi, flags)) {
      TerminateProcess(pi.hProcess, 1);
      WaitForSingleObject(pi.hProcess, 20000);
      CloseHandle(pi.hProcess);
      CloseHandle(pi.hThread);
      return ERROR_SUCCESS;
    }
    return GetLastError();
  }
};

// A start that execs at once is a vfork-style clone; a suspended one a fork.
TEST_F(Fault, CloneFails) {
  host::sys.clone = [](int (*)(void *), void *, int, void *) { errno = EAGAIN; return -1; };
  EXPECT_EQ(start_error(), ERROR_NO_PROC_SLOTS);
  EXPECT_TRUE(no_child_left());
}

TEST_F(Fault, ForkFails) {
  host::sys.fork = [] () -> pid_t { errno = EAGAIN; return -1; };
  EXPECT_EQ(start_error(CREATE_SUSPENDED), ERROR_NO_PROC_SLOTS);
  EXPECT_TRUE(no_child_left());
}

TEST_F(Fault, ReportSocketCannotBeMade) {
  host::sys.socketpair = [](int, int, int, int *) { errno = EMFILE; return -1; };
  EXPECT_EQ(start_error(CREATE_SUSPENDED), ERROR_TOO_MANY_OPEN_FILES);
}

TEST_F(Fault, ExecFailsInTheChild) {
  host::sys.execve = [](const char *, char *const *, char *const *) { errno = E2BIG; return -1; };
  EXPECT_EQ(start_error(), ERROR_BAD_ENVIRONMENT);
  EXPECT_TRUE(no_child_left());
}

// Without a pidfd the process could not be signalled safely later, so it is
// not left running.
TEST_F(Fault, PidfdCannotBeOpened) {
  host::sys.pidfd_open = [](pid_t, unsigned) { errno = EMFILE; return -1; };
  EXPECT_EQ(start_error(), ERROR_TOO_MANY_OPEN_FILES);
  EXPECT_TRUE(no_child_left());
}

TEST_F(Fault, TheWatchOfAJobCannotStart) {
  PROCESS_INFORMATION pi = {};
  ASSERT_TRUE(proc_test::start_probe({}, &pi));
  HANDLE job = CreateJobObjectA(nullptr, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION info = {};
  info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  ASSERT_TRUE(SetInformationJobObject(job, JobObjectExtendedLimitInformation, &info, sizeof info));

  // The watchdog is a fork: at the process limit it cannot be made. The
  // process runs on, in the job but unguarded.
  host::sys.fork = [] () -> pid_t { errno = EAGAIN; return -1; };
  EXPECT_FALSE(AssignProcessToJobObject(job, pi.hProcess));
  EXPECT_EQ(GetLastError(), ERROR_NO_PROC_SLOTS);
  host::sys = saved;
  DWORD running = 0;
  EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &running));
  EXPECT_EQ(running, STILL_ACTIVE);

  // Limits set later, with members already in: the same failure, and the
  // limits stay as they were.
  info.BasicLimitInformation.LimitFlags = 0;
  ASSERT_TRUE(SetInformationJobObject(job, JobObjectExtendedLimitInformation, &info, sizeof info));
  ASSERT_TRUE(AssignProcessToJobObject(job, pi.hProcess));
  host::sys.socketpair = [](int, int, int, int *) { errno = ENOMEM; return -1; };
  info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  EXPECT_FALSE(SetInformationJobObject(job, JobObjectExtendedLimitInformation, &info, sizeof info));
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
  host::sys = saved;
  EXPECT_TRUE(CloseHandle(job));
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  EXPECT_EQ(code, STILL_ACTIVE);  // the job was never set to kill

  TerminateProcess(pi.hProcess, 1);
  EXPECT_EQ(proc_test::wait_exit_code(pi.hProcess), 1u);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  EXPECT_TRUE(no_child_left());
}

}  // namespace
