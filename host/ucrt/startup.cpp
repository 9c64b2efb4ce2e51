// Program start-up: the POSIX arguments become the wide argument vector of wmain.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include <windows.h>

#include "../internal/signals.h"
#include "../internal/text.h"

int wmain(int argc, WCHAR **argv);

int main(int argc, char **argv) {
  // A write to a closed pipe is a failed call here, never the end of the
  // process. The exit codes of started programs are collected by waiting
  // for them; a SIGCHLD ignored by whoever started this process would have
  // the system discard them, and a program that failed would look as if it
  // succeeded. Started programs get both back as this process was given
  // them.
  struct sigaction sa = {};
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = SIG_IGN;
  host::change_own_disposition(SIGPIPE, &sa, nullptr);
  sa.sa_handler = SIG_DFL;
  host::change_own_disposition(SIGCHLD, &sa, nullptr);
  // Diagnostic lines reach standard error in two pieces, header and message:
  // line buffering makes them one write per line instead of two. A line
  // still goes out at its line end; only a line left open waits for its end
  // (or for ExitProcess, which flushes).
  static char error_buffer[BUFSIZ];
  setvbuf(stderr, error_buffer, _IOLBF, sizeof error_buffer);
  auto **wargv = static_cast<WCHAR **>(calloc(static_cast<size_t>(argc) + 1, sizeof(WCHAR *)));
  if (!wargv) return 1;
  // Without memory for its arguments the program cannot start; that ends
  // with status 1, as a failed allocation of the vector does.
  try {
    for (int i = 0; i < argc; ++i) {
      std::u16string arg = host::utf16_from_posix(argv[i]);
      auto *copy = static_cast<WCHAR *>(malloc((arg.size() + 1) * sizeof(WCHAR)));
      if (!copy) return 1;
      arg.copy(copy, arg.size());
      copy[arg.size()] = 0;
      wargv[i] = copy;
    }
  } catch (const std::bad_alloc &) {
    return 1;
  }
  ExitProcess(static_cast<UINT>(wmain(argc, wargv)));
}
