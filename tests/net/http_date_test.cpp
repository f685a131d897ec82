#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <ctime>
#include <string>

#include "crawlmere/config/config_state.h"
#include "crawlmere/net/http_response.h"

namespace {

// Runs with the given zone; the offset is the one the settings hold for it
// (seconds to add to a local reading to obtain UTC).
class HttpDateTest : public ::testing::TestWithParam<std::pair<const char*, int>> {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TZ");
    had_tz_ = old != nullptr;
    if (had_tz_) old_tz_ = old;
    setenv("TZ", GetParam().first, 1);
    tzset();
    ResetConfigState();
    g_settings.TimeZoneOffset = GetParam().second;
  }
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

struct DateCase {
  const char* text;
  std::time_t expected;
};

// Sun, 06 Nov 1994 08:49:37 GMT is 784111777 seconds after the epoch.
constexpr std::time_t k1994 = 784111777;
// 1998-03-15 12:30:45 GMT.
constexpr std::time_t k1998 = 889965045;

TEST_P(HttpDateTest, ReadsEveryFormOfTheSameInstant) {
  const DateCase cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", k1994},
      {"Sunday, 06-Nov-94 08:49:37 GMT", k1994},
      {"Sun Nov  6 08:49:37 1994", k1994},
      {"  Sun, 06 Nov 1994 08:49:37 GMT", k1994},
      {"1994-11-06 08:49:37", k1994},
      {"1998-03-15 12:30:45", k1998},
      {"19980315T123045", k1998},
      {"1998-03-15T12:30:45Z", k1998},
  };
  for (const DateCase& c : cases) EXPECT_EQ(ParseHttpDate(c.text), c.expected) << c.text;
}

TEST_P(HttpDateTest, MonthNamesAreCaseSensitiveAndUnknownOnesRollOver) {
  // "nov" matches no month: month 12, carried into January of 1995.
  std::time_t jan_1995 = 789382177;  // Fri, 06 Jan 1995 08:49:37 GMT
  EXPECT_EQ(ParseHttpDate("Sun, 06 nov 1994 08:49:37 GMT"), jan_1995);
  EXPECT_EQ(ParseHttpDate("Sun, 06 Xyz 1994 08:49:37 GMT"), jan_1995);
}

TEST_P(HttpDateTest, FieldsThatAreMissingReadAsZero) {
  EXPECT_EQ(ParseHttpDate("Sun, 06 Nov 1994"), 784080000);  // 00:00:00 GMT
  EXPECT_EQ(ParseHttpDate("1994-11-06"), 784080000);
  // Hostile texts are read without running past their end.
  const char* inputs[] = {"", " ", "x", "Sun,", "99999999999999999999", "Sun, 99999999999 Nov 99999999999 1 1 1",
                          "\x01\x02\x03\x04\x05\x06", "Sun Nov", "1", "-------------"};
  for (const char* text : inputs) (void)ParseHttpDate(text);
  std::string huge(100000, '9');
  (void)ParseHttpDate(huge.c_str());
}

INSTANTIATE_TEST_SUITE_P(Zones, HttpDateTest,
                         ::testing::Values(std::make_pair("UTC0", 0), std::make_pair("EST5", 5 * 3600),
                                           std::make_pair("JST-9", -9 * 3600)),
                         [](const auto& info) {
                           std::string name = info.param.first;
                           for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

}  // namespace
