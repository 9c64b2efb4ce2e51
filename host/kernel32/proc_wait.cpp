// Waiting for a process to end.
#include <errno.h>
#include <poll.h>

#include <chrono>
#include <climits>

#include "../internal/error.h"
#include "../internal/process.h"

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  std::shared_ptr<host::ProcessState> state;
  if (auto *p = host::object_of<host::ProcessObject>(handle))
    state = p->state;
  else if (auto *t = host::object_of<host::ThreadObject>(handle))
    state = t->state;
  else
    return host::fail(ERROR_INVALID_HANDLE, WAIT_FAILED);

  using clock = std::chrono::steady_clock;
  const bool forever = milliseconds == INFINITE;
  const auto deadline = clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    int timeout = -1;
    if (!forever) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now()).count();
      timeout = left <= 0 ? 0 : left > INT_MAX ? INT_MAX : static_cast<int>(left);
    }
    // A pidfd becomes readable when its process has ended, reaped or not.
    pollfd p = {state->pidfd, POLLIN, 0};
    int r = ::poll(&p, 1, timeout);
    if (r > 0) {
      int error;
      state->reap(&error);  // collect the exit code now that it is there
      return WAIT_OBJECT_0;
    }
    if (r == 0) {
      if (!forever && clock::now() >= deadline) return WAIT_TIMEOUT;
      continue;
    }
    // Not robust_poll: after a signal the time left is counted again from
    // the deadline, where robust_poll would start the whole timeout afresh.
    if (errno != EINTR) return host::fail(host::error_from_errno(errno), WAIT_FAILED);
  }
}
