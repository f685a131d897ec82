/*
 * Checks the run statistics: SummaryLines turning a slot array into the nine summary lines,
 * StatAdd, StatReset and StatValue on the shared slots, and WriteSummary sending those lines to
 * both log channels and the console. The formatting tests build their own slot arrays with
 * MakeFigures, so they touch no shared state. The fixture tests work on the global slots and reset
 * the containers state around each test. The WriteSummary test builds its expected text from
 * SummaryLines of the global slots after the call, so it uses the same end time the function
 * stamped.
 */
#include "crawlmere/base/statistics.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "crawlmere/base/containers_state.h"
#include "crawlmere/logs/log_channels.h"
#include "crawlmere/logs/run_summary.h"
#include "crawlmere/core/core_state.h"
#include "crawlmere/core/session.h"
#include "crawlmere/tui/tui_state.h"
#include "tests/support/fake_console.h"

namespace {

// A stand-alone, zero-initialised slot array, so formatting can be tested without the global
// statistics.
struct Figures {
  double slots[kStatSlots] = {};
};

// Elapsed time is read as end minus start, so start is fixed at 1000 and end is set to 1000 plus
// elapsed; for example, elapsed 3725 gives an end of 4725.
Figures MakeFigures(double servers, double invalid, double bytes, double elapsed) {
  Figures f;
  f.slots[kStatServers] = servers;
  f.slots[kStatInvalidServers] = invalid;
  f.slots[kStatBytes] = bytes;
  f.slots[kStatStartTime] = 1000;
  f.slots[kStatEndTime] = 1000 + elapsed;
  return f;
}

// The invalid share is invalid over servers, so 1 of 4 gives 25.0%; elapsed is 0 because start and
// end are both 1000.
TEST(SummaryLines, ListsEveryFigureInOrder) {
  Figures f = MakeFigures(4, 1, 0, 0);
  f.slots[kStatUrlsFound] = 12;
  f.slots[kStatUrlsFailed] = 2;
  f.slots[kStatFiles] = 9;
  f.slots[kStatUnchanged] = 3;
  f.slots[kStatFileErrors] = 1;
  EXPECT_EQ(SummaryLines(f.slots), (std::vector<std::string>{
                                       "Total servers encountered: 4",
                                       "Total invalid servers: 1 (25.0%)",
                                       "Total URLs found: 12",
                                       "Total URLs failed: 2",
                                       "Total files retrieved: 9",
                                       "Total files unchanged: 3",
                                       "Total file errors: 1",
                                       "Total bytes retrieved: 0",
                                       "Total elapsed time: 00:00:00",
                                   }));
}

// With zero servers the share shows as 0.0% rather than coming from a division by zero; 2 of 3 is
// 66.67%, rounded to one decimal as 66.7%.
TEST(SummaryLines, NoServersGiveAShareOfZero) {
  Figures f = MakeFigures(0, 0, 0, 0);
  EXPECT_EQ(SummaryLines(f.slots)[1], "Total invalid servers: 0 (0.0%)");
  f = MakeFigures(3, 2, 0, 0);
  EXPECT_EQ(SummaryLines(f.slots)[1], "Total invalid servers: 2 (66.7%)");
}

// Below 1024 there is no suffix; from 1024 the K form is bytes/1024 with two decimals, and from
// 1048576 the M form is bytes/1048576, so 5767168 gives 5.50M. Index 7 is the bytes line.
TEST(SummaryLines, BytesGetAKiloOrMegaSuffix) {
  struct Case {
    double bytes;
    const char* line;
  };
  const Case cases[] = {
      {1023, "Total bytes retrieved: 1023"},
      {1024, "Total bytes retrieved: 1024 (1.00K)"},
      {1048575, "Total bytes retrieved: 1048575 (1024.00K)"},
      {1048576, "Total bytes retrieved: 1048576 (1.00M)"},
      {5767168, "Total bytes retrieved: 5767168 (5.50M)"},
  };
  for (const Case& c : cases) {
    Figures f = MakeFigures(0, 0, c.bytes, 0);
    EXPECT_EQ(SummaryLines(f.slots)[7], c.line);
  }
}

// Hours are neither wrapped at a day nor held to two digits: 90000 s is 25 hours and 360000 s is
// 100. 3725 s is 1 h, 2 min, 5 s. Index 8 is the elapsed line.
TEST(SummaryLines, ElapsedTimeIsHoursMinutesSeconds) {
  struct Case {
    double seconds;
    const char* line;
  };
  const Case cases[] = {
      {3725, "Total elapsed time: 01:02:05"},
      {90000, "Total elapsed time: 25:00:00"},
      {59, "Total elapsed time: 00:00:59"},
      {360000, "Total elapsed time: 100:00:00"},
  };
  for (const Case& c : cases) {
    Figures f = MakeFigures(0, 0, 0, c.seconds);
    EXPECT_EQ(SummaryLines(f.slots)[8], c.line);
  }
}

// The shared state is reset both before and after each test, so slot values never carry into or
// out of a test.
class StatisticsTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetContainersState(); }
  void TearDown() override { ResetContainersState(); }
};

TEST_F(StatisticsTest, ResetAndAdd) {
  std::time_t before = std::time(nullptr);
  // StatAdd adds a signed amount, so adding -1 below lowers the slot from 2 to 1.
  StatAdd(kStatUrlsFound, 3);
  StatAdd(kStatServers, 2);
  StatAdd(kStatServers, -1);
  EXPECT_EQ(StatValue(kStatUrlsFound), 3);
  EXPECT_EQ(StatValue(kStatServers), 1);
  StatReset(kStatStartTime);  // only the start time
  EXPECT_EQ(StatValue(kStatUrlsFound), 3);
  // The start time is stamped from the clock, so the test can only bound it from below by the time
  // read before.
  EXPECT_GE(StatValue(kStatStartTime), static_cast<double>(before));
  StatReset(kStatUrlsFound);  // one slot
  EXPECT_EQ(StatValue(kStatUrlsFound), 0);
  EXPECT_EQ(StatValue(kStatServers), 1);
  StatReset(-1);  // everything, then the start time
  EXPECT_EQ(StatValue(kStatServers), 0);
  EXPECT_GE(StatValue(kStatStartTime), static_cast<double>(before));
  StatAdd(42, 1);  // no such slot
  EXPECT_EQ(StatValue(42), 0);
}

// Returns the whole content of the named file as one string.
std::string ReadFile(const std::string& name) {
  std::ifstream in(name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST_F(StatisticsTest, WriteSummaryFillsBothLogsAndTheTerminal) {
  // mkdtemp replaces the XXXXXX in place, so dir then holds the name of the created directory.
  char dir[] = "/tmp/crawlmere-stats-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string local = std::string(dir) + "/local.html";
  std::string remote = std::string(dir) + "/remote.html";
  // OpenChannel reports success as 1.
  ASSERT_EQ(OpenChannel(kLogLocal, local.c_str(), "w"), 1);
  ASSERT_EQ(OpenChannel(kLogRemote, remote.c_str(), "w"), 1);
  FakeConsole console;
  // The session console is swapped for a recording fake and restored right after WriteSummary, so
  // the session does not keep pointing at this local object.
  Console* saved_console = g_session->console;
  g_session->console = &console;

  StatReset(-1);
  StatAdd(kStatServers, 2);
  StatAdd(kStatBytes, 2048);
  WriteSummary();

  g_session->console = saved_console;
  // The channels are closed before the files are read, so everything WriteSummary wrote is on
  // disk.
  CloseChannel(kLogLocal);
  CloseChannel(kLogRemote);
  std::string screen = console.Take();

  // WriteSummary stamps the end time, which is why the expected lines are taken from the global
  // slots after the call.
  EXPECT_GE(StatValue(kStatEndTime), StatValue(kStatStartTime));
  std::vector<std::string> lines = SummaryLines(g_stat_slots);
  // The log form opens with a rule and a heading, puts the first line bare and prefixes each later
  // line with <BR>; the screen form starts with " \n\r" and ends every line in "\n\r".
  std::string expected_log = "\n<hr>\n<H3>Execution summary</H3>\n" + lines[0] + "\n";
  std::string expected_screen = " \n\r" + lines[0] + "\n\r";
  for (std::size_t i = 1; i < lines.size(); ++i) {
    expected_log += "<BR>" + lines[i] + "\n";
    expected_screen += lines[i] + "\n\r";
  }
  EXPECT_EQ(lines[0], "Total servers encountered: 2");
  EXPECT_EQ(lines[7], "Total bytes retrieved: 2048 (2.00K)");
  EXPECT_EQ(ReadFile(local), expected_log);
  EXPECT_EQ(ReadFile(remote), expected_log);
  EXPECT_EQ(screen, expected_screen);
  std::remove(local.c_str());
  std::remove(remote.c_str());
  rmdir(dir);
}

}  // namespace
