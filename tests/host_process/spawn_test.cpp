// Starting programs: what the new process gets, and what a failed start says.
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include <gtest/gtest.h>

#include "../../host/internal/dospath.h"
#include "../../host/internal/spawn.h"
#include "../../host/internal/text.h"
#include "support.h"

namespace {

using proc_test::SavedVariable;
using proc_test::Report;
using proc_test::TempDir;

// gtest builds this fixture anew for each test. The variables are set in this process and reach
// the probe through the environment it inherits, so a test changes what the probe does by setting
// them before the start. Members are built in the order written: report_path needs dir, and
// PROBE_REPORT needs report_path. With no PROBE_DO the probe exits 0 right after its report, which
// run() relies on.
class Spawn : public ::testing::Test {
 protected:
  TempDir dir;
  std::string report_path = dir / "report";
  SavedVariable report{"PROBE_REPORT", report_path};
  SavedVariable action{"PROBE_DO", nullptr};

  // Starts the probe, waits for it and reads its report.
  Report run(const std::vector<std::u16string> &args, DWORD flags = 0, BOOL inherit = FALSE,
             const char16_t *directory = nullptr, STARTUPINFOW *startup = nullptr) {
    // Some tests call run() several times with the same path. Without this, a probe that wrote
    // nothing would be judged by the report of the one before it.
    unlink(report_path.c_str());
    PROCESS_INFORMATION pi = {};
    if (!proc_test::start_probe(args, &pi, flags, inherit, directory, startup)) {
      ADD_FAILURE() << "CreateProcessW failed with " << GetLastError();
      return {};
    }
    // The wait has to come before the read, because the report is complete only when the probe has
    // ended. Code 0 also says that it was written: the probe returns 125 if it cannot open the
    // file or write all of it.
    EXPECT_EQ(proc_test::wait_exit_code(pi.hProcess), 0u);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    return proc_test::read_report(report_path);
  }
};

TEST_F(Spawn, ArgumentsArriveExactly) {
  // The rows cover no argument at all, empty ones, quotes, backslashes before a quote and at the
  // end, characters that a shell would expand, and text outside ASCII. The last string is a lone
  // low surrogate, 0xDC80 + 0xFF = 0xDD7F, which is not valid UTF-16.
  const std::vector<std::vector<std::u16string>> cases = {
      {},
      {u""},
      {u"a b", u"c\"d", u"e\\", u"f\\ g\\", u""},
      {u"/min", u"-x", u"--", u"*", u"$HOME", u"`id`", u";", u"|"},
      {u"\t", u"  ", u"\"", u"\\\"", u"\\\\\"\\", u"line\nend"},
      {u"\u00e9t\u00e9", u"\U0001D11E", std::u16string(1, char16_t(0xDC80 + 0xFF))},
  };
  for (const auto &args : cases) {
    Report r = run(args);
    ASSERT_TRUE(r.found);
    // This must stop the test on a mismatch, since the loop below indexes r.args by the positions
    // of args.
    ASSERT_EQ(r.args.size(), args.size());
    EXPECT_EQ(r.argv0, proc_test::probe_path());
    for (size_t i = 0; i < args.size(); ++i) EXPECT_EQ(r.args[i], host::posix_from_utf16(args[i])) << i;
  }
}

TEST_F(Spawn, ProgramNameFromTheCommandLineWhenNoApplicationIsGiven) {
  // CreateProcessW takes a writable command line, hence a string of its own passed by data(). The
  // quotes around the last two words must make them one argument.
  std::u16string line = u"\"" + proc_test::unix_name(proc_test::probe_path()) + u"\" one \"two three\"";
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
      << GetLastError();
  EXPECT_EQ(proc_test::wait_exit_code(pi.hProcess), 0u);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  Report r = proc_test::read_report(report_path);
  EXPECT_EQ(r.argv(), (std::vector<std::string>{proc_test::probe_path(), "one", "two three"}));
}

TEST_F(Spawn, WorkingDirectory) {
  ASSERT_EQ(mkdir((dir / "work dir").c_str(), 0755), 0);
  Report r = run({}, 0, FALSE, proc_test::unix_name(dir / "work dir").c_str());
  EXPECT_EQ(r.cwd, dir / "work dir");

  char here[PATH_MAX];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  // With no directory given, the probe must start in the one this process is in.
  r = run({});
  EXPECT_EQ(r.cwd, here);
}

TEST_F(Spawn, DrivePathsAreTranslated) {
  // T: stands for the temporary directory. The map is reset after the variable has changed, so
  // that the start below goes by the new value. The request says SUB while the directory on disk
  // is sub, so the lookup must also ignore case.
  SavedVariable drives("ZELK_DRIVES", "C:=/;T:=" + dir.path());
  host::reset_drive_map();
  ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
  Report r = run({}, 0, FALSE, u"T:\\SUB");
  EXPECT_EQ(r.cwd, dir / "sub");
  host::reset_drive_map();
}

// Whether this process may give a child that nice value (it may always
// raise it; lowering it needs a privilege).
bool may_set_nice(int value) {
  // The attempt is made in a child because it changes the nice value for good: without the
  // privilege, this process could not go back from 19 to 0. The child leaves by _exit, so that it
  // runs none of the exit handlers and flushes none of the buffers copied from the test.
  pid_t pid = fork();
  if (pid == 0) _exit(setpriority(PRIO_PROCESS, 0, value) == 0 ? 0 : 1);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(Spawn, PriorityClassesBecomeNiceValues) {
  // getpriority can return -1 as a real nice value, so only errno, cleared beforehand, tells a
  // failure from a result.
  errno = 0;
  const int own = getpriority(PRIO_PROCESS, 0);
  ASSERT_EQ(errno, 0);
  // INT_MIN lies outside the range of nice values, -20 to 19, so it cannot be mistaken for one.
  // The last four rows set two classes at once and fix which one counts: the one with the higher
  // nice value, as in idle with realtime, which gives 19 and not -20.
  struct Row {
    const char *name;
    DWORD flags;
    int nice;  // INT_MIN: the caller's
  } rows[] = {
      {"no class", CREATE_NEW_CONSOLE, INT_MIN},
      {"idle", IDLE_PRIORITY_CLASS, 19},
      {"below normal", BELOW_NORMAL_PRIORITY_CLASS, 10},
      {"normal", NORMAL_PRIORITY_CLASS, 0},
      {"above normal", ABOVE_NORMAL_PRIORITY_CLASS, -5},
      {"high", HIGH_PRIORITY_CLASS, -10},
      {"realtime", REALTIME_PRIORITY_CLASS, -20},
      {"idle and realtime", IDLE_PRIORITY_CLASS | REALTIME_PRIORITY_CLASS, 19},
      {"below normal and high", BELOW_NORMAL_PRIORITY_CLASS | HIGH_PRIORITY_CLASS, 10},
      {"above normal and realtime", ABOVE_NORMAL_PRIORITY_CLASS | REALTIME_PRIORITY_CLASS, -5},
      {"normal and above normal", NORMAL_PRIORITY_CLASS | ABOVE_NORMAL_PRIORITY_CLASS, 0},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    // The expectation depends on who runs the test. For an ordinary user at nice 0, "high" (-10)
    // cannot be set and the probe must report 0, while "idle" must still give 19.
    int expected = row.nice == INT_MIN || !may_set_nice(row.nice) ? own : row.nice;
    Report r = run({}, row.flags);
    ASSERT_TRUE(r.found);
    EXPECT_EQ(r.nice, expected);
  }
}

// A nice value that the user may not set leaves the caller's and does not
// fail the start. Run in a child that has given up the right to lower it.
TEST_F(Spawn, NiceValueTheUserMayNotSetIsNoFailure) {
  // The child below may have become another user by the time its probe runs, and that user must be
  // able to create the report in this directory.
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
  // The unprivileged user may not reach the build tree (a checkout in a
  // private directory): it starts a copy of the probe.
  const std::string probe = dir / "probe";
  test_support::copy_probe(probe);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  // A gtest failure recorded in the child would not reach the parent, so the child speaks through
  // its exit code. 10 means that the conditions could not be set up, and the test is skipped; 11
  // to 14 each name a different step that failed.
  if (pid == 0) {
    struct rlimit none = {0, 0};
    // Nice 5 leaves room below it to be refused. RLIMIT_NICE could otherwise allow an unprivileged
    // process to lower its value, so it is set to 0.
    if (setpriority(PRIO_PROCESS, 0, 5) != 0 || setrlimit(RLIMIT_NICE, &none) != 0) _exit(10);
    if (geteuid() == 0) {
      struct passwd *nobody = getpwnam("nobody");
      // The group has to change first: once setuid has given up root, setgid to another group
      // would be refused.
      if (!nobody || setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) _exit(10);
    }
    if (setpriority(PRIO_PROCESS, 0, 4) == 0) _exit(10);  // still privileged
    PROCESS_INFORMATION pi = {};
    if (!proc_test::start_probe({}, &pi, HIGH_PRIORITY_CLASS, FALSE, nullptr, nullptr, probe)) _exit(11);
    if (proc_test::wait_exit_code(pi.hProcess) != 0) _exit(12);
    Report r = proc_test::read_report(report_path);
    if (!r.found) _exit(13);
    // The class asked for -10. A result of 5 shows that the start went through and the child's own
    // value stayed.
    _exit(r.nice == 5 ? 0 : 14);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 10) GTEST_SKIP() << "cannot give up the right to lower the nice value here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(Spawn, HandleInheritance) {
  // The two descriptors differ only in their close-on-exec flag, which is what decides inheritance
  // below.
  int plain = open("/dev/null", O_RDONLY);
  int cloexec = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(plain, 0);
  ASSERT_GE(cloexec, 0);
  // A running process holds a pidfd in this process, which must never leak.
  PROCESS_INFORMATION sleeper = {};
  {
    // It writes no report: its own would race with the ones read below.
    SavedVariable sleep("PROBE_DO", "sleep"), quiet("PROBE_REPORT", nullptr);
    // The sleeper takes its environment at the start, so the variables can go back at the end of
    // this block, and the later probes write their reports again.
    ASSERT_TRUE(proc_test::start_probe({}, &sleeper));
  }

  // The set is read from this process and not assumed to be 0, 1 and 2, because the test itself
  // may have been started with one of them closed.
  std::set<int> standard;
  for (int fd : proc_test::open_descriptors(false))
    if (fd <= 2) standard.insert(fd);
  Report r = run({}, 0, FALSE);
  EXPECT_EQ(std::set<int>(r.fds.begin(), r.fds.end()), standard);

  // Whole sets are compared, so a descriptor too many in the probe fails the test just as a
  // missing one does. The numbers must match too, as exec keeps them.
  std::set<int> inheritable = proc_test::open_descriptors(true);
  EXPECT_TRUE(inheritable.count(plain));
  EXPECT_FALSE(inheritable.count(cloexec));
  r = run({}, 0, TRUE);
  EXPECT_EQ(std::set<int>(r.fds.begin(), r.fds.end()), inheritable);
  EXPECT_TRUE(r.has_fd(plain));
  EXPECT_FALSE(r.has_fd(cloexec));

  EXPECT_TRUE(TerminateProcess(sleeper.hProcess, 1));
  EXPECT_EQ(proc_test::wait_exit_code(sleeper.hProcess), 1u);
  CloseHandle(sleeper.hProcess);
  CloseHandle(sleeper.hThread);
  close(plain);
  close(cloexec);
}

// Only the address matters: the probe reports as caught a signal whose handler is neither SIG_IGN
// nor SIG_DFL.
void on_usr2(int) {}

// What this process changed itself stands for what a launcher was given: it
// passes on, as exec passes it. What it changed through the host (Ctrl+C
// ignored) is back to that, and a handler, which exec cannot pass, is the
// default.
TEST_F(Spawn, SignalsStartAsTheCallerWasGiven) {
  struct sigaction ign = {}, catcher = {}, old_quit, old_usr2;
  ign.sa_handler = SIG_IGN;
  catcher.sa_handler = on_usr2;
  sigaction(SIGQUIT, &ign, &old_quit);
  sigaction(SIGUSR2, &catcher, &old_usr2);
  ASSERT_TRUE(SetConsoleCtrlHandler(nullptr, TRUE));
  sigset_t usr1, old_mask;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  sigaddset(&usr1, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &usr1, &old_mask);

  Report r = run({});

  // Everything is put back before the first assertion, since a failing ASSERT returns at once and
  // would leave SIGTERM blocked and SIGQUIT ignored for the tests that follow.
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  SetConsoleCtrlHandler(nullptr, FALSE);
  sigaction(SIGQUIT, &old_quit, nullptr);
  sigaction(SIGUSR2, &old_usr2, nullptr);

  ASSERT_TRUE(r.found);
  // The list must hold SIGQUIT alone. SIGINT in it would mean that the Ctrl+C setting made through
  // the host had been passed on.
  EXPECT_EQ(r.ignored, (std::vector<int>{SIGQUIT}));
  EXPECT_TRUE(r.caught.empty()) << *r.caught.begin();
  EXPECT_EQ(r.blocked, (std::vector<int>{SIGUSR1, SIGTERM}));
}

class StartFailure : public Spawn {};

TEST_F(StartFailure, IsReportedSynchronouslyWithTheReason) {
  // Each file is to fail for one reason only. This one starts with an ELF header but has no
  // execute bit, while "text" has the bit but neither an ELF header nor a "#!" line.
  ASSERT_TRUE(proc_test::write_file(dir / "no-x", proc_test::elf_header(2, 1, 62), 0644));
  ASSERT_TRUE(proc_test::write_file(dir / "text", "not a program\n", 0755));
  ASSERT_TRUE(proc_test::write_file(dir / "a file", "", 0644));
  ASSERT_TRUE(proc_test::write_file(dir / "no-interpreter", "#!" + dir / "nowhere" + "\n", 0755));
  ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
  struct Row {
    const char *name;
    std::string program, directory;
    DWORD expected;
  } rows[] = {
      {"missing", dir / "absent", "", ERROR_FILE_NOT_FOUND},
      {"missing directory on the way", dir / "none/absent", "", ERROR_PATH_NOT_FOUND},
      {"not executable", dir / "no-x", "", ERROR_ACCESS_DENIED},
      {"a directory", dir / "sub", "", ERROR_ACCESS_DENIED},
      {"bad format", dir / "text", "", ERROR_BAD_EXE_FORMAT},
      {"missing interpreter", dir / "no-interpreter", "", ERROR_FILE_NOT_FOUND},
      {"working directory missing", proc_test::probe_path(), dir / "absent", ERROR_DIRECTORY},
      {"working directory is a file", proc_test::probe_path(), dir / "a file", ERROR_DIRECTORY},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    std::u16string app = proc_test::unix_name(row.program);
    std::u16string line = u"\"" + app + u"\" ";
    std::u16string cwd = proc_test::unix_name(row.directory);
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    // Clears the code left by the row before, which could otherwise pass for this row's result.
    SetLastError(0);
    EXPECT_FALSE(CreateProcessW(app.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                row.directory.empty() ? nullptr : cwd.c_str(), &si, &pi));
    EXPECT_EQ(GetLastError(), row.expected);
    EXPECT_EQ(pi.hProcess, nullptr);
  }
  // No failed child was left behind unreaped.
  siginfo_t info = {};
  // WNOHANG keeps this from blocking and WNOWAIT leaves whatever it finds unreaped. ECHILD means
  // that there are no children at all; a return of 0 with si_pid 0 means that there are some, but
  // none has ended.
  int r = waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT);
  EXPECT_TRUE((r == -1 && errno == ECHILD) || (r == 0 && info.si_pid == 0)) << info.si_pid;
}

TEST_F(StartFailure, UnsupportedRequests) {
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  std::u16string app = proc_test::unix_name(proc_test::probe_path());
  std::u16string line = u"x";
  struct Row {
    const char *name;
    DWORD flags;
    // A Windows environment block ends with an empty string. The literal's written \0 ends A=1,
    // and the one the compiler adds ends the block.
    LPVOID environment;
    DWORD startf;
    DWORD expected;
  } rows[] = {
      {"debugged", DEBUG_PROCESS, nullptr, 0, ERROR_NOT_SUPPORTED},
      {"own environment", 0, const_cast<char16_t *>(u"A=1\0"), 0, ERROR_NOT_SUPPORTED},
      {"standard handles", 0, nullptr, STARTF_USESTDHANDLES, ERROR_NOT_SUPPORTED},
      {"extended without the room for it", EXTENDED_STARTUPINFO_PRESENT, nullptr, 0, ERROR_INVALID_PARAMETER},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    // Set anew for each row, so that STARTF_USESTDHANDLES does not carry over. cb stays the size
    // of the plain STARTUPINFOW, which is what makes the extended request in the last row invalid.
    si.dwFlags = row.startf;
    EXPECT_FALSE(CreateProcessW(app.c_str(), line.data(), nullptr, nullptr, FALSE, row.flags,
                                row.environment, nullptr, &si, &pi));
    EXPECT_EQ(GetLastError(), row.expected);
  }
  EXPECT_FALSE(CreateProcessW(app.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                              nullptr, &pi));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// The launcher's way of forcing a machine: a 1024-byte list, one attribute.
class ForcedMachine : public Spawn {
 protected:
  void *list = malloc(1024);
  // Windows wants an attribute's value to stay in place for as long as its list is used, so it is
  // a member and not a local of startup().
  USHORT machine = 0;
  STARTUPINFOEXW si = {};
  ~ForcedMachine() override { free(list); }
  STARTUPINFOW *startup(USHORT m) {
    machine = m;
    SIZE_T size = 1024;
    auto *l = static_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list);
    EXPECT_TRUE(InitializeProcThreadAttributeList(l, 1, 0, &size));
    EXPECT_TRUE(UpdateProcThreadAttribute(l, 0, PROC_THREAD_ATTRIBUTE_MACHINE_TYPE, &machine, 2, nullptr, nullptr));
    // cb gives the size of the extended structure, although the pointer returned is to its first
    // member. Callers must also pass EXTENDED_STARTUPINFO_PRESENT.
    si.StartupInfo.cb = sizeof si;
    si.lpAttributeList = l;
    return &si.StartupInfo;
  }
};

TEST_F(ForcedMachine, TheNativeMachineStarts) {
  Report r = run({u"x"}, EXTENDED_STARTUPINFO_PRESENT, FALSE, nullptr, startup(proc_test::native_machine()));
  EXPECT_TRUE(r.found);
}

TEST_F(ForcedMachine, AnotherMachineFailsBeforeAnythingStarts) {
  PROCESS_INFORMATION pi = {};
  EXPECT_FALSE(proc_test::start_probe({}, &pi, EXTENDED_STARTUPINFO_PRESENT, FALSE, nullptr,
                                      startup(proc_test::foreign_machine())));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  // No report may exist: the refusal has to come before the probe runs, not after.
  EXPECT_FALSE(proc_test::read_report(report_path).found);
}

TEST_F(ForcedMachine, AScriptIsJudgedByItsInterpreter) {
  std::string script = dir / "script";
  // The script has no machine field of its own. Its interpreter is the probe, a native program, so
  // the native request must run it and the foreign one must be refused.
  ASSERT_TRUE(proc_test::write_file(script, "#!" + proc_test::probe_path() + "\n", 0755));
  for (bool native : {true, false}) {
    SCOPED_TRACE(native ? "native interpreter" : "foreign machine");
    std::u16string app = proc_test::unix_name(script);
    std::u16string line = u"\"" + app + u"\" ";
    PROCESS_INFORMATION pi = {};
    BOOL ok = CreateProcessW(app.c_str(), line.data(), nullptr, nullptr, FALSE, EXTENDED_STARTUPINFO_PRESENT,
                             nullptr, nullptr,
                             startup(native ? proc_test::native_machine() : proc_test::foreign_machine()), &pi);
    if (native) {
      ASSERT_TRUE(ok) << GetLastError();
      EXPECT_EQ(proc_test::wait_exit_code(pi.hProcess), 0u);
      CloseHandle(pi.hProcess);
      CloseHandle(pi.hThread);
    } else {
      EXPECT_FALSE(ok);
      EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    }
  }
}

TEST_F(Spawn, ExitCodes) {
  struct Row {
    const char *name;
    const char *action;
    // An exit keeps the low 8 bits of its code: 258 is 0x102, which leaves 2. An end by signal N
    // becomes 128 + N, so signal 9 gives 137.
    DWORD expected;
  } rows[] = {
      {"zero", "exit:0", 0},
      {"three", "exit:3", 3},
      {"255", "exit:255", 255},
      {"only the low 8 bits", "exit:258", 2},
      {"SIGKILL", "signal:9", 137},
      {"SIGTERM", "signal:15", 143},
      {"SIGINT", "signal:2", 130},
      {"SIGSEGV", "signal:11", 139},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    SavedVariable act("PROBE_DO", row.action);
    // No core files from the signals that would write them.
    struct rlimit no_core = {0, 0}, old_core;
    getrlimit(RLIMIT_CORE, &old_core);
    setrlimit(RLIMIT_CORE, &no_core);
    PROCESS_INFORMATION pi = {};
    BOOL ok = proc_test::start_probe({}, &pi);
    setrlimit(RLIMIT_CORE, &old_core);
    ASSERT_TRUE(ok);
    EXPECT_EQ(proc_test::wait_exit_code(pi.hProcess), row.expected);
    // The handle must still give the process id after the process has ended and been waited for.
    EXPECT_EQ(GetProcessId(pi.hProcess), pi.dwProcessId);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
  }
}

TEST_F(Spawn, SpawnRequestDirectly) {
  // The interface that the shell's open verb uses.
  host::SpawnRequest req;
  req.program = proc_test::probe_path();
  // The program and argv[0] are separate here, and the arguments are already split, so no quoting
  // is involved.
  req.argv = {"argv zero is the caller's", "x"};
  req.directory = dir.path();
  HANDLE process = nullptr;
  DWORD pid = 0;
  // The error comes back as the return value, not through GetLastError.
  ASSERT_EQ(host::spawn_process(req, &process, nullptr, &pid), ERROR_SUCCESS);
  EXPECT_EQ(GetProcessId(process), pid);
  EXPECT_EQ(proc_test::wait_exit_code(process), 0u);
  CloseHandle(process);
  Report r = proc_test::read_report(report_path);
  EXPECT_EQ(r.argv(), (std::vector<std::string>{"argv zero is the caller's", "x"}));
  EXPECT_EQ(r.cwd, dir.path());
}

}  // namespace
