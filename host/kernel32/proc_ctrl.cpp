// Console control handlers: Ctrl+C is SIGINT here.
#include <errno.h>
#include <signal.h>

#include <atomic>
#include <mutex>

#include "../internal/error.h"
#include "../internal/signals.h"

namespace {

constexpr int max_handlers = 64;

std::mutex ctrl_lock;  // guards everything below but the signal handler's reads
std::atomic<PHANDLER_ROUTINE> handlers[max_handlers];
std::atomic<int> handler_count{0};
bool ignoring = false;
bool have_original = false;
struct sigaction original;  // SIGINT's disposition before the first call

void on_sigint(int) {
  int saved = errno;
  for (int i = handler_count.load() - 1; i >= 0; --i) {
    PHANDLER_ROUTINE h = handlers[i].load();
    if (h && h(CTRL_C_EVENT)) {
      errno = saved;
      return;
    }
  }
  // No handler took it: the process ends as an unhandled SIGINT ends it
  // (the signal stays blocked until this handler returns).
  struct sigaction dfl = {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  host::change_own_disposition(SIGINT, &dfl, nullptr);
  raise(SIGINT);
  errno = saved;
}

// Puts SIGINT's disposition in line with the settings; under ctrl_lock.
void apply() {
  if (!have_original) {
    ::sigaction(SIGINT, nullptr, &original);
    have_original = true;
  }
  struct sigaction sa = {};
  sigemptyset(&sa.sa_mask);
  if (ignoring) {
    sa.sa_handler = SIG_IGN;
  } else if (handler_count.load() > 0) {
    sa.sa_handler = on_sigint;
    sa.sa_flags = SA_RESTART;
  } else {
    sa = original;
  }
  host::change_own_disposition(SIGINT, &sa, nullptr);
}

}  // namespace

// With a null HandlerRoutine: Add TRUE makes this process ignore Ctrl+C
// (SIGINT) from then on, FALSE restores the disposition that SIGINT had
// before. Processes started later get the disposition that this process
// was given, whatever the setting.
// With a routine: Add TRUE puts it at the front of the list, FALSE removes
// its latest entry. On SIGINT, unless Ctrl+C is ignored, the routines are
// called newest first with CTRL_C_EVENT until one returns TRUE; when none
// does, the process ends by SIGINT. The routines run in the signal handler,
// so they must restrict themselves to async-signal-safe work. TRUE on
// success; FALSE with ERROR_INVALID_PARAMETER when removing a routine that
// is not in the list, ERROR_NOT_ENOUGH_MEMORY when 64 are already there.
BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE HandlerRoutine, BOOL Add) {
  std::lock_guard<std::mutex> hold(ctrl_lock);
  if (!HandlerRoutine) {
    ignoring = Add != FALSE;
  } else if (Add) {
    int n = handler_count.load();
    if (n == max_handlers) return host::fail(ERROR_NOT_ENOUGH_MEMORY, FALSE);
    handlers[n].store(HandlerRoutine);
    handler_count.store(n + 1);
  } else {
    int n = handler_count.load(), i = n - 1;
    while (i >= 0 && handlers[i].load() != HandlerRoutine) --i;
    if (i < 0) return host::fail(ERROR_INVALID_PARAMETER, FALSE);
    for (; i + 1 < n; ++i) handlers[i].store(handlers[i + 1].load());
    handler_count.store(n - 1);
  }
  apply();
  return TRUE;
}
