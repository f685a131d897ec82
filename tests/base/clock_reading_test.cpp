#include "crawlmere/base/clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "crawlmere/base/containers_state.h"

namespace {

// Runs with a fixed zone and puts the caller's back afterwards.
class FileTimeReadingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    had_tz_ = tz != nullptr;
    if (had_tz_) saved_tz_ = tz;
    ResetContainersState();
  }
  void TearDown() override {
    if (had_tz_)
      setenv("TZ", saved_tz_.c_str(), 1);
    else
      unsetenv("TZ");
    ClockLoadTimeZone();
    ResetContainersState();
  }
  void UseZone(const char* tz) {
    setenv("TZ", tz, 1);
    ClockLoadTimeZone();
  }

 private:
  bool had_tz_ = false;
  std::string saved_tz_;
};

// A file time's UTC fields read back as local time: in a zone 5 hours west
// of UTC that is 5 hours later; asking again, or for another time, gives the
// same rule; loading another zone applies the new one.
TEST_F(FileTimeReadingTest, ReadingFollowsTheZoneLoaded) {
  struct Case {
    const char* zone;
    std::time_t when;
    std::time_t expected;
  };
  const Case cases[] = {
      {"UTC0", 866000000, 866000000},
      {"UTC0", 866000000, 866000000},
      {"EST5", 866000000, 866000000 + 5 * 3600},
      {"EST5", 866000000, 866000000 + 5 * 3600},
      {"EST5", 866000000 + 256, 866000000 + 256 + 5 * 3600},
      {"JST-9", 866000000, 866000000 - 9 * 3600},
      {"UTC0", 866000000 + 256, 866000000 + 256},
  };
  for (const Case& c : cases) {
    UseZone(c.zone);
    EXPECT_EQ(ClockUtcFieldsAsLocal(c.when), c.expected) << c.zone << " " << c.when;
    EXPECT_EQ(ClockUtcFieldsAsLocal(c.when), c.expected) << c.zone << " " << c.when << " (again)";
  }
}

}  // namespace
