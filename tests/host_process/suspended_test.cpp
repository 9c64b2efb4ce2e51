// CREATE_SUSPENDED and ResumeThread: the process exists before it runs the
// program, reports at its resumption what exec found, and never runs the
// program once its owner has ended without resuming it.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "support.h"

namespace {

using proc_test::SavedVariable;
using proc_test::TempDir;

bool exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

class Suspended : public ::testing::Test {
 protected:
  TempDir dir;
  std::string report_path = dir / "report";
  SavedVariable report{"PROBE_REPORT", report_path};
  SavedVariable action{"PROBE_DO", nullptr};
  PROCESS_INFORMATION pi = {};

  void TearDown() override {
    if (!pi.hProcess) return;
    TerminateProcess(pi.hProcess, 1);
    WaitForSingleObject(pi.hProcess, 20000);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
  }
};

TEST_F(Suspended, ExistsButRunsOnlyOnceResumed) {
  ASSERT_TRUE(proc_test::start_probe({}, &pi, CREATE_SUSPENDED));
  EXPECT_NE(GetProcessId(pi.hProcess), 0u);
  HANDLE job = CreateJobObjectA(nullptr, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION info = {};
  info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  ASSERT_TRUE(SetInformationJobObject(job, JobObjectExtendedLimitInformation, &info, sizeof info));
  EXPECT_TRUE(AssignProcessToJobObject(job, pi.hProcess));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_FALSE(exists(report_path)) << "the program ran before it was resumed";

  EXPECT_EQ(ResumeThread(pi.hThread), 1u);
  EXPECT_EQ(proc_test::wait_exit_code(pi.hProcess), 0u);
  EXPECT_TRUE(exists(report_path));
  EXPECT_EQ(ResumeThread(pi.hThread), 0u);  // no longer suspended
  EXPECT_EQ(ResumeThread(pi.hProcess), DWORD(-1));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  CloseHandle(job);
}

// What only exec finds out is reported when the process is resumed; the
// process has then ended.
TEST_F(Suspended, TheResumptionReportsWhatTheStartFound) {
  ASSERT_TRUE(proc_test::write_file(dir / "no-interpreter", "#!" + dir / "nowhere" + "\n", 0755));
  struct Row {
    const char *name;
    std::string program;
    const char16_t *directory;
    DWORD expected;
  } rows[] = {
      {"a missing interpreter", dir / "no-interpreter", nullptr, ERROR_FILE_NOT_FOUND},
      {"a missing directory", proc_test::probe_path(), u"\\\\?\\unix/nonexistent/opla-dir", ERROR_DIRECTORY},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    std::u16string app = proc_test::unix_name(row.program);
    std::u16string line = u"x";
    PROCESS_INFORMATION p = {};
    ASSERT_TRUE(CreateProcessW(app.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                               row.directory, &si, &p));
    EXPECT_EQ(ResumeThread(p.hThread), DWORD(-1));
    EXPECT_EQ(GetLastError(), row.expected);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(p.hProcess, &code));
    EXPECT_EQ(code, 127u);
    CloseHandle(p.hProcess);
    CloseHandle(p.hThread);
  }
  EXPECT_FALSE(exists(report_path));
}

TEST_F(Suspended, TerminatedBeforeItRuns) {
  ASSERT_TRUE(proc_test::start_probe({}, &pi, CREATE_SUSPENDED));
  EXPECT_TRUE(TerminateProcess(pi.hProcess, 9));
  EXPECT_EQ(proc_test::wait_exit_code(pi.hProcess), 9u);
  EXPECT_EQ(ResumeThread(pi.hThread), 0u);
  EXPECT_FALSE(exists(report_path));
}

// The owner, a child of the test, starts the probe suspended and ends
// without resuming it. The test is the subreaper, so that the probe comes
// back here and its end can be seen.
TEST_F(Suspended, NeverRunsOnceItsOwnerHasEnded) {
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  SavedVariable sleep_action("PROBE_DO", "sleep");
  enum Ending { killed, exits, closes_handles } endings[] = {killed, exits, closes_handles};
  for (Ending ending : endings) {
    SCOPED_TRACE(ending == killed ? "SIGKILL" : ending == exits ? "ExitProcess" : "handles closed");
    unlink(report_path.c_str());
    int pipe_fds[2];
    ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
    fflush(nullptr);
    pid_t owner = fork();
    if (owner == 0) {
      close(pipe_fds[0]);
      PROCESS_INFORMATION p = {};
      if (!proc_test::start_probe({}, &p, CREATE_SUSPENDED)) _exit(20);
      pid_t probe = static_cast<pid_t>(p.dwProcessId);
      if (ending == closes_handles) {
        CloseHandle(p.hThread);
        CloseHandle(p.hProcess);
      }
      if (write(pipe_fds[1], &probe, sizeof probe) != sizeof probe) _exit(21);
      if (ending == killed) pause();
      ExitProcess(0);
    }
    close(pipe_fds[1]);
    pid_t probe = 0;
    ASSERT_EQ(read(pipe_fds[0], &probe, sizeof probe), static_cast<ssize_t>(sizeof probe));
    close(pipe_fds[0]);
    if (ending == killed) kill(owner, SIGKILL);
    int status;
    ASSERT_EQ(waitpid(owner, &status, 0), owner);
    // Reaped by its owner when its handles closed, or back here and ended.
    if (ending != closes_handles) {
      ASSERT_EQ(waitpid(probe, &status, 0), probe);
      EXPECT_TRUE(WIFEXITED(status) || WIFSIGNALED(status));
    }
    EXPECT_FALSE(exists(report_path)) << "the program ran";
  }
  prctl(PR_SET_CHILD_SUBREAPER, 0);
}

}  // namespace
