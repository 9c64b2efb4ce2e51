// Jobs: kill on close, also when the job's owner dies; nothing beyond the
// processes assigned.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../../host/internal/sys.h"
#include "support.h"
#include "support/run.h"

namespace {

using proc_test::SavedVariable;
using test_support::ignores;

// Runs real probe processes in job objects and checks which of them die when the job handle is
// closed or its owner dies. The Job tests close the handle in the test process itself, while the
// JobOwnerDies tests fork a launcher through start_launcher, end it and then see whether the probe
// lives on. The probe takes its orders from PROBE_ variables in the environment, so these must be
// set before it is started. Survival is shown by exit codes and pidfds or, with ProbePipe, by an
// answer that a dead process could not give.
constexpr DWORD launcher_limits = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK;

// Replaces the whole flag set, since the block starts zeroed: a later call with 0 takes
// kill-on-close away again, as the disarming tests need. The extended class is used because the
// basic one refuses that flag, as the Refusals table shows.
BOOL set_limits(HANDLE job, DWORD flags) {
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION info = {};
  info.BasicLimitInformation.LimitFlags = flags;
  return SetInformationJobObject(job, JobObjectExtendedLimitInformation, &info, sizeof info);
}

// Reads exactly n bytes, waiting at most 20 s in all; false on EOF or timeout.
bool read_within(int fd, void *buf, size_t n) {
  // One deadline covers the whole transfer, on a clock that changes of the wall time do not touch.
  // If the first byte took 3 s, poll may wait 17 s for the second; interrupting signals restart
  // the loop but do not extend the time.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  size_t got = 0;
  while (got < n) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p = {fd, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    ssize_t k = read(fd, static_cast<char *>(buf) + got, n - got);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    got += static_cast<size_t>(k);
  }
  return true;
}

// A pipe whose one end the test keeps (close-on-exec) and whose other end
// is passed to the probe (inheritable), its number in an environment variable.
struct ProbePipe {
  int keep = -1, give = -1;
  ProbePipe(bool probe_reads) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    keep = probe_reads ? fds[1] : fds[0];
    give = probe_reads ? fds[0] : fds[1];
    // Only the kept end is marked. A program started with inheritance would otherwise hold a copy
    // of it, and the pipe would stay open on that side after the test closed its own.
    fcntl(keep, F_SETFD, FD_CLOEXEC);
  }
  ~ProbePipe() {
    if (keep >= 0) close(keep);
    close_given();
  }
  // To be called after the start, when the probe has its copy. As long as the test holds a write
  // end itself, a dead probe gives no end of file and read_within runs into its timeout. Resetting
  // to -1 keeps the destructor from closing a number that may have been reused.
  void close_given() {
    if (give >= 0) close(give);
    give = -1;
  }
};

class Job : public ::testing::Test {
 protected:
  SavedVariable report{"PROBE_REPORT", nullptr};
  SavedVariable action{"PROBE_DO", "sleep"};
  HANDLE job = CreateJobObjectA(nullptr, nullptr);
  PROCESS_INFORMATION pi = {};

  // Runs after a failed assertion in the test body too. The probe may be dead already, so the
  // result of TerminateProcess is ignored; one that outlived its job is ended here. pi.hProcess is
  // null if no probe was started.
  void TearDown() override {
    if (pi.hProcess) {
      TerminateProcess(pi.hProcess, 1);
      WaitForSingleObject(pi.hProcess, 20000);
      CloseHandle(pi.hProcess);
      CloseHandle(pi.hThread);
    }
    if (job) CloseHandle(job);
  }

  // The null keeps TearDown from closing the handle again. A failing ASSERT_TRUE leaves only this
  // helper, not the test that called it.
  void close_job() {
    ASSERT_TRUE(CloseHandle(job));
    job = nullptr;
  }

  // Does not wait: for a running process the call succeeds and gives STILL_ACTIVE, so success
  // alone does not mean that the process has ended.
  DWORD exit_code() {
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    return code;
  }
};

TEST_F(Job, KillOnCloseEndsTheProcess) {
  ASSERT_NE(job, nullptr);
  ASSERT_TRUE(set_limits(job, launcher_limits));
  ASSERT_TRUE(proc_test::start_probe({}, &pi));
  ASSERT_TRUE(AssignProcessToJobObject(job, pi.hProcess));
  EXPECT_EQ(exit_code(), STILL_ACTIVE);
  close_job();
  // Death by a signal counts as 128 plus its number, so SIGKILL, 9, gives 137.
  EXPECT_EQ(proc_test::wait_exit_code(pi.hProcess), 128u + SIGKILL);
}

TEST_F(Job, LimitsSetAfterTheAssignmentCount) {
  ASSERT_TRUE(proc_test::start_probe({}, &pi));
  ASSERT_TRUE(AssignProcessToJobObject(job, pi.hProcess));
  ASSERT_TRUE(set_limits(job, launcher_limits));
  close_job();
  EXPECT_EQ(proc_test::wait_exit_code(pi.hProcess), 128u + SIGKILL);
}

TEST_F(Job, WithoutKillOnCloseTheProcessRunsOn) {
  ASSERT_TRUE(set_limits(job, JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK));
  ASSERT_TRUE(proc_test::start_probe({}, &pi));
  ASSERT_TRUE(AssignProcessToJobObject(job, pi.hProcess));
  close_job();
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 0), WAIT_TIMEOUT);
  EXPECT_EQ(exit_code(), STILL_ACTIVE);
}

TEST_F(Job, ClearingTheLimitDisarmsIt) {
  ASSERT_TRUE(set_limits(job, launcher_limits));
  ASSERT_TRUE(proc_test::start_probe({}, &pi));
  ASSERT_TRUE(AssignProcessToJobObject(job, pi.hProcess));
  ASSERT_TRUE(set_limits(job, 0));
  close_job();
  EXPECT_EQ(exit_code(), STILL_ACTIVE);
}

TEST_F(Job, TheExitCodeStaysWithTheProcessThatStartedIt) {
  SavedVariable exit3("PROBE_DO", "exit:3");
  ASSERT_TRUE(set_limits(job, launcher_limits));
  ASSERT_TRUE(proc_test::start_probe({}, &pi));
  // The probe exits at once, so it may be gone before this line or not. The next test waits first
  // to make sure of the former.
  ASSERT_TRUE(AssignProcessToJobObject(job, pi.hProcess));
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(exit_code(), 3u);
  close_job();
  EXPECT_EQ(exit_code(), 3u);
}

TEST_F(Job, AProcessThatHasEndedCanBeAssigned) {
  SavedVariable exit0("PROBE_DO", "exit:0");
  ASSERT_TRUE(set_limits(job, launcher_limits));
  ASSERT_TRUE(proc_test::start_probe({}, &pi));
  EXPECT_EQ(proc_test::wait_exit_code(pi.hProcess), 0u);
  EXPECT_TRUE(AssignProcessToJobObject(job, pi.hProcess));
  EXPECT_TRUE(AssignProcessToJobObject(job, pi.hProcess));
  close_job();
  EXPECT_EQ(exit_code(), 0u);
}

TEST_F(Job, ManyProcessesInOneJob) {
  ASSERT_TRUE(set_limits(job, launcher_limits));
  // These handles are not the fixture's, so the test closes them itself; the fourth process, in
  // pi, is left to TearDown.
  PROCESS_INFORMATION more[3] = {};
  for (auto &p : more) {
    ASSERT_TRUE(proc_test::start_probe({}, &p));
    ASSERT_TRUE(AssignProcessToJobObject(job, p.hProcess));
  }
  ASSERT_TRUE(proc_test::start_probe({}, &pi));
  ASSERT_TRUE(AssignProcessToJobObject(job, pi.hProcess));
  close_job();
  for (auto &p : more) {
    EXPECT_EQ(proc_test::wait_exit_code(p.hProcess), 128u + SIGKILL);
    CloseHandle(p.hProcess);
    CloseHandle(p.hThread);
  }
  EXPECT_EQ(proc_test::wait_exit_code(pi.hProcess), 128u + SIGKILL);
}

// The processes that an assigned process starts are not in the job: ending
// the job leaves them running.
TEST_F(Job, ChildrenOfTheProcessAreNotEnded) {
  ProbePipe in(true), out(false), ready(false);
  SavedVariable fork_echo("PROBE_DO", "fork-echo");
  SavedVariable in_fd("PROBE_IN", std::to_string(in.give));
  SavedVariable out_fd("PROBE_OUT", std::to_string(out.give));
  SavedVariable ready_fd("PROBE_READY", std::to_string(ready.give));
  ASSERT_TRUE(set_limits(job, launcher_limits));
  ASSERT_TRUE(proc_test::start_probe({}, &pi, 0, TRUE));
  // From here on the given ends are open only in the probe and its child, so end of file on a kept
  // read end means that both are gone or have closed theirs.
  in.close_given();
  out.close_given();
  ready.close_given();
  // Nothing orders this against the probe's fork, which may come before or after it; the child
  // must survive in both cases.
  ASSERT_TRUE(AssignProcessToJobObject(job, pi.hProcess));
  char byte;
  ASSERT_TRUE(read_within(ready.keep, &byte, 1));  // the child exists now

  close_job();
  EXPECT_EQ(proc_test::wait_exit_code(pi.hProcess), 128u + SIGKILL);
  // The child still runs: it answers (a killed one would leave end of file).
  ASSERT_EQ(write(in.keep, "x", 1), 1);
  char answer[2];
  ASSERT_TRUE(read_within(out.keep, answer, 2));
  EXPECT_EQ(std::string(answer, 2), "ok");
}

// Limits that are not enforced must be refused, not silently accepted. The rows share one job, so
// accepted flags stay in it from row to row, but no process is ever in it and closing it ends
// nothing.
TEST(JobLimits, Refusals) {
  HANDLE job = CreateJobObjectW(nullptr, u"named");
  ASSERT_NE(job, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION ext = {};
  JOBOBJECT_BASIC_LIMIT_INFORMATION basic = {};
  struct Row {
    const char *name;
    JOBOBJECTINFOCLASS cls;
    void *info;
    DWORD length;
    DWORD flags;
    DWORD expected;  // ERROR_SUCCESS: accepted
  } rows[] = {
      {"the launcher's limits", JobObjectExtendedLimitInformation, &ext, sizeof ext, launcher_limits, ERROR_SUCCESS},
      {"breakaway", JobObjectExtendedLimitInformation, &ext, sizeof ext, JOB_OBJECT_LIMIT_BREAKAWAY_OK, ERROR_SUCCESS},
      {"no limits", JobObjectExtendedLimitInformation, &ext, sizeof ext, 0, ERROR_SUCCESS},
      {"basic without flags", JobObjectBasicLimitInformation, &basic, sizeof basic, 0, ERROR_SUCCESS},
      {"memory limit is not enforced", JobObjectExtendedLimitInformation, &ext, sizeof ext,
       JOB_OBJECT_LIMIT_PROCESS_MEMORY, ERROR_NOT_SUPPORTED},
      {"active process limit is not enforced", JobObjectExtendedLimitInformation, &ext, sizeof ext,
       JOB_OBJECT_LIMIT_ACTIVE_PROCESS | JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE, ERROR_NOT_SUPPORTED},
      {"kill on close needs the extended block", JobObjectBasicLimitInformation, &basic, sizeof basic,
       JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE, ERROR_INVALID_PARAMETER},
      {"short length", JobObjectExtendedLimitInformation, &ext, sizeof ext - 1, launcher_limits, ERROR_INVALID_PARAMETER},
      {"basic length for the extended class", JobObjectExtendedLimitInformation, &ext, sizeof basic, 0,
       ERROR_INVALID_PARAMETER},
      {"unknown class", static_cast<JOBOBJECTINFOCLASS>(4), &ext, sizeof ext, 0, ERROR_INVALID_PARAMETER},
      {"no block", JobObjectExtendedLimitInformation, nullptr, sizeof ext, 0, ERROR_INVALID_PARAMETER},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    ext.BasicLimitInformation.LimitFlags = basic.LimitFlags = row.flags;
    SetLastError(0);
    BOOL ok = SetInformationJobObject(job, row.cls, row.info, row.length);
    // Comparing a BOOL with a bool asks for exactly 1 on success, not just for a nonzero value.
    EXPECT_EQ(ok, row.expected == ERROR_SUCCESS);
    if (!ok) {
      EXPECT_EQ(GetLastError(), row.expected);
    }
  }
  HANDLE bogus = reinterpret_cast<HANDLE>(0x10);
  EXPECT_FALSE(SetInformationJobObject(bogus, JobObjectExtendedLimitInformation, &ext, sizeof ext));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(AssignProcessToJobObject(job, bogus));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(AssignProcessToJobObject(bogus, job));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_TRUE(CloseHandle(job));
}

// ---- The job's owner dies ----

enum class Ending { waits, exits, disarms_then_waits };

// How the launcher puts the probe into its job.
enum class Joining {
  assigned,     // started, then AssignProcessToJobObject
  created_in,   // made in it, by PROC_THREAD_ATTRIBUTE_JOB_LIST
  from_thread,  // made in it, from a thread that ends before the wait
  suspended,    // made in it suspended, then resumed
};

// Starts the probe inside job, through the attribute list.
BOOL start_probe_in_job(HANDLE job, PROCESS_INFORMATION *pi, DWORD flags = 0) {
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> buffer(size);
  auto list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buffer.data());
  if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return FALSE;
  if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_JOB_LIST, &job, sizeof job, nullptr, nullptr))
    return FALSE;
  STARTUPINFOEXW si = {};
  si.StartupInfo.cb = sizeof si;
  si.lpAttributeList = list;
  return proc_test::start_probe({}, pi, EXTENDED_STARTUPINFO_PRESENT | flags, FALSE, nullptr, &si.StartupInfo);
}

// A child process that plays the launcher's wait step: it makes the job,
// starts the probe, assigns it and then waits for it (or ends at once). It
// tells the test the probe's pid.
struct Launcher {
  // If fork fails, both stay -1: the report pipe then gives end of file, and the tests' ASSERT_GT
  // on probe stops them before kill_and_reap(-1), which would signal every process it may.
  pid_t pid = -1;
  pid_t probe = -1;
};

Launcher start_launcher(Ending ending, BOOL inherit = FALSE, Joining joining = Joining::assigned) {
  Launcher l;
  int report[2];
  EXPECT_EQ(pipe2(report, O_CLOEXEC), 0);
  fflush(nullptr);  // so that the child cannot write the test's output twice
  l.pid = fork();
  if (l.pid == 0) {
    close(report[0]);
    HANDLE job = CreateJobObjectA(nullptr, nullptr);
    PROCESS_INFORMATION pi = {};
    if (!set_limits(job, launcher_limits)) _exit(20);
    if (joining == Joining::assigned) {
      if (!proc_test::start_probe({}, &pi, 0, inherit)) _exit(21);
    } else if (joining == Joining::created_in) {
      if (!start_probe_in_job(job, &pi)) _exit(21);
    } else if (joining == Joining::suspended) {
      // Its watchdog is there before it may exec.
      if (!start_probe_in_job(job, &pi, CREATE_SUSPENDED) || ResumeThread(pi.hThread) != 1) _exit(21);
    } else {
      // Made by a thread that ends at once, which a death signal would
      // follow: its guard holds it all the same.
      BOOL started = FALSE;
      std::thread([&] { started = start_probe_in_job(job, &pi); }).join();
      if (!started) _exit(21);
    }
    if (!AssignProcessToJobObject(job, pi.hProcess)) _exit(22);
    if (ending == Ending::disarms_then_waits && !set_limits(job, 0)) _exit(23);
    pid_t probe = static_cast<pid_t>(pi.dwProcessId);
    if (write(report[1], &probe, sizeof probe) != sizeof probe) _exit(24);
    if (ending == Ending::exits) ExitProcess(0);
    WaitForSingleObject(pi.hProcess, INFINITE);
    _exit(25);
  }
  close(report[1]);
  if (!read_within(report[0], &l.probe, sizeof l.probe)) ADD_FAILURE() << "the launcher did not start the probe";
  close(report[0]);
  return l;
}

// The probe is the launcher's child, so the test cannot waitpid for it. A pidfd shows its end all
// the same and stays bound to this one process even if the number is reused. Gives -1 on failure;
// the caller closes it.
int open_pidfd(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

void kill_and_reap(pid_t pid) {
  kill(pid, SIGKILL);  // a child not yet waited for: its pid is still its own
  int status;
  waitpid(pid, &status, 0);
}

TEST(JobOwnerDies, SigkillOfTheLauncherEndsTheProcess) {
  SavedVariable report("PROBE_REPORT", nullptr);
  SavedVariable action("PROBE_DO", "sleep");
  Launcher l = start_launcher(Ending::waits);
  ASSERT_GT(l.probe, 0);
  int probe = open_pidfd(l.probe);
  ASSERT_GE(probe, 0);
  EXPECT_FALSE(proc_test::pidfd_ends(probe, 0));
  // SIGKILL leaves the launcher no chance to run any code, so whatever ends the probe must act
  // from outside it.
  kill_and_reap(l.pid);
  EXPECT_TRUE(proc_test::pidfd_ends(probe, 20000));
  close(probe);
}

std::vector<pid_t> children_of(pid_t parent);

// Made in the job, the process has its guard from its start (or, suspended,
// before it may exec), whichever thread made it; made from a thread that has
// ended since, it lives on until its owner ends.
TEST(JobOwnerDies, AProcessMadeInTheJobEndsWithItsOwner) {
  SavedVariable report("PROBE_REPORT", nullptr);
  SavedVariable action("PROBE_DO", "sleep");
  struct Row {
    const char *name;
    Joining joining;
  } rows[] = {
      {"made in the job", Joining::created_in},
      {"made in the job from a thread that ended", Joining::from_thread},
      {"made in the job suspended, then resumed", Joining::suspended},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    Launcher l = start_launcher(Ending::waits, FALSE, row.joining);
    ASSERT_GT(l.probe, 0);
    int probe = open_pidfd(l.probe);
    ASSERT_GE(probe, 0);
    EXPECT_FALSE(proc_test::pidfd_ends(probe, 100));
    size_t others = 0;
    for (pid_t kid : children_of(l.pid))
      if (kid != l.probe) ++others;
    EXPECT_EQ(others, 1u);  // its guard
    kill_and_reap(l.pid);
    EXPECT_TRUE(proc_test::pidfd_ends(probe, 20000));
    close(probe);
  }
}

TEST(JobList, Refusals) {
  HANDLE job = CreateJobObjectA(nullptr, nullptr);
  SIZE_T size = 1024;
  std::vector<char> buffer(size);
  auto list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buffer.data());
  ASSERT_TRUE(InitializeProcThreadAttributeList(list, 2, 0, &size));
  HANDLE two[2] = {job, job};
  EXPECT_FALSE(UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_JOB_LIST, two, 0, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_JOB_LIST, two, 3, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_JOB_LIST, nullptr, sizeof two, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // A handle that is no job fails the start, and nothing is started.
  PROCESS_INFORMATION pi = {};
  ASSERT_TRUE(proc_test::start_probe({}, &pi));
  HANDLE not_a_job[1] = {pi.hProcess};
  ASSERT_TRUE(UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_JOB_LIST, not_a_job, sizeof not_a_job,
                                        nullptr, nullptr));
  STARTUPINFOEXW si = {};
  si.StartupInfo.cb = sizeof si;
  si.lpAttributeList = list;
  PROCESS_INFORMATION none = {};
  EXPECT_FALSE(proc_test::start_probe({}, &none, EXTENDED_STARTUPINFO_PRESENT, FALSE, nullptr, &si.StartupInfo));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(none.hProcess, nullptr);
  TerminateProcess(pi.hProcess, 1);
  proc_test::wait_exit_code(pi.hProcess);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  CloseHandle(job);
}

// Made in a job that does not kill on close, the process has no guard and
// outlives its owner.
TEST_F(Job, MadeInAJobThatDoesNotKill) {
  ASSERT_TRUE(set_limits(job, JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK));
  ASSERT_TRUE(start_probe_in_job(job, &pi));
  close_job();
  EXPECT_EQ(exit_code(), STILL_ACTIVE);
}

TEST(JobOwnerDies, ExitWithoutClosingTheJobEndsTheProcess) {
  SavedVariable report("PROBE_REPORT", nullptr);
  SavedVariable action("PROBE_DO", "sleep");
  Launcher l = start_launcher(Ending::exits);
  ASSERT_GT(l.probe, 0);
  int probe = open_pidfd(l.probe);
  ASSERT_GE(probe, 0);
  int status = 0;
  ASSERT_EQ(waitpid(l.pid, &status, 0), l.pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(proc_test::pidfd_ends(probe, 20000));
  close(probe);
}

TEST(JobOwnerDies, ADisarmedJobLeavesTheProcessRunning) {
  ProbePipe in(true), out(false);
  SavedVariable report("PROBE_REPORT", nullptr);
  SavedVariable action("PROBE_DO", "echo");
  SavedVariable in_fd("PROBE_IN", std::to_string(in.give));
  SavedVariable out_fd("PROBE_OUT", std::to_string(out.give));
  Launcher l = start_launcher(Ending::disarms_then_waits, TRUE);
  in.close_given();
  out.close_given();
  ASSERT_GT(l.probe, 0);
  kill_and_reap(l.pid);
  // The probe blocks in read until this byte comes, so the answer can only be from a process that
  // outlived the launcher.
  ASSERT_EQ(write(in.keep, "x", 1), 1);
  char answer[2];
  ASSERT_TRUE(read_within(out.keep, answer, 2));
  EXPECT_EQ(std::string(answer, 2), "ok");
}

// The children of pid, from /proc.
std::vector<pid_t> children_of(pid_t parent) {
  std::vector<pid_t> kids;
  DIR *d = opendir("/proc");
  while (dirent *e = d ? readdir(d) : nullptr) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
    // One that ends between the open and the read fails the read (ESRCH),
    // which the stream throws: it is no one's child any more.
    std::string text;
    try {
      text.assign(std::istreambuf_iterator<char>(stat), std::istreambuf_iterator<char>());
    } catch (const std::ios_base::failure &) {
      continue;
    }
    size_t paren = text.rfind(')');
    if (paren == std::string::npos) continue;
    char state;
    int ppid;
    if (sscanf(text.c_str() + paren + 1, " %c %d", &state, &ppid) == 2 && ppid == parent)
      kids.push_back(atoi(e->d_name));
  }
  if (d) closedir(d);
  return kids;
}

// Gives 0 also when the directory cannot be opened, for example because the process has ended.
size_t descriptor_count(pid_t pid) {
  size_t n = 0;
  if (DIR *d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
    while (dirent *e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

TEST(JobOwnerDies, TheWatchIgnoresTerminalSignalsAndHoldsNothingElse) {
  SavedVariable report("PROBE_REPORT", nullptr);
  SavedVariable action("PROBE_DO", "sleep");
  Launcher l = start_launcher(Ending::waits);
  ASSERT_GT(l.probe, 0);
  int probe = open_pidfd(l.probe);
  ASSERT_GE(probe, 0);
  pid_t watch = -1;
  for (pid_t kid : children_of(l.pid))
    if (kid != l.probe) watch = kid;
  ASSERT_GT(watch, 0);
  // It settles right after it starts: its two descriptors and the standard
  // error of the job channel's err line (shown by default), its
  // dispositions.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!(ignores(watch, SIGINT) && descriptor_count(watch) == 3) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(descriptor_count(watch), 3u);
  for (int sig : {SIGINT, SIGHUP, SIGTERM, SIGQUIT, SIGTSTP}) {
    EXPECT_TRUE(ignores(watch, sig)) << sig;
    kill(watch, sig);
  }
  EXPECT_FALSE(proc_test::pidfd_ends(probe, 0));
  kill_and_reap(l.pid);
  EXPECT_TRUE(proc_test::pidfd_ends(probe, 20000));
  close(probe);
}

}  // namespace
