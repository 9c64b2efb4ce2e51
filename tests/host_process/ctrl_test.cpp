// SetConsoleCtrlHandler: Ctrl+C is SIGINT. Each case runs in a child
// process, whose end (by SIGINT or by an exit code) is the verdict.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>

#include <gtest/gtest.h>

#include "support.h"

namespace {

using proc_test::SavedVariable;

// Runs body in a child, which starts with SIGINT at its default whatever
// this process was given (a background job ignores it); returns its wait
// status.
int in_child(const std::function<int()> &body) {
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    signal(SIGINT, SIG_DFL);
    _exit(body());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

bool ended_by_sigint(int status) { return WIFSIGNALED(status) && WTERMSIG(status) == SIGINT; }

std::atomic<int> calls_yes{0}, calls_no{0};
BOOL handler_yes(DWORD type) {
  if (type == CTRL_C_EVENT) ++calls_yes;
  return TRUE;
}
BOOL handler_no(DWORD) {
  ++calls_no;
  return FALSE;
}

TEST(CtrlHandler, IgnoreThenRestore) {
  proc_test::TempDir dir;
  SavedVariable report("PROBE_REPORT", dir / "report");
  SavedVariable action("PROBE_DO", nullptr);
  int status = in_child([&] {
    if (!SetConsoleCtrlHandler(nullptr, TRUE)) return 10;
    raise(SIGINT);  // ignored
    // A program started now gets the disposition this process was given.
    PROCESS_INFORMATION pi = {};
    if (!proc_test::start_probe({}, &pi) || proc_test::wait_exit_code(pi.hProcess) != 0) return 11;
    proc_test::Report r = proc_test::read_report(dir / "report");
    if (!r.found || std::count(r.ignored.begin(), r.ignored.end(), SIGINT)) return 12;
    if (!SetConsoleCtrlHandler(nullptr, FALSE)) return 13;
    raise(SIGINT);  // the default again: the end
    return 14;
  });
  EXPECT_TRUE(ended_by_sigint(status)) << status;
}

TEST(CtrlHandler, HandlersNewestFirstUntilOneTakesIt) {
  int status = in_child([] {
    if (!SetConsoleCtrlHandler(handler_yes, TRUE)) return 10;
    raise(SIGINT);
    if (calls_yes != 1) return 11;
    if (!SetConsoleCtrlHandler(handler_no, TRUE)) return 12;
    raise(SIGINT);
    if (calls_no != 1 || calls_yes != 2) return 13;
    // Ignoring wins over the handlers.
    if (!SetConsoleCtrlHandler(nullptr, TRUE)) return 14;
    raise(SIGINT);
    if (calls_no != 1 || calls_yes != 2) return 15;
    if (!SetConsoleCtrlHandler(nullptr, FALSE)) return 16;
    if (!SetConsoleCtrlHandler(handler_yes, FALSE)) return 17;
    raise(SIGINT);  // only the handler that declines is left: the end
    return 18;
  });
  EXPECT_TRUE(ended_by_sigint(status)) << status;
}

TEST(CtrlHandler, RemovingAnUnknownHandler) {
  int status = in_child([] {
    if (SetConsoleCtrlHandler(handler_no, FALSE)) return 10;
    if (GetLastError() != ERROR_INVALID_PARAMETER) return 11;
    if (!SetConsoleCtrlHandler(handler_no, TRUE) || !SetConsoleCtrlHandler(handler_no, FALSE)) return 12;
    // With no handler left, SIGINT is what it was before.
    struct sigaction sa;
    sigaction(SIGINT, nullptr, &sa);
    return sa.sa_handler == SIG_DFL ? 0 : 13;
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
