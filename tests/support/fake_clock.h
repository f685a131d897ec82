#pragma once
// A clock for unit tests: it reads what the test set, and moves only when
// the test moves it.
#include <ctime>

#include "crawlmere/platform/clock_source.h"

class FakeClock : public ClockSource {
 public:
  explicit FakeClock(std::time_t now = 1000000000) : now_(now) {}
  std::time_t Now() override { return now_; }
  long long MonotonicMicroseconds() override { return monotonic_us_; }
  // Moves both clocks forward by seconds.
  void Advance(long seconds) {
    now_ += seconds;
    monotonic_us_ += seconds * 1000000LL;
  }

 private:
  std::time_t now_;
  long long monotonic_us_ = 0;
};
