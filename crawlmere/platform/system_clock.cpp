/*
 * Now gives wall-clock seconds; MonotonicMicroseconds truncates, so 2 s plus 1999 ns gives
 * 2000001.
 */
#include "crawlmere/platform/system_clock.h"

std::time_t SystemClock::Now() { return std::time(nullptr); }

long long SystemClock::MonotonicMicroseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}
