// robots.txt read as RFC 9309 says (RobotsRfc TRUE): the RFC's own examples
// as tables, then the reading of an answer and what it does to admission.
#include "crawlmere/url/robots_rfc.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "crawlmere/net/net_state.h"
#include "crawlmere/url/restrictions.h"
#include "crawlmere/url/robots.h"
#include "crawlmere/url/url_parser.h"
#include "crawlmere/url/url_record.h"
#include "tests/url/url_fixture.h"

namespace {

struct PathCase {
  const char* path;
  bool allowed;
};

void ExpectPaths(const RobotsRfcRules& rules, const std::vector<PathCase>& cases) {
  for (const PathCase& c : cases) EXPECT_EQ(RobotsRfcAllows(rules, c.path), c.allowed) << c.path;
}

// The example file of the RFC (its section on examples), with the agents it
// discusses.
const char kRfcExample[] =
    "User-Agent: *\n"
    "Disallow: *.gif$\n"
    "Disallow: /example/\n"
    "Allow: /publications/\n"
    "\n"
    "User-Agent: foobot\n"
    "Disallow:/\n"
    "Allow:/example/page.html\n"
    "Allow:/example/allowed.gif\n"
    "\n"
    "User-Agent: barbot\n"
    "User-Agent: bazbot\n"
    "Disallow: /example/page.html\n"
    "\n"
    "User-Agent: quxbot\n"
    "\n"
    "EOF\n";

}  // namespace

TEST(ParseRobotsRfc, TheRfcExampleForEachAgent) {
  const struct {
    const char* agent;
    RobotsRfcRules::Group group;
    std::vector<PathCase> paths;
  } cases[] = {
      // foobot: only the two allowed pages.
      {"foobot",
       RobotsRfcRules::kAgentGroup,
       {{"/example/page.html", true}, {"/example/allowed.gif", true}, {"/", false}, {"/example/", false},
        {"/other.html", false}}},
      // Matched without regard to case.
      {"FooBot", RobotsRfcRules::kAgentGroup, {{"/example/page.html", true}, {"/x", false}}},
      // barbot and bazbot share one group.
      {"barbot",
       RobotsRfcRules::kAgentGroup,
       {{"/example/page.html", false}, {"/example/other.html", true}, {"/a.gif", true}}},
      {"bazbot", RobotsRfcRules::kAgentGroup, {{"/example/page.html", false}, {"/publications/x", true}}},
      // quxbot has an empty group: everything is allowed, the "*" rules do
      // not apply to it.
      {"quxbot", RobotsRfcRules::kAgentGroup, {{"/example/page.html", true}, {"/a.gif", true}}},
      // Anyone else takes the "*" group.
      {"otherbot",
       RobotsRfcRules::kAnyGroup,
       {{"/example/page.html", false},
        {"/a/b.gif", false},
        {"/a/b.gif?x", true},  // "$" ends the pattern: the query follows
        {"/publications/", true},
        {"/example/a.gif", false},
        {"/publications/a.gif", true},  // "/publications/" is longer than "*.gif$"
        {"/index.html", true}}},
      // "foo" is not "foobot": a product token is compared whole.
      {"foo", RobotsRfcRules::kAnyGroup, {{"/example/page.html", false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.agent);
    const RobotsRfcRules rules = ParseRobotsRfc(kRfcExample, c.agent);
    EXPECT_EQ(rules.group, c.group);
    ExpectPaths(rules, c.paths);
  }
}

TEST(ParseRobotsRfc, LongestMatchDecidesAndAllowWinsATie) {
  const struct {
    const char* body;
    std::vector<PathCase> paths;
  } cases[] = {
      // The RFC's longest-match example.
      {"User-Agent: foobot\nAllow: /example/page/\nDisallow: /example/page/disallowed.gif\n",
       {{"/example/page/", true}, {"/example/page/disallowed.gif", false}, {"/example/page/a.gif", true}}},
      // Order in the file does not matter, only length.
      {"User-Agent: foobot\nDisallow: /example/page/disallowed.gif\nAllow: /example/page/\n",
       {{"/example/page/disallowed.gif", false}, {"/example/page/x", true}}},
      // Equal lengths: Allow wins.
      {"User-Agent: foobot\nDisallow: /page\nAllow: /page\n", {{"/page", true}, {"/pages", true}}},
      {"User-Agent: foobot\nAllow: /pag*\nDisallow: /page\n", {{"/page", true}}},
      {"User-Agent: foobot\nAllow: /p*e\nDisallow: /page\n", {{"/page", false}, {"/pie", true}}},
      // A longer Disallow beats a shorter Allow, and the other way round.
      {"User-Agent: foobot\nAllow: /\nDisallow: /private\nAllow: /private/open\n",
       {{"/public", true}, {"/private/x", false}, {"/private/open/y", true}}},
      // "Disallow:" alone is no rule.
      {"User-Agent: foobot\nDisallow:\n", {{"/", true}, {"/anything", true}}},
      // /robots.txt itself is always allowed.
      {"User-Agent: foobot\nDisallow: /\n", {{"/robots.txt", true}, {"/", false}, {"", false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    ExpectPaths(ParseRobotsRfc(c.body, "foobot"), c.paths);
  }
}

TEST(ParseRobotsRfc, GroupsAndLines) {
  const struct {
    const char* body;
    std::vector<PathCase> paths;
  } cases[] = {
      // Two groups for the same agent are one group (the RFC's example).
      {"user-agent: ExampleBot\ndisallow: /foo\ndisallow: /bar\n\nuser-agent: ExampleBot\ndisallow: /baz\n",
       {{"/foo", false}, {"/bar", false}, {"/baz", false}, {"/qux", true}}},
      // Blank lines do not end a group; comments are removed; any letter
      // case in the keys; CR LF and CR line ends; blanks around the colon.
      {"User-agent: examplebot # us\n\nDISALLOW : /a # why\r\nallow:/a/b\rDisallow:\t/c\t\n",
       {{"/a", false}, {"/a/b", true}, {"/c", false}, {"/d", true}}},
      // A User-agent line after rules starts a new group.
      {"User-agent: examplebot\nDisallow: /a\nUser-agent: other\nDisallow: /b\n", {{"/a", false}, {"/b", true}}},
      // Rules before any User-agent line, and lines without a colon, are
      // passed over.
      {"Disallow: /early\nUser-agent: examplebot\nDisallow /nocolon\nDisallow: /late\n",
       {{"/early", true}, {"/nocolon", true}, {"/late", false}}},
      // A Sitemap or unknown line inside a group does not end it.
      {"User-agent: examplebot\nSitemap: http://x.example/s.xml\nHost: x\nDisallow: /s\n", {{"/s", false}}},
      // The agent's product token: a version after "/" is not part of it.
      {"User-agent: ExampleBot/2.1\nDisallow: /v\n", {{"/v", false}}},
      // Several agents in one group, with "*" among them.
      {"User-agent: other\nUser-agent: *\nDisallow: /all\n", {{"/all", false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    ExpectPaths(ParseRobotsRfc(c.body, "ExampleBot"), c.paths);
  }
  // The "*" group of the last case was chosen, not some other group.
  EXPECT_EQ(ParseRobotsRfc("User-agent: other\nDisallow: /o\n", "ExampleBot").group, RobotsRfcRules::kNoGroup);
  EXPECT_TRUE(ParseRobotsRfc("User-agent: other\nDisallow: /o\n", "ExampleBot").rules.empty());
}

TEST(ParseRobotsRfc, CrawlDelayAndSitemapLines) {
  const struct {
    const char* body;
    const char* agent;
    long delay;
    std::vector<std::string> sitemaps;
  } cases[] = {
      {"User-agent: *\nCrawl-delay: 10\n", "bot", 10, {}},
      {"User-agent: *\nCrawl-delay: 0.5\n", "bot", 1, {}},
      {"User-agent: *\nCrawl-delay: 2.0\n", "bot", 2, {}},
      {"User-agent: *\nCrawl-delay: 86400\n", "bot", kRobotsMaxCrawlDelay, {}},
      {"User-agent: *\nCrawl-delay: soon\nCrawl-delay: -3\n", "bot", -1, {}},
      // The agent's own group: its delay, not the one of "*".
      {"User-agent: *\nCrawl-delay: 9\n\nUser-agent: bot\nCrawl-delay: 3\n", "bot", 3, {}},
      {"User-agent: *\nCrawl-delay: 9\n\nUser-agent: bot\nDisallow: /x\n", "bot", -1, {}},
      // Sitemap lines wherever they stand, in any group or none.
      {"Sitemap: http://a.example/one.xml\nUser-agent: other\nSitemap: http://a.example/two.xml.gz\n"
       "sitemap:   \n",
       "bot",
       -1,
       {"http://a.example/one.xml", "http://a.example/two.xml.gz"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const RobotsRfcRules rules = ParseRobotsRfc(c.body, c.agent);
    EXPECT_EQ(rules.crawl_delay, c.delay);
    EXPECT_EQ(rules.sitemaps, c.sitemaps);
  }
}

TEST(RobotsPatternMatches, SpecialCharactersAndEncoding) {
  const struct {
    const char* pattern;
    const char* path;
    bool matches;
  } cases[] = {
      // The RFC's table of special characters.
      {"/this/path/exactly$", "/this/path/exactly", true},
      {"/this/path/exactly$", "/this/path/exactly/not", false},
      {"/this/*/exactly", "/this/a/b/exactly", true},
      {"/this/*/exactly", "/this/exactly", false},
      {"/path/file-with-a-*.html", "/path/file-with-a-foo.html", true},
      {"/path/file-with-a-*.html", "/path/file-with-a-bar.html?x", true},
      {"/path/file-with-a-*.html", "/path/file-with-a-foo.htm", false},
      // Prefix match without "$"; case counts in paths.
      {"/fish", "/fish.html", true},
      {"/fish", "/Fish.asp", false},
      {"/fish/", "/fish", false},
      {"/*.php$", "/folder/filename.php", true},
      {"/*.php$", "/filename.php?parameters", false},
      {"/*.php", "/filename.php5", true},
      {"*", "/", true},
      {"/a**b", "/axxb", true},
      {"/a$b", "/a$b", true},  // "$" inside a pattern is itself
      {"/a$", "/a$", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RobotsPatternMatches(NormaliseRobotsPath(c.pattern), NormaliseRobotsPath(c.path)), c.matches)
        << c.pattern << " " << c.path;
  }
}

TEST(NormaliseRobotsPath, TheRfcEncodingTable) {
  const struct {
    const char* path;
    const char* normal;
  } cases[] = {
      {"/foo/bar?baz=quz", "/foo/bar?baz=quz"},
      {"/foo/bar/\xE3\x83\x84", "/foo/bar/%E3%83%84"},
      {"/foo/bar/%E3%83%84", "/foo/bar/%E3%83%84"},
      {"/foo/bar/%e3%83%84", "/foo/bar/%E3%83%84"},
      {"/foo/bar/%62%61%7A", "/foo/bar/baz"},
      {"/a%2Fb", "/a%2Fb"},  // a reserved character stays encoded
      {"/a%2a", "/a%2A"},    // an encoded star is no wildcard
      {"/a b", "/a%20b"},
      {"/bad%zz%4", "/bad%zz%4"},
  };
  for (const auto& c : cases) EXPECT_EQ(NormaliseRobotsPath(c.path), c.normal) << c.path;
  // The encoded and plain forms of a path meet.
  const RobotsRfcRules rules = ParseRobotsRfc("User-agent: *\nDisallow: /foo/bar/%62%61%7A\n", "bot");
  EXPECT_FALSE(RobotsRfcAllows(rules, "/foo/bar/baz"));
  const RobotsRfcRules utf8 = ParseRobotsRfc("User-agent: *\nDisallow: /foo/bar/\xE3\x83\x84\n", "bot");
  EXPECT_FALSE(RobotsRfcAllows(utf8, "/foo/bar/%E3%83%84"));
}

// The reading of an answer and what admission makes of it.
class RobotsRfcTest : public UrlLayerTest {
 protected:
  void SetUp() override {
    UrlLayerTest::SetUp();
    ResetNetState();
    g_settings.RobotsRfc = true;
  }
  void TearDown() override {
    ResetNetState();
    UrlLayerTest::TearDown();
  }
  std::unique_ptr<UrlRecord> Robots(const std::string& response) {
    response_ = response;
    auto record = std::make_unique<UrlRecord>();
    record->Service = "http:";
    record->Server = "www.example.com";
    record->RealServer = "www.example.com";
    record->Port = 80;
    record->OldPath = "/robots.txt";
    record->Stream = fmemopen(response_.data(), response_.size(), "r");
    EXPECT_NE(record->Stream, nullptr);
    return record;
  }
  bool Refused(const char* path) {
    UrlRecord page;
    page.Service = "http:";
    page.Server = "www.example.com";
    page.Port = 80;
    page.OldPath = path;
    return RobotsRfcRefuses(&page);
  }
  long Delay() {
    UrlRecord page;
    page.Service = "http:";
    page.Server = "www.example.com";
    page.Port = 80;
    return RobotsCrawlDelay(&page);
  }
  std::string response_;
};

TEST_F(RobotsRfcTest, AnswerStatusDecides) {
  const struct {
    const char* head;
    bool page_refused;
    bool log_says_unavailable;
  } cases[] = {
      {"HTTP/1.0 200 OK\r\n\r\n", true, false},
      {"HTTP/1.0 404 Not Found\r\n\r\n", false, false},
      {"HTTP/1.0 403 Forbidden\r\n\r\n", false, false},
      {"HTTP/1.0 410 Gone\r\n\r\n", false, false},
      {"HTTP/1.0 500 Internal Server Error\r\n\r\n", true, true},
      {"HTTP/1.0 503 Service Unavailable\r\n\r\n", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head);
    ResetNetState();
    auto robots = Robots(std::string(c.head) + "User-agent: *\nDisallow: /private\n");
    ReadRobotsRfcAnswer(robots.get());
    EXPECT_EQ(Refused("/private/a.html"), c.page_refused);
    // Only a server error refuses what the rules would allow.
    EXPECT_EQ(Refused("/public.html"), c.log_says_unavailable);
    EXPECT_FALSE(Refused("/robots.txt"));
    EXPECT_EQ(Log(kLogLocal).find("nothing of this server is fetched") != std::string::npos, c.log_says_unavailable);
  }
  EXPECT_NE(Log(kLogLocal).find("<BR>robots.txt of http://www.example.com/robots.txt answered 503: "
                                "nothing of this server is fetched in this run.\n"),
            std::string::npos);
  // The table of restriction rules is left alone.
  EXPECT_EQ(TableCount(kTableRestrictions), 0);
}

TEST_F(RobotsRfcTest, RulesAreLoggedAndRefuseThroughTheRestrictionTest) {
  auto robots = Robots(
      "HTTP/1.0 200 OK\r\n\r\n"
      "User-agent: *\nDisallow: /\n\n"
      "User-agent: Crawlmere\nDisallow: /docs/\nAllow: /docs/public/\nCrawl-delay: 2\n");
  ReadRobotsRfcAnswer(robots.get());
  const std::string expected =
      "<BR>robots.txt rule: Disallow http://www.example.com/docs/\n"
      "<BR>robots.txt rule: Allow http://www.example.com/docs/public/\n"
      "<BR>robots.txt Crawl-delay: 2 seconds between requests to http://www.example.com\n";
  EXPECT_EQ(Log(kLogLocal), expected);
  EXPECT_EQ(Log(kLogRemote), expected);
  EXPECT_EQ(Delay(), 2);
  EXPECT_TRUE(AnyRobotsCrawlDelay());

  UrlRecord page;
  ParseUrl(&page, "http://www.example.com/docs/private.html", nullptr);
  EXPECT_EQ(UrlRule(&page), 1);
  EXPECT_TRUE(IsRestricted(&page));
  UrlRecord open;
  ParseUrl(&open, "http://www.example.com/docs/public/a.html", nullptr);
  EXPECT_EQ(UrlRule(&open), -1);
  UrlRecord other_port;
  ParseUrl(&other_port, "http://www.example.com:8080/docs/private.html", nullptr);
  EXPECT_EQ(UrlRule(&other_port), -1);

  // Off: the same rules kept refuse nothing, and no delay is asked.
  g_settings.RobotsRfc = false;
  EXPECT_EQ(UrlRule(&page), -1);
  EXPECT_EQ(Delay(), 0);
  EXPECT_FALSE(AnyRobotsCrawlDelay());
}

TEST_F(RobotsRfcTest, GeneralGroupOnlyWithExclusion) {
  const std::string answer = "HTTP/1.0 200 OK\r\n\r\nUser-agent: *\nDisallow: /cgi-bin/\nCrawl-delay: 5\n";
  g_settings.Exclusion = false;
  auto ignored = Robots(answer);
  ReadRobotsRfcAnswer(ignored.get());
  EXPECT_FALSE(Refused("/cgi-bin/x"));
  EXPECT_EQ(Delay(), 0);
  EXPECT_EQ(Log(kLogLocal), "");

  g_settings.Exclusion = true;
  auto obeyed = Robots(answer);
  ReadRobotsRfcAnswer(obeyed.get());
  EXPECT_TRUE(Refused("/cgi-bin/x"));
  EXPECT_EQ(Delay(), 5);
}

TEST_F(RobotsRfcTest, SpoofNamesTheAgentGroup) {
  const std::string answer =
      "HTTP/1.0 200 OK\r\n\r\nUser-agent: crawlmere\nDisallow: /c\n\nUser-agent: mozilla\nDisallow: /m\n";
  auto own = Robots(answer);
  ReadRobotsRfcAnswer(own.get());
  EXPECT_TRUE(Refused("/c"));
  EXPECT_FALSE(Refused("/m"));
  ResetNetState();
  DstrSet(kDstrSpoof, "Mozilla/5.0 (X11; Linux x86_64)");
  auto spoofed = Robots(answer);
  ReadRobotsRfcAnswer(spoofed.get());
  EXPECT_FALSE(Refused("/c"));
  EXPECT_TRUE(Refused("/m"));
}

// The RFC asks readers to take in at least 500 KiB: a rule after half a
// mebibyte of comments still counts.
TEST_F(RobotsRfcTest, ReadsPastHalfAMebibyte) {
  const std::string filler = "# " + std::string(600 * 1024, 'x') + "\n";
  auto robots = Robots("HTTP/1.0 200 OK\r\n\r\n" + filler + "User-agent: *\nDisallow: /late\n");
  ReadRobotsRfcAnswer(robots.get());
  EXPECT_TRUE(Refused("/late/page.html"));
}
