// The texts of honest results, of the long options and of the lines left
// on the terminal after a full-screen Modern run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crawlmere/config/config_state.h"
#include "crawlmere/core/admission.h"
#include "crawlmere/core/run_internal.h"
#include "crawlmere/net/net_state.h"

namespace {

TEST(StartRefusalReason, NamesTheCauseOfEachAdmissionResult) {
  const struct {
    RunReport::Start start;
    bool https_on;
    const char* expected;
  } cases[] = {
      {{"http://nosuch.invalid/a.html", kAdmitUnresolved}, false, "unknown host nosuch.invalid"},
      {{"http://nosuch.invalid:8080/", kAdmitUnresolved}, false, "unknown host nosuch.invalid"},
      {{"http://[::2]:81/", kAdmitUnresolved}, false, "unknown host [::2]"},
      {{"https://127.0.0.1:9/", kAdmitRefused}, false, "an https URL needs Https TRUE"},
      {{"HTTPS://h.org/", kAdmitRefused}, false, "an https URL needs Https TRUE"},
      {{"https://h.org/", kAdmitRefused}, true, "not a URL that can be fetched"},
      {{"ftp://h.org/", kAdmitRefused}, false, "not a URL that can be fetched"},
      {{"", kAdmitRefused}, false, "no starting URL"},
      {{"", kAdmitEmpty}, false, "no starting URL"},
      {{"http://h.org/x/", kAdmitRestricted}, false, "outside the restrictions"},
      {{"http://h.org/", kAdmitKnown}, false, "its local copy already exists"},
      {{"http://h.org/", kAdmitWaiting}, false, "already queued"},
      {{"http://h.org/", 42}, false, "not queued (admission result 42)"},
  };
  for (const auto& c : cases) {
    // Streaming the URL and the code names the case that failed.
    EXPECT_EQ(StartRefusalReason(c.start, c.https_on), c.expected) << c.start.url << " " << c.start.admit_result;
  }
}

// With robots.txt read as RFC 9309 says, a starting server that could not
// be reached for its robots.txt disallows itself: the start names the
// failed connection, and counts as a server that could not be reached.
TEST(StartRefusalReason, NamesAStartServerUnreachableForItsRobotsFile) {
  // Cleared first so that robots rules left by other tests cannot answer for these hosts, and
  // cleared again at the end so that these two entries do not reach later tests.
  ResetNetState();
  RobotsRfcRules unreachable;
  unreachable.disallow_all = true;
  unreachable.unreachable = "connection refused";
  g_net.robots_rules["down.example|http|81"] = unreachable;
  RobotsRfcRules erring;
  erring.disallow_all = true;  // a 5xx answer: reached, so only refused
  // No port is written in the start URL, so an http start is looked up under port 80.
  g_net.robots_rules["busy.example|http|80"] = erring;
  const RunReport::Start down{"http://Down.Example:81/a.html", kAdmitRestricted};
  const RunReport::Start busy{"http://busy.example/", kAdmitRestricted};
  EXPECT_EQ(StartRefusalReason(down, false), "could not be reached (connection refused)");
  // Only an entry with unreachable set changes the reason; disallow_all alone leaves the admission
  // result's own text.
  EXPECT_EQ(StartRefusalReason(busy, false), "outside the restrictions");
  EXPECT_TRUE(StartServerUnreachable({down}));
  EXPECT_FALSE(StartServerUnreachable({busy}));
  ResetNetState();
}

TEST(HonestStartFailure, ListsEveryStartingUrlWithItsReason) {
  // Fresh settings, so that no earlier test's values shape the report.
  g_settings = Settings{};
  const std::vector<RunReport::Start> starts = {{"http://nosuch.invalid/", kAdmitUnresolved},
                                                {"https://h.org/", kAdmitRefused}};
  // The second argument ends every line, the last one included, as the "\n\r" case below shows.
  EXPECT_EQ(HonestStartFailureText(starts, "\n"),
            "ERROR: Unable to start Crawlmere/3.800\n"
            "  http://nosuch.invalid/: unknown host nosuch.invalid\n"
            "  https://h.org/: an https URL needs Https TRUE\n");
  // An unresolved host counts as unreachable even with no robots entry, while refused and
  // restricted starts do not.
  EXPECT_TRUE(StartServerUnreachable(starts));
  EXPECT_EQ(HonestStartFailureText({}, "\n\r"),
            "ERROR: Unable to start Crawlmere/3.800\n\r"
            "  No starting URL: no \"add\" line and Interactive false.\n\r");
  EXPECT_FALSE(StartServerUnreachable({}));
  EXPECT_FALSE(StartServerUnreachable({{"https://h.org/", kAdmitRefused}, {"http://h.org/", kAdmitRestricted}}));
  // A URL from a file cannot add lines to the report.
  EXPECT_EQ(HonestStartFailureText({{"http://h.org/\nX", kAdmitRestricted}}, "\n").find("\nX"), std::string::npos);
}

TEST(FailedDocuments, AreCountedAndListedOneALine) {
  // With no failures the text is empty, with no "0" count line.
  EXPECT_EQ(FailedDocumentsText({}), "");
  EXPECT_EQ(FailedDocumentsText({{"http://h.org/x", "404 bad URL"}, {"http://h.org:9/", "connection refused"}}),
            "Failed documents: 2\n"
            "  http://h.org/x: 404 bad URL\n"
            "  http://h.org:9/: connection refused\n");
}

TEST(CompletedRunStatus, IsEightOnlyForFailuresWithHonestResults) {
  const std::vector<RunReport::Failure> one = {{"http://h.org/x", "404 bad URL"}};
  const struct {
    bool honest;
    bool failed;
    int status;
  } cases[] = {{false, false, 0}, {false, true, 0}, {true, false, 0}, {true, true, 8}};
  for (const auto& c : cases) {
    EXPECT_EQ(CompletedRunStatus(c.honest, c.failed ? one : std::vector<RunReport::Failure>{}), c.status)
        << c.honest << c.failed;
  }
}

TEST(LongOptions, UsageNamesArgumentsExampleAndDocuments) {
  // The second argument is the documentation directory, which is joined with a slash to the
  // example file names.
  const std::string usage = LongUsageText("crawlmere", "/usr/share/doc/crawlmere");
  for (const char* part : {"Usage: crawlmere [configuration-file ...]", "--version", "    Modern        TRUE\n",
                           "    Interactive   false\n", "    RestrictDepth 0\n", "    Sleep         0\n",
                           "    add           https://", "man crawlmere",
                           "/usr/share/doc/crawlmere/modern.cfg", "/usr/share/doc/crawlmere/example.cfg"}) {
    EXPECT_NE(usage.find(part), std::string::npos) << part;
  }
  // The text ends with a newline, so the shell prompt starts on a line of its own.
  EXPECT_EQ(usage.back(), '\n');
  EXPECT_EQ(VersionText(), "Crawlmere/3.800\n");
}

TEST(FinalScreen, ShowsTheSummaryAndWhereTheFilesAre) {
  // Summary lines are indented two spaces. An empty log path prints "none", and an empty recovery
  // path prints "none written".
  EXPECT_EQ(FinalScreenText({"Total URLs found: 3", "Total URLs failed: 1"}, "/m/locindex.html",
                            "/m/mapindex.html", ""),
            "Execution summary\n"
            "  Total URLs found: 3\n"
            "  Total URLs failed: 1\n"
            "Local log: /m/locindex.html\n"
            "Remote log: /m/mapindex.html\n"
            "Recovery file: none written\n");
  EXPECT_NE(FinalScreenText({}, "", "", "/m/restart.cfg").find("Local log: none\nRemote log: none\n"
                                                              "Recovery file: /m/restart.cfg\n"),
            std::string::npos);
}

}  // namespace
