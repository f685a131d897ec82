#include "crawlmere/url/robots.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "crawlmere/core/core_state.h"
#include "crawlmere/url/url_parser.h"
#include "crawlmere/url/url_record.h"
#include "tests/url/url_fixture.h"

TEST(AgentNameFromSpoof, TakesTheProductToken) {
  const struct {
    const char* spoof;
    const char* expected;
  } cases[] = {
      {"Mozilla/4.0 (compatible; MSIE 5.0)", "Mozilla"},
      {"Mozilla", "Mozilla"},
      {"Fetcher 2.1", "Fetcher"},
      {"Foo\\Bar/1", "Foo"},
      {"ab/c\\d", "ab"},
      {"/x", ""},
      {"\\x", ""},
      {" x", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(AgentNameFromSpoof(c.spoof), c.expected) << c.spoof;
}

TEST(UserAgentLineNames, MatchesTheNameAsAWholeWord) {
  const struct {
    const char* line;
    const char* agent;
    bool names;
  } cases[] = {
      {"user-agent: crawlmere", "crawlmere", true},
      {"user-agent:crawlmere/1.0", "crawlmere", true},
      {"user-agent: crawlmerebot", "crawlmere", false},
      {"user-agent: xcrawlmere", "crawlmere", false},
      {"user-agent: crawlmerebot crawlmere", "crawlmere", false},  // only the first occurrence counts
      {"user-agent: mozilla", "mozilla", true},
      {"user-agent: *", "*", true},
      {"user-agent: *bot", "*", false},
      {"disallow: crawlmere", "crawlmere", false},
      {"user-agent:", "crawlmere", false},
      {"user-agent: other", "agent", false},  // the field name itself is no match
  };
  for (const auto& c : cases) EXPECT_EQ(UserAgentLineNames(c.line, c.agent), c.names) << c.line;
}

TEST(RobotsRuleLine, DropsLineEndCommentAndTrailingBlanks) {
  const struct {
    const char* raw;
    const char* expected;
  } cases[] = {
      {"Disallow: /a\r\n", "Disallow: /a"},
      {"Disallow: /a # why\n", "Disallow: /a"},
      {"# only a comment\n", ""},
      {"Disallow: /a \t \n", "Disallow: /a"},
      {"\n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(RobotsRuleLine(c.raw), c.expected) << c.raw;
}

class RobotsTest : public UrlLayerTest {
 protected:
  // A robots record whose response is read from memory, as after a request.
  std::unique_ptr<UrlRecord> Robots(const std::string& response, int port = 80) {
    response_ = response;
    auto record = std::make_unique<UrlRecord>();
    record->Service = "http:";
    record->Server = "www.example.com";
    record->RealServer = "www.example.com";
    record->Port = port;
    record->OldPath = "/robots.txt";
    record->Stream = fmemopen(response_.data(), response_.size(), "r");
    EXPECT_NE(record->Stream, nullptr);
    return record;
  }
  int RuleType(const char* url) { return TableType(kTableRestrictions, url, 0, -1); }

  std::string response_;
};

namespace {

const char kHeader[] = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n";

const char kSections[] =
    "User-agent: crawlmerebot\n"
    "Disallow: /bot\n"
    "\n"
    "User-agent: Crawlmere\n"
    "User-agent: other\n"
    "Disallow: /private # secret\r\n"
    "\n"
    "Disallow: /tmp\n"
    "Disallow:\n"
    "Disallow: /cgi-bin/*.cgi\n"
    "User-agent: *\n"
    "Disallow: /all\n";

}  // namespace

TEST_F(RobotsTest, SectionForThisProgramGivesForbidRules) {
  auto robots = Robots(std::string(kHeader) + kSections);
  ASSERT_TRUE(RobotsNamesAgent(robots.get(), "crawlmere"));
  EXPECT_EQ(ReadRobotsRules(robots.get(), kForbid), 3);
  EXPECT_EQ(TableCount(kTableRestrictions), 3);
  EXPECT_EQ(RuleType("http://www.example.com/private/x.html"), kForbid);
  EXPECT_EQ(RuleType("http://www.example.com/tmp"), kForbid);
  EXPECT_EQ(RuleType("http://www.example.com/cgi-bin/a/b.cgi"), kForbid);
  EXPECT_EQ(RuleType("http://www.example.com/bot"), 0);
  EXPECT_EQ(RuleType("http://www.example.com/all"), 0);
  const std::string expected =
      "<BR>robots.txt restriction: Forbid http://www.example.com/private*\n"
      "<BR>robots.txt restriction: Forbid http://www.example.com/tmp*\n"
      "<BR>robots.txt restriction: Forbid http://www.example.com/cgi-bin/*.cgi\n";
  EXPECT_EQ(Log(kLogLocal), expected);
  EXPECT_EQ(Log(kLogRemote), expected);
}

TEST_F(RobotsTest, RulePatternsCarryAPortOtherThan80) {
  auto robots = Robots(std::string(kHeader) + "User-agent: crawlmere\nDisallow: /p\n", 8080);
  ASSERT_TRUE(RobotsNamesAgent(robots.get(), "crawlmere"));
  EXPECT_EQ(ReadRobotsRules(robots.get(), kForbid), 1);
  std::string key, second;
  int type = 0;
  ASSERT_TRUE(TableNth(0, kTableRestrictions, &key, &second, &type));
  EXPECT_EQ(key, "http://www.example.com:8080/p*");
  EXPECT_EQ(type, kForbid);
}

TEST_F(RobotsTest, SectionForAllRobotsGivesDenyRules) {
  auto robots = Robots(std::string(kHeader) + "User-agent: *\nDisallow: /cgi-bin/\n");
  EXPECT_FALSE(RobotsNamesAgent(robots.get(), "crawlmere"));
  ASSERT_TRUE(RobotsNamesAgent(robots.get(), "*"));
  EXPECT_EQ(ReadRobotsRules(robots.get(), kDeny), 1);
  EXPECT_EQ(RuleType("http://www.example.com/cgi-bin/x"), kDeny);
  EXPECT_EQ(Log(kLogLocal), "<BR>robots.txt restriction: Disallow http://www.example.com/cgi-bin/*\n");
}

TEST_F(RobotsTest, AgentNameFromSpoofMatchesInAnyCase) {
  auto robots = Robots(std::string(kHeader) + "User-Agent: MOZILLA\nDisallow: /m\n");
  EXPECT_FALSE(RobotsNamesAgent(robots.get(), "crawlmere"));
  EXPECT_TRUE(RobotsNamesAgent(robots.get(), "Mozilla"));
}

TEST_F(RobotsTest, MissingRobotsFileGivesNothing) {
  auto robots = Robots("HTTP/1.0 404 Not Found\r\n\r\nUser-agent: *\nDisallow: /\n");
  EXPECT_FALSE(RobotsNamesAgent(robots.get(), "*"));
  auto moved = Robots("HTTP/1.0 302 Found\r\nLocation: http://elsewhere.example.org/\r\n\r\nUser-agent: *\n");
  EXPECT_FALSE(RobotsNamesAgent(moved.get(), "*"));
  EXPECT_EQ(TableCount(kTableRestrictions), 0);
}

TEST_F(RobotsTest, ForbidRulesCannotBeWeakened) {
  auto robots = Robots(std::string(kHeader) + "User-agent: crawlmere\nDisallow: /x\n");
  ASSERT_TRUE(RobotsNamesAgent(robots.get(), "crawlmere"));
  EXPECT_EQ(ReadRobotsRules(robots.get(), kForbid), 1);
  TableInsert(kTableRestrictions, "http://www.example.com/x*", "http://www.example.com/x*", kAllow);
  EXPECT_EQ(RuleType("http://www.example.com/x"), kForbid);
}

// Lines of today's format inside a record (Allow:, Crawl-delay:, Sitemap:,
// Host:, anything that is neither a User-Agent line nor blank) are passed
// over: the Disallow lines after them are still the record's. Once such a
// line has been read the record's User-Agent lines are over, so the next
// User-Agent line starts another record.
TEST_F(RobotsTest, TodaysLinesInsideARecordArePassedOver) {
  const struct {
    const char* body;
    std::vector<std::string> rules;  // paths, in table order
  } cases[] = {
      {"User-agent: *\nAllow: /public\nDisallow: /private\n", {"/private*"}},
      {"User-agent: *\nCrawl-delay: 10\nDisallow: /a\nSitemap: http://www.example.com/s.xml\nDisallow: /b\n",
       {"/a*", "/b*"}},
      {"User-agent: *\nHost: www.example.com\nDisallow: /c\n\nUser-agent: other\nDisallow: /d\n", {"/c*"}},
      {"User-agent: *\nUser-agent: other\nAllow: /\nDisallow: /e\n", {"/e*"}},
      {"User-agent: *\nNoindex: /f\nDisallow /g\nDISALLOW: /h\n", {"/h*"}},
      {"User-agent: *\nRequest-rate: 1/5 # slow\r\nDisallow: /i\r\n", {"/i*"}},
      // The record's agent lines are over after Crawl-delay: the rules of
      // the next record are not taken for this one's.
      {"User-agent: *\nCrawl-delay: 10\n\nUser-agent: bad\nDisallow: /\n", {}},
      {"User-agent: *\nAllow: /j\nUser-agent: bad\nDisallow: /k\n", {}},
      // As before: a User-Agent line after a rule ends the record, blank
      // lines, comments and empty Disallow lines do not.
      {"User-agent: *\nDisallow: /l\nUser-agent: x\nDisallow: /m\n", {"/l*"}},
      {"User-agent: *\n\nDisallow: /n\n# note\nDisallow:\nDisallow: /o # why\n", {"/n*", "/o*"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    TableClear(kTableRestrictions);
    auto robots = Robots(std::string(kHeader) + c.body);
    ASSERT_TRUE(RobotsNamesAgent(robots.get(), "*"));
    EXPECT_EQ(ReadRobotsRules(robots.get(), kDeny), static_cast<int>(c.rules.size()));
    std::vector<std::string> rules;
    std::string key, second;
    int type = 0;
    for (int at = 0; TableNth(at, kTableRestrictions, &key, &second, &type); ++at) {
      EXPECT_EQ(type, kDeny);
      rules.push_back(key.substr(std::string("http://www.example.com").size()));
    }
    EXPECT_EQ(rules, c.rules);
  }
}

TEST_F(RobotsTest, TodaysLinesKeepTheRulesForThisProgramForbidden) {
  auto robots = Robots(std::string(kHeader) +
                       "User-agent: *\nDisallow: /all\n\nUser-agent: crawlmere\nAllow: /x\nCrawl-delay: 5\n"
                       "Disallow: /private\n");
  ASSERT_TRUE(RobotsNamesAgent(robots.get(), "crawlmere"));
  EXPECT_EQ(ReadRobotsRules(robots.get(), kForbid), 1);
  EXPECT_EQ(RuleType("http://www.example.com/private/a.html"), kForbid);
  EXPECT_EQ(RuleType("http://www.example.com/all"), 0);
}

// Only the first kRobotsReadLimit bytes of the answer are read: the rules
// of a larger file stop there, the rest is passed over with one log line. A
// record that ends before the limit says nothing of it.
TEST_F(RobotsTest, ReadingStopsAtTheLimit) {
  const std::string head = std::string(kHeader) + "User-agent: *\n";
  std::string body;
  int lines = 0;
  while (head.size() + body.size() < static_cast<std::size_t>(kRobotsReadLimit) + 100) {
    char line[32];
    std::snprintf(line, sizeof line, "Disallow: /p%07d/\n", lines++);
    body += line;
  }
  auto robots = Robots(head + body);
  ASSERT_TRUE(RobotsNamesAgent(robots.get(), "*"));
  // Lines that begin before the limit are read whole.
  const long line_size = 21;  // every line is as long as "Disallow: /p0000000/\n"
  const int within = static_cast<int>((kRobotsReadLimit - static_cast<long>(head.size()) + line_size - 1) / line_size);
  EXPECT_EQ(ReadRobotsRules(robots.get(), kDeny), within);
  EXPECT_LT(within, lines);
  char last[64];
  std::snprintf(last, sizeof last, "http://www.example.com/p%07d/", within - 1);
  EXPECT_EQ(RuleType(last), kDeny);
  std::snprintf(last, sizeof last, "http://www.example.com/p%07d/", within);
  EXPECT_EQ(RuleType(last), 0);
  const std::string log = Log(kLogLocal);
  const std::string cut = "<BR>robots.txt read up to its first 2097152 bytes: the rest is passed over.\n";
  EXPECT_EQ(log.substr(log.size() - cut.size()), cut);
  EXPECT_EQ(Log(kLogRemote).find(cut), log.find(cut));

  // The same rules in a record that ends before the limit: no such line.
  TableClear(kTableRestrictions);
  auto ended = Robots(head + "Disallow: /a\nUser-agent: other\n" + body);
  ASSERT_TRUE(RobotsNamesAgent(ended.get(), "*"));
  EXPECT_EQ(ReadRobotsRules(ended.get(), kDeny), 1);
  EXPECT_EQ(Log(kLogLocal).find(cut), log.find(cut));
  EXPECT_EQ(Log(kLogLocal).rfind(cut), log.find(cut));
}

// A User-Agent line past the limit is not looked for.
TEST_F(RobotsTest, AgentLinePastTheLimitIsNotFound) {
  const std::string filler = "# " + std::string(static_cast<std::size_t>(kRobotsReadLimit), 'x') + "\n";
  auto robots = Robots(std::string(kHeader) + filler + "User-agent: *\nDisallow: /\n");
  EXPECT_FALSE(RobotsNamesAgent(robots.get(), "*"));
  auto near = Robots(std::string(kHeader) + "User-agent: *\nDisallow: /\n" + filler);
  EXPECT_TRUE(RobotsNamesAgent(near.get(), "*"));
}

using RobotsDeathTest = RobotsTest;

// A robots.txt of many lines is read while a link is admitted: a pending
// termination ends the run there, before another rule is added.
TEST_F(RobotsDeathTest, PendingTerminationEndsTheReadingAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto robots = Robots(std::string(kHeader) + "User-agent: *\nDisallow: /a\nDisallow: /b\n");
  ASSERT_TRUE(RobotsNamesAgent(robots.get(), "*"));
  EXPECT_EXIT(
      {
        g_pending_signal = SIGTERM;
        const int added = ReadRobotsRules(robots.get(), kDeny);
        std::fprintf(stderr, "read on: %d\n", added);
        std::_Exit(101);
      },
      ::testing::ExitedWithCode(SIGTERM), "");
}

class SetupRestrictionsTest : public UrlLayerTest {
 protected:
  void QueueFirst(const char* url) {
    UrlRecord* record = new UrlRecord;
    record->Service = "";
    ParseUrl(record, url, nullptr);
    QueueInsert(kQueueImage, record);  // no hypertext head: the image queue is next
  }
};

TEST_F(SetupRestrictionsTest, DerivesTheHostRestriction) {
  QueueFirst("http://www.example.com:8080/a/b/c.html");
  const struct {
    const char* answer;
    const char* host;
    int port;
    const char* restrict_host;
  } cases[] = {
      {"yes", "www.example.com", 8080, "true"},
      {"TRUE", "www.example.com", 8080, "true"},
      {"t", "www.example.com", 8080, "true"},
      {"host.example.com:81", "host.example.com", 81, "true"},
      {".example.com", ".example.com", 80, "true"},
      {"other.example.org", "other.example.org", 80, "true"},
      {"none", "", -1, ""},
      {"No", "", -1, ""},
      {"FALSE", "", -1, ""},
      {"f", "", -1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    DstrSet(kDstrRestrictHost, c.answer);
    DstrSet(kDstrHostRestriction, "stale");
    g_settings.HostRestrictionPort = -1;
    SetupRestrictions();
    EXPECT_STREQ(DstrText(kDstrHostRestriction), c.host);
    EXPECT_EQ(g_settings.HostRestrictionPort, c.port);
    EXPECT_STREQ(DstrText(kDstrRestrictHost), c.restrict_host);
  }
}

TEST_F(SetupRestrictionsTest, DerivesThePathRestriction) {
  QueueFirst("http://www.example.com/a/b/c.html");
  const struct {
    const char* answer;
    const char* prefix;
  } cases[] = {{"yes", "/a/b/"}, {"Y", "/a/b/"}, {"no", "/"}, {"N", "/"}, {"/docs", "/docs"}, {"x", "x"}};
  for (const auto& c : cases) {
    DstrSet(kDstrRestrictPath, c.answer);
    SetupRestrictions();
    EXPECT_STREQ(DstrText(kDstrRestrictPath), c.prefix) << c.answer;
  }
}

TEST_F(SetupRestrictionsTest, RootStartGivesTheRootPrefix) {
  QueueFirst("http://www.example.com/");
  DstrSet(kDstrRestrictPath, "yes");
  SetupRestrictions();
  EXPECT_STREQ(DstrText(kDstrRestrictPath), "/");
}

TEST_F(SetupRestrictionsTest, SpoofGivesTheAgentName) {
  QueueFirst("http://www.example.com/");
  SetupRestrictions();
  EXPECT_STREQ(DstrText(kDstrRobotsAgent), "");
  EXPECT_EQ(Log(kLogLocal), "");

  DstrSet(kDstrSpoof, "Mozilla/4.0 (X11; I; Linux)");
  SetupRestrictions();
  EXPECT_STREQ(DstrText(kDstrRobotsAgent), "Mozilla");
  const std::string line =
      "<BR>Spoofing under the client name \"Mozilla/4.0 (X11; I; Linux)\" with restriction name \"Mozilla\"<BR>\n";
  EXPECT_EQ(Log(kLogLocal), line);
  EXPECT_EQ(Log(kLogRemote), line);
}
