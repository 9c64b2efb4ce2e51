// The tick count.
#include <time.h>

#include <windows.h>

DWORD GetTickCount() {
  timespec now;
  // Boot time counts the time the system was suspended, as the tick count
  // does; the monotonic clock is the fallback on kernels without it.
  if (clock_gettime(CLOCK_BOOTTIME, &now) != 0) clock_gettime(CLOCK_MONOTONIC, &now);
  unsigned long long ms = static_cast<unsigned long long>(now.tv_sec) * 1000u +
                          static_cast<unsigned long long>(now.tv_nsec) / 1000000u;
  return static_cast<DWORD>(ms);  // wraps at 2^32, about every 49.7 days
}
