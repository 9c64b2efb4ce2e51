// Program start-up: the POSIX arguments become the wide argument vector of wmain.
#include <signal.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <windows.h>

#include "../internal/text.h"

int wmain(int argc, WCHAR **argv);

int main(int argc, char **argv) {
  // A write to a closed pipe is a failed call here, never the end of the
  // process; started programs get the default disposition back.
  signal(SIGPIPE, SIG_IGN);
  auto **wargv = static_cast<WCHAR **>(calloc(static_cast<size_t>(argc) + 1, sizeof(WCHAR *)));
  if (!wargv) return 1;
  for (int i = 0; i < argc; ++i) {
    std::u16string arg = host::utf16_from_posix(argv[i]);
    auto *copy = static_cast<WCHAR *>(malloc((arg.size() + 1) * sizeof(WCHAR)));
    if (!copy) return 1;
    arg.copy(copy, arg.size());
    copy[arg.size()] = 0;
    wargv[i] = copy;
  }
  ExitProcess(static_cast<UINT>(wmain(argc, wargv)));
}
