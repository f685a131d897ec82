// The pace of requests to each server: one request at a time starts, the
// next only after the pause of the one sent before it, servers apart.
#include "crawlmere/platform/server_pace.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

constexpr long long kHour = 3600LL * 1000000;

TEST(ServerPace, OneRequestStartsAtATimeAndTheNextWaitsForThePause) {
  ServerPace pace;
  EXPECT_EQ(pace.TryStart("a"), 0);
  // Another to a waits while the first is being sent; b is not held up.
  EXPECT_GT(pace.TryStart("a"), 0);
  EXPECT_EQ(pace.TryStart("b"), 0);
  pace.Sent("b", 0);
  EXPECT_EQ(pace.TryStart("b"), 0);
  pace.Sent("b", 0);
  pace.Sent("a", kHour);
  const long long left = pace.TryStart("a");
  EXPECT_GT(left, kHour - 60LL * 1000000);
  EXPECT_LE(left, kHour);
  EXPECT_EQ(pace.TryStart("b"), 0);
}

TEST(ServerPace, AHeldServerStartsNothingUntilTheTimeGiven) {
  ServerPace pace;
  pace.HoldUntil("a", ServerPace::NowUs() + kHour);
  EXPECT_GT(pace.TryStart("a"), 0);
  EXPECT_EQ(pace.TryStart("b"), 0);
  // A hold in the past holds nothing.
  pace.HoldUntil("c", ServerPace::NowUs() - kHour);
  EXPECT_EQ(pace.TryStart("c"), 0);
}

// A server that said it is busy gets a pause of its own after each
// request, doubled at each time it says so, up to the most; a longer pause
// asked for still wins; other servers keep theirs.
TEST(ServerPace, ABusyServerGetsALongerPauseEachTimeUpToTheMost) {
  ServerPace pace;
  const struct {
    long long floor_us;
  } steps[] = {{kHour / 8}, {kHour / 4}, {kHour / 2}, {kHour}, {kHour}};
  for (const auto& step : steps) {
    EXPECT_EQ(pace.SlowDown("a", kHour / 8, kHour), step.floor_us);
  }
  ASSERT_EQ(pace.TryStart("a"), 0);
  pace.Sent("a", 0);
  EXPECT_GT(pace.TryStart("a"), kHour - 60LL * 1000000);
  ASSERT_EQ(pace.TryStart("b"), 0);
  pace.Sent("b", 0);
  EXPECT_EQ(pace.TryStart("b"), 0);
  pace.Sent("b", 0);
  EXPECT_EQ(pace.SlowDown("c", 1, 2), 1);
  ASSERT_EQ(pace.TryStart("c"), 0);
  pace.Sent("c", kHour);
  EXPECT_GT(pace.TryStart("c"), kHour - 60LL * 1000000);
}

TEST(ServerPace, AWaitEndsWithTheTurnOrWhenCancelled) {
  ServerPace pace;
  EXPECT_TRUE(pace.WaitToStart("a", nullptr));
  // a is now held until Sent: a second waiter gets it only then.
  std::atomic<bool> got{false};
  std::thread waiter([&] { got = pace.WaitToStart("a", nullptr); });
  pace.Sent("a", 0);
  waiter.join();
  EXPECT_TRUE(got);
  pace.Sent("a", kHour);
  std::atomic<bool> cancel{false};
  std::atomic<int> result{-1};
  std::thread cancelled([&] { result = pace.WaitToStart("a", [&] { return cancel.load(); }) ? 1 : 0; });
  cancel = true;
  pace.WakeAll();
  cancelled.join();
  EXPECT_EQ(result, 0);
}

}  // namespace
