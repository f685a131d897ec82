/*
 * Checks how a Retry-After value and a busy answer become a wait or a refusal to retry.
 * RetryAfterSeconds turns the header into seconds counted from a fixed instant, and DecideRetry
 * combines that with the status and the number of retries already made into a verdict, a wait and
 * whether the server chose that wait. Every case passes kNow as the current time, so date values
 * give exact waits. The fixture pins the process time zone to UTC for each test and restores the
 * caller's zone afterwards.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <string>

#include "crawlmere/config/config_state.h"
#include "crawlmere/net/rate_limits.h"

namespace {

// Sun, 06 Nov 1994 08:49:37 GMT.
constexpr std::time_t kNow = 784111777;

// Dates are read in UTC, where a local reading needs no offset.
class RateLimits : public ::testing::Test {
 protected:
  // Saves TZ before overwriting it so TearDown can put the caller's zone back, then calls tzset so
  // the C library rereads it. With zero offset as well, a date read in local time gives the same
  // instant as its GMT form on any machine.
  void SetUp() override {
    const char* old = std::getenv("TZ");
    had_tz_ = old != nullptr;
    if (had_tz_) old_tz_ = old;
    setenv("TZ", "UTC", 1);
    tzset();
    ResetConfigState();
    g_settings.TimeZoneOffset = 0;
  }
  // Unsets TZ rather than setting it empty when none was set, because an empty TZ is itself read
  // as UTC and would not restore the default zone.
  void TearDown() override {
    if (had_tz_) {
      setenv("TZ", old_tz_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  bool had_tz_ = false;
  std::string old_tz_;
};

TEST_F(RateLimits, RetryAfterReadsSecondsAndDates) {
  const struct {
    const char* value;
    long seconds;
  } cases[] = {
      {"120", 120},
      {" 1 ", 1},
      {"0", 0},
      {"600", 600},
      {"007", 7},
      {"99999999999999999999999", LONG_MAX},
      {"Sun, 06 Nov 1994 08:51:37 GMT", 120},       // RFC 1123
      {"Sunday, 06-Nov-94 08:50:37 GMT", 60},       // RFC 850
      {"Sun Nov  6 08:52:37 1994", 180},            // asctime
      {"Sun, 06 Nov 1994 09:00:37 GMT", 660},
      {"Sun, 06 Nov 1994 08:49:37 GMT", 0},         // now
      {"Sun, 06 Nov 1994 08:48:37 GMT", 0},         // past: no wait
      {"Sat, 05 Nov 1994 08:49:37 GMT", 0},
  };
  // Waits are the date minus kNow, and dates at or before it give 0. For example, 09:00:37 is
  // eleven minutes after 08:49:37, so 660. A number too large for a long saturates to LONG_MAX.
  for (const auto& c : cases) EXPECT_EQ(RetryAfterSeconds(c.value, kNow), c.seconds) << c.value;
}

TEST_F(RateLimits, RetryAfterRefusesWhatIsNeitherSecondsNorADate) {
  for (const char* junk : {"", "   ", "soon", "-5", "+5", "1.5", "5s", "12 34", "Nov", "tomorrow at 10:00",
                           "0x10"}) {
    // Only unsigned decimal digits, with optional surrounding blanks, or a full date are accepted.
    // Signs, fractions, units, hex, two numbers and an empty or blank value all give -1.
    EXPECT_EQ(RetryAfterSeconds(junk, kNow), -1) << '"' << junk << '"';
  }
}

TEST_F(RateLimits, BusyAnswersAreRetriedAfterTheirWaitOrABackOff) {
  const struct {
    int status;
    const char* retry_after;
    int retries_done;
    RetryVerdict verdict;
    long wait;
    bool from_server;
  } cases[] = {
      // The server's wait.
      {429, "1", 0, kRetryAfterWait, 1, true},
      {503, "2", 2, kRetryAfterWait, 2, true},
      {429, "0", 1, kRetryAfterWait, 0, true},
      {429, "Sun, 06 Nov 1994 08:50:07 GMT", 0, kRetryAfterWait, 30, true},
      // Without one (or with one that cannot be read): 1, 2, 4 seconds.
      {429, "", 0, kRetryAfterWait, 1, false},
      {429, "", 1, kRetryAfterWait, 2, false},
      {503, "", 2, kRetryAfterWait, 4, false},
      {503, "later", 1, kRetryAfterWait, 2, false},
      // The cap: 10 minutes at most.
      {429, "600", 0, kRetryAfterWait, 600, true},
      {429, "601", 0, kWaitTooLong, 601, true},
      {503, "Sun, 06 Nov 1994 09:00:37 GMT", 0, kWaitTooLong, 660, true},
      {429, "99999999999999999999999", 0, kWaitTooLong, LONG_MAX, true},
      // Three retries at most.
      {429, "1", 3, kNoRetry, 0, false},
      {503, "", 3, kNoRetry, 0, false},
      {429, "1", -1, kNoRetry, 0, false},
      // Other answers are never retried.
      {200, "1", 0, kNoRetry, 0, false},
      {500, "1", 0, kNoRetry, 0, false},
      {502, "", 0, kNoRetry, 0, false},
      {404, "1", 0, kNoRetry, 0, false},
      {-401, "1", 0, kNoRetry, 0, false},
  };
  for (const auto& c : cases) {
    // A kWaitTooLong verdict still reports the wait it refused and its source, so those fields are
    // checked for every verdict except kNoRetry.
    const RetryDecision d = DecideRetry(c.status, c.retry_after, c.retries_done, kNow);
    const std::string label = std::to_string(c.status) + " \"" + c.retry_after + "\" after " +
                              std::to_string(c.retries_done);
    EXPECT_EQ(d.verdict, c.verdict) << label;
    if (c.verdict == kNoRetry) continue;
    EXPECT_EQ(d.wait_seconds, c.wait) << label;
    EXPECT_EQ(d.from_server, c.from_server) << label;
  }
}

// A document is asked at most four times in all: the first request and
// three retries, whatever the server keeps answering.
TEST_F(RateLimits, RetriesEndAfterTheLastOne) {
  // With no header the back-off of 1, 2 and 4 seconds applies. The loop counts verdicts until the
  // first one that is not a wait, which comes at retries_done == 3.
  int retries = 0;
  while (DecideRetry(429, "", retries, kNow).verdict == kRetryAfterWait) ++retries;
  EXPECT_EQ(retries, kMaxRateLimitRetries);
  EXPECT_EQ(kMaxRateLimitRetries, 3);
}

}  // namespace
