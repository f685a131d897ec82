#pragma once
// The system's clocks (time and CLOCK_MONOTONIC). Stateless; safe to share
// between threads.
#include "crawlmere/platform/clock_source.h"

class SystemClock : public ClockSource {
 public:
  std::time_t Now() override;
  long long MonotonicMicroseconds() override;
};
