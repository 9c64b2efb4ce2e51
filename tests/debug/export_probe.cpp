// A program that logs through the library as a program links it, run by the
// export tests with and without a host object preloaded. It reports on
// standard output what the test cannot see on standard error.
#include <stdio.h>

#include <zelk/debug.h>

ZELK_DEFAULT_DEBUG_CHANNEL(probe);

// Exported by the program (it is linked with its symbols in the dynamic
// table), so that a lookup that wrongly searched the program would find it.
extern "C" void dbg_probe_own_function() {}

static const char *lookup(const char *name) {
  FARPROC found = GetProcAddress(GetModuleHandleW(u"ntdll.dll"), name);
  if (!found) return "none";
  if (reinterpret_cast<void *>(found) == reinterpret_cast<void *>(&__zelk_dbg_header) ||
      reinterpret_cast<void *>(found) == reinterpret_cast<void *>(&dbg_probe_own_function))
    return "self";
  return "host";
}

int main() {
  SetLastError(0x1234);
  ERR("error line %d\n", 1);
  TRACE("trace line\n");
  const char *copy = zelk_dbg_sprintf("ring %d", 7);
  DWORD error = GetLastError();
  printf("tid=%04x\n", GetCurrentThreadId());
  printf("copy=%s\n", copy);
  printf("lasterror=%x\n", error);
  printf("header=%s\n", lookup("__zelk_dbg_header"));
  printf("own=%s\n", lookup("dbg_probe_own_function"));
  return 0;
}
