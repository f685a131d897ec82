#pragma once
// The clock, the platform's side: the time of day and a monotonic clock
// for measuring intervals. Everything above reads the time through the
// session's clock, so tests can set it.
#include <ctime>

class ClockSource {
 public:
  virtual ~ClockSource() = default;
  // The current time in seconds since the epoch.
  virtual std::time_t Now() = 0;
  // Microseconds of a clock that only moves forward, from an unspecified
  // start; for intervals.
  virtual long long MonotonicMicroseconds() = 0;
};
