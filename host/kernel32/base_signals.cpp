// The signal dispositions that this process was given, for its new processes.
#include <atomic>

#include "../internal/signals.h"

namespace {

enum Given : unsigned char { untouched, given_default, given_ignored };

// Written once per signal, before the host's first change of it; read in
// new processes, where no lock may be taken.
std::atomic<unsigned char> given[NSIG];

}  // namespace

namespace host {

int change_own_disposition(int sig, const struct sigaction *sa, struct sigaction *old) {
  struct sigaction before;
  if (::sigaction(sig, sa, &before) != 0) return -1;
  if (sig > 0 && sig < NSIG && given[sig].load() == untouched) {
    unsigned char was = before.sa_handler == SIG_IGN && !(before.sa_flags & SA_SIGINFO) ? given_ignored
                                                                                         : given_default;
    unsigned char expected = untouched;
    given[sig].compare_exchange_strong(expected, was);
  }
  if (old) *old = before;
  return 0;
}

void restore_given_dispositions() {
  struct sigaction sa = {};
  sigemptyset(&sa.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) {
    unsigned char g = given[sig].load();
    if (g == untouched) continue;
    sa.sa_handler = g == given_ignored ? SIG_IGN : SIG_DFL;
    ::sigaction(sig, &sa, nullptr);
  }
}

}  // namespace host
