/*
 * Tests the configuration checks: the stop time derived from a duration and a clock time, the
 * error text for a user name, the normalising of paths and limits, and the full validation that
 * derives recovery names, opens the logs and writes the update file. UtcClock pins the time zone
 * so clock-based stop times are fixed numbers. Tests that touch the disk work in a fresh mkdtemp
 * directory and remove it at the end.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "crawlmere/config/config_files.h"
#include "crawlmere/config/validation.h"
#include "crawlmere/config/validation_internal.h"
#include "crawlmere/logs/log_channels.h"
#include "tests/config/config_fixture.h"

namespace {

namespace fs = std::filesystem;

// Runs the test with local time equal to UTC so that clock times are fixed.
class UtcClock {
 public:
  // Keeps the caller's TZ before replacing it; tzset makes the C library reread the variable.
  UtcClock() {
    const char* tz = std::getenv("TZ");
    had_ = tz != nullptr;
    if (had_) old_ = tz;
    setenv("TZ", "UTC0", 1);
    tzset();
  }
  ~UtcClock() {
    // Puts TZ back as it was, unsetting it if it had been unset, so later tests see the original
    // zone.
    if (had_) {
      setenv("TZ", old_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  bool had_ = false;
  std::string old_;
};

// 2001-09-09 00:00:00 UTC.
constexpr std::time_t kMidnight = 999993600;

struct StopCase {
  std::time_t now;
  int duration;
  int stop_clock;
  std::time_t expected;
};

TEST(ComputeStopTime, EarlierLimitWinsAndPassedClockTimesMeanTomorrow) {
  UtcClock utc;
  const std::time_t at_0146 = kMidnight + 6400;   // 01:46:40
  const std::time_t at_2300 = kMidnight + 82800;  // 23:00:00
  // Duration and stop clock are minutes, the clock counted from midnight, and 0 means none. For
  // example, 105 is 01:45, already passed at 01:46:40, so the stop is 01:45 the next day
  // (kMidnight+86400+6300). 106 at exactly 01:46:00 gives now itself. 1500 gives no stop of its
  // own. With a 600-minute duration and a clock of 120, 02:00 comes before 11:46 and wins.
  const std::vector<StopCase> cases = {
      {at_0146, 0, 0, 0},
      {at_0146, 90, 0, at_0146 + 5400},
      {at_0146, 0, 1440, kMidnight + 86400},
      {at_0146, 90, 1440, at_0146 + 5400},
      {at_2300, 90, 1440, kMidnight + 86400},
      {at_0146, 0, 1500, 0},
      {at_0146, 30, 1500, at_0146 + 1800},
      {at_0146, 0, 105, kMidnight + 86400 + 6300},
      {kMidnight + 6360, 0, 106, kMidnight + 6360},
      {at_0146, 0, 600, kMidnight + 36000},
      {at_0146, 600, 120, kMidnight + 7200},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ComputeStopTime(c.now, c.duration, c.stop_clock), c.expected)
        << c.now << " " << c.duration << " " << c.stop_clock;
  }
}

TEST(UserErrorText, NamesTheProblemExactly) {
  // An '@' anywhere is enough, even alone. The hint line about '@' and the quoted name appear only
  // for a non-empty name.
  EXPECT_EQ(UserErrorText("me@here"), "");
  EXPECT_EQ(UserErrorText("@"), "");
  EXPECT_EQ(UserErrorText(""),
            "\n\rError: 'User' environment variable not set.\n\r"
            "  'User' must be set in the configuration file.  Aborting.\n\r");
  EXPECT_EQ(UserErrorText("nobody"),
            "\n\rError: 'User' environment variable not set.\n\r"
            "The user name should contain an '@'.\n\r"
            "\"nobody\" is not a valid username\n\r"
            "  'User' must be set in the configuration file.  Aborting.\n\r");
}

class Validation : public ConfigTest {};

TEST_F(Validation, NormalisesLocalPathIsmapAndLimits) {
  struct Case {
    std::string local_path;
    std::string expected;
  };
  // Backslashes become slashes, trailing slashes go, "." and ".." segments inside a path are
  // resolved, a bare root becomes "/." and an empty path stays empty.
  const std::vector<Case> cases = {
      {"\\tmp\\mirror\\", "/tmp/mirror"},
      {"/tmp/m///", "/tmp/m"},
      {"/", "/."},
      {"//", "/."},
      {".", "."},
      {"..", ".."},
      {"./", "."},
      {"/a/./b/../c", "/a/c"},
      {"", ""},
  };
  for (const auto& c : cases) {
    DstrSet(kDstrLocalPath, c.local_path.c_str());
    NormaliseSettings();
    EXPECT_EQ(Text(kDstrLocalPath), c.expected) << c.local_path;
  }
  DstrSet(kDstrIsmap, "\\cgi-bin\\imagemap");
  // Negative Sleep and CheckPointSeconds are raised to 0. CheckPointNumFiles of 50 is cut to 10,
  // and 0 is raised to 1.
  g_settings.Sleep = -3;
  g_settings.CheckPointSeconds = -1;
  g_settings.CheckPointNumFiles = 50;
  NormaliseSettings();
  EXPECT_EQ(Text(kDstrIsmap), "/cgi-bin/imagemap");
  EXPECT_EQ(g_settings.Sleep, 0);
  EXPECT_EQ(g_settings.CheckPointSeconds, 0);
  EXPECT_EQ(g_settings.CheckPointNumFiles, 10);
  g_settings.CheckPointNumFiles = 0;
  NormaliseSettings();
  EXPECT_EQ(g_settings.CheckPointNumFiles, 1);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST_F(Validation, PreparesRecoveryNamesLogsAndTheUpdateFile) {
  std::string pattern = (fs::temp_directory_path() / "valtest.XXXXXX").string();
  // mkdtemp rewrites the XXXXXX in place, so pattern then holds the created directory's name.
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const std::string dir = pattern;
  ApplyConfigLine(("LocalPath " + dir + "\\mirror\\").c_str());
  ApplyConfigLine("User me@here.org");
  ApplyConfigLine("Update-File TRUE");
  ApplyConfigLine("CheckPointSeconds 60");
  // A one-minute limit: before and after bracket the clock that ValidateSettings reads, so
  // StopTime, like NextCheckPoint, must lie within 60 seconds of that window.
  ApplyConfigLine("restrictduration 0:01");
  std::time_t before = std::time(nullptr);
  ValidateSettings(&report_);
  std::time_t after = std::time(nullptr);
  EXPECT_EQ(Text(kDstrLocalPath), dir + "/mirror");
  EXPECT_EQ(Text(kDstrRecoveryBase), dir + "/mirror/restart");
  EXPECT_EQ(Text(kDstrRecoveryExt), ".cfg");
  EXPECT_STREQ(ChannelFileName(kLogUpdate), (dir + "/mirror/update.cfg").c_str());
  EXPECT_GE(g_settings.NextCheckPoint, before + 60);
  EXPECT_LE(g_settings.NextCheckPoint, after + 60);
  EXPECT_GE(g_settings.StopTime, before + 60);
  EXPECT_LE(g_settings.StopTime, after + 60);
  EXPECT_TRUE(ChannelIsOpen(kLogLocal));
  EXPECT_TRUE(ChannelIsOpen(kLogRemote));
  ResetLogsState();
  EXPECT_EQ(ReadFile(dir + "/mirror/update.cfg"), "# File configurations\nFileCaseFormat none\nFATFormat FALSE\n#\n");
  EXPECT_TRUE(fs::exists(dir + "/mirror/locindex.html"));
  EXPECT_TRUE(fs::exists(dir + "/mirror/mapindex.html"));
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

// With LocalPath empty, the remote log, the update file and mapindex.html go to the working
// directory, while the local log stays closed and locindex.html is not made.
TEST_F(Validation, WithoutLocalPathTheFilesAreInTheWorkingDirectory) {
  std::string pattern = (fs::temp_directory_path() / "valtest.XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path old_cwd = fs::current_path();
  fs::current_path(pattern);
  ApplyConfigLine("LocalPath");
  ApplyConfigLine("User me@here.org");
  ApplyConfigLine("Update-File true");
  ValidateSettings(&report_);
  EXPECT_EQ(Text(kDstrRecoveryBase), "./restart");
  EXPECT_STREQ(ChannelFileName(kLogUpdate), "update.cfg");
  EXPECT_FALSE(ChannelIsOpen(kLogLocal));
  EXPECT_TRUE(ChannelIsOpen(kLogRemote));
  ResetLogsState();
  EXPECT_TRUE(fs::exists(pattern + "/mapindex.html"));
  EXPECT_TRUE(fs::exists(pattern + "/update.cfg"));
  EXPECT_FALSE(fs::exists(pattern + "/locindex.html"));
  fs::current_path(old_cwd);
  std::error_code ignored;
  fs::remove_all(pattern, ignored);
}

TEST_F(Validation, AUserWithoutAtEndsTheRunWithStatus255) {
  DstrSet(kDstrUser, "nobody");
  // EXPECT_EXIT runs ValidateSettings in a child process and checks its exit code and stderr text.
  EXPECT_EXIT(ValidateSettings(&report_), testing::ExitedWithCode(255), "\"nobody\" is not a valid username");
}

}  // namespace
