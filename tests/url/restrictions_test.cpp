/*
 * Tests the URL admission checks: the host and path restrictions, the depth limit, nofollow, the
 * rule table, the way IsRestricted combines them, and the stop time. Each case sets global state
 * first, such as the host restriction and its port, the path prefix and g_settings, and then
 * parses a URL with ParseUrl, so every case overwrites what the one before it left. A record
 * placed at the head of the hypertext queue stands for the document being processed, and the host,
 * path and nofollow checks read it. StopTimeTest replaces the session clock with a fake one so
 * that time moves in whole seconds.
 */
#include "crawlmere/url/restrictions.h"

#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>

#include "crawlmere/url/url_parser.h"
#include "crawlmere/url/url_record.h"
#include "crawlmere/core/core_state.h"
#include "crawlmere/core/session.h"
#include "tests/support/fake_clock.h"
#include "tests/url/url_fixture.h"

class RestrictionsTest : public UrlLayerTest {
 protected:
  // The record is owned by the returned unique_ptr and is not queued, so the head-based checks
  // never see it.
  std::unique_ptr<UrlRecord> Parse(const char* text) {
    auto record = std::make_unique<UrlRecord>();
    record->Service = "";
    ParseUrl(record.get(), text, nullptr);
    return record;
  }
  // Makes a record of the URL the hypertext head (the queue owns it).
  UrlRecord* MakeHead(const char* text) {
    UrlRecord* head = new UrlRecord;
    head->Service = "";
    ParseUrl(head, text, nullptr);
    QueueInsert(kQueueHypertext, head);
    // Returns the queue's head rather than the local pointer, and callers change that record. For
    // example, setting FLAG_NOFOLLOW on it is what NoFollowInEffect then reports.
    return QueueHead(kQueueHypertext);
  }
  // The port only matters for a restriction naming one server. A ".example.com" domain restriction
  // with port 80 still admits a URL on port 81.
  void Restrict(const char* host, int port) {
    DstrSet(kDstrHostRestriction, host);
    g_settings.HostRestrictionPort = port;
  }
};

TEST_F(RestrictionsTest, HostRestrictionByDomainOrServer) {
  const struct {
    const char* restriction;
    int port;
    const char* url;
    bool restricted;
  } cases[] = {
      {".example.com", 80, "http://www.example.com/", false},
      {".example.com", 80, "http://WWW.EXAMPLE.COM/", false},
      {".example.com", 80, "http://a.b.example.com:81/", false},
      {".example.com", 80, "http://example.com/", true},
      {".example.com", 80, "http://badexample.com/", true},
      {".example.com", 80, "http://www.example.org/", true},
      {"", 80, "http://anything.org/", false},
      {"none", 80, "http://anything.org/", false},
      {"NONE", 80, "http://anything.org/", false},
      {"www.example.com", 80, "http://www.example.com/x", false},
      {"www.example.com", 80, "http://WWW.Example.COM/x", false},
      {"www.example.com", 80, "http://www.example.com:8080/x", true},
      {"www.example.com", 8080, "http://www.example.com:8080/x", false},
      {"www.example.com", 80, "http://other.example.com/x", true},
  };
  // Each case resets both the restriction and its port, so no case depends on the one before it.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.restriction) + " " + c.url);
    Restrict(c.restriction, c.port);
    auto record = Parse(c.url);
    EXPECT_EQ(HostRestricted(record.get()), c.restricted);
  }
  // A record never parsed has no server, and the host check must pass it even under a
  // single-server restriction.
  Restrict("www.example.com", 80);
  UrlRecord no_server;
  EXPECT_FALSE(HostRestricted(&no_server));
}

// With Https on, the defaults 80 and 443 count as the same site for the same host. An explicit
// 8443, or a restriction on 8080, still falls outside.
TEST_F(RestrictionsTest, HttpsOfTheSameHostIsInsideTheHostRestrictionWithHttpsOn) {
  const struct {
    bool https;
    int port;  // of the restriction, from the starting URL
    const char* url;
    bool restricted;
  } cases[] = {
      {true, 80, "https://www.example.com/x", false},
      {true, 443, "http://www.example.com/x", false},
      {true, 443, "https://www.example.com/x", false},
      {true, 80, "https://www.example.com:8443/x", true},
      {true, 8080, "https://www.example.com/x", true},
      {true, 80, "https://other.example.com/x", true},
      {false, 80, "https://www.example.com/x", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.port) + " " + c.url);
    // Https is set before Restrict and Parse so that both the stored restriction and the parsed
    // port see the current setting.
    g_settings.Https = c.https;
    Restrict("www.example.com", c.port);
    auto record = Parse(c.url);
    EXPECT_EQ(HostRestricted(record.get()), c.restricted);
  }
  // While an http document is processed, its https links of the same host
  // stay inside too.
  g_settings.Https = true;
  // The head is plain http on the default port, yet its https link on the default port is
  // admitted. An explicit 8443 is refused whether or not a head exists.
  MakeHead("http://www.example.com/page.html");
  EXPECT_FALSE(HostRestricted(Parse("https://www.example.com/y").get()));
  EXPECT_TRUE(HostRestricted(Parse("https://www.example.com:8443/y").get()));
}

// Once a head exists on another server, only that server and port are admitted. Even the
// configured restricted server is refused.
TEST_F(RestrictionsTest, LinksMustStayOnTheHypertextHeadsServer) {
  Restrict("www.example.com", 80);
  MakeHead("http://other.example.org/page.html");  // reached through an Allow rule
  EXPECT_FALSE(HostRestricted(Parse("http://other.example.org/x").get()));
  EXPECT_TRUE(HostRestricted(Parse("http://other.example.org:81/x").get()));
  EXPECT_TRUE(HostRestricted(Parse("http://www.example.com/x").get()));
  // The path restriction is not applied away from the restricted server.
  DstrSet(kDstrRestrictPath, "/docs");
  EXPECT_FALSE(PathRestricted("/elsewhere"));
}

// A plain string prefix: "/docs" admits "/docsx". Case matters, and "/", "yes" and "" each impose
// nothing.
TEST_F(RestrictionsTest, PathRestrictionIsACaseSensitivePrefix) {
  Restrict("www.example.com", 80);
  const struct {
    const char* prefix;
    const char* path;
    bool restricted;
  } cases[] = {
      {"/docs", "/docs/a.html", false}, {"/docs", "/docsx", false}, {"/docs", "/Docs/a.html", true},
      {"/docs", "/", true},             {"/", "/anything", false},  {"yes", "/anything", false},
      {"", "/x", false},
  };
  for (const auto& c : cases) {
    DstrSet(kDstrRestrictPath, c.prefix);
    EXPECT_EQ(PathRestricted(c.path), c.restricted) << c.prefix << " " << c.path;
  }
  // With the head on the restricted server, the "/docs" prefix applies again and "/other" is
  // refused.
  MakeHead("http://www.example.com/docs/index.html");
  DstrSet(kDstrRestrictPath, "/docs");
  EXPECT_TRUE(PathRestricted("/other"));
}

// The limit is inclusive: limit 3 admits depth 3 and refuses depth 4. A limit of 0 or below never
// refuses, even at depth 100.
TEST_F(RestrictionsTest, DepthLimit) {
  const struct {
    int limit;
    long depth;
    bool exceeded;
  } cases[] = {{1, 1, false}, {1, 2, true}, {3, 3, false}, {3, 4, true}, {0, 100, false}, {-1, 100, false}};
  for (const auto& c : cases) {
    g_settings.RestrictDepth = c.limit;
    EXPECT_EQ(DepthExceeded(c.depth), c.exceeded) << c.limit << " " << c.depth;
  }
}

TEST_F(RestrictionsTest, NoFollowComesFromTheHypertextHead) {
  // With an empty queue there is no head, so nofollow cannot be in effect.
  EXPECT_FALSE(NoFollowInEffect());
  UrlRecord* head = MakeHead("http://www.example.com/");
  EXPECT_FALSE(NoFollowInEffect());
  head->Flags |= FLAG_NOFOLLOW;
  EXPECT_TRUE(NoFollowInEffect());
}

// UrlRule is expected to give 0 where the Allow decides, 1 for Deny or Forbid, and -1 when nothing
// matches. Only the host-less "*.tmp" pattern makes LocalNameDenied true.
TEST_F(RestrictionsTest, RulesDecideByTheFirstMatchInTableOrder) {
  TableInsert(kTableRestrictions, "http://h.example.com/*", "http://h.example.com/*", kAllow);
  TableInsert(kTableRestrictions, "http://h.example.com/private/*", "http://h.example.com/private/*", kDeny);
  TableInsert(kTableRestrictions, "http://f.example.com/*", "http://f.example.com/*", kForbid);
  TableInsert(kTableRestrictions, "*.tmp", "*.tmp", kDeny);
  const struct {
    const char* url;
    int rule;
    bool local_denied;
  } cases[] = {
      {"http://h.example.com/a.html", 0, false},
      {"http://h.example.com/private/a.html", 1, false},
      {"http://f.example.com/a.html", 1, false},
      {"http://n.example.com/a.html", -1, false},
      {"http://n.example.com/a.tmp", 1, true},
  };
  for (const auto& c : cases) {
    auto record = Parse(c.url);
    EXPECT_EQ(UrlRule(record.get()), c.rule) << c.url;
    EXPECT_EQ(LocalNameDenied(record.get()), c.local_denied) << c.url;
  }
}

TEST_F(RestrictionsTest, IsRestrictedCombinesTheTestsInOrder) {
  Restrict("www.example.com", 80);
  DstrSet(kDstrRestrictPath, "/docs");
  g_settings.RestrictDepth = 2;
  TableInsert(kTableRestrictions, "http://allowed.example.org/*", "http://allowed.example.org/*", kAllow);
  TableInsert(kTableRestrictions, "allowed.example.org/secret*", "allowed.example.org/secret*", kDeny);
  const struct {
    const char* url;
    long depth;
    bool restricted;
  } cases[] = {
      {"http://www.example.com/docs/a.html", 2, false},
      {"http://www.example.com/docs/a.html", 3, true},
      {"http://www.example.com/other.html", 1, true},
      {"http://foreign.example.net/docs/a.html", 1, true},
      {"http://allowed.example.org/x.html", 2, false},  // Allow beats host and path
      {"http://allowed.example.org/x.html", 3, true},   // but not the depth limit
      {"http://allowed.example.org/secret.html", 1, true},  // nor a Deny on the local name
  };
  for (const auto& c : cases) {
    auto record = Parse(c.url);
    // Depth is set after parsing, so it is the depth of the link and not anything ParseUrl
    // computed.
    record->Depth = c.depth;
    EXPECT_EQ(IsRestricted(record.get()), c.restricted) << c.url << " at " << c.depth;
  }
}

// Nofollow on the head refuses a link that an Allow rule and an empty host restriction would
// otherwise admit.
TEST_F(RestrictionsTest, NoFollowRestrictsEvenAllowedLinks) {
  TableInsert(kTableRestrictions, "http://allowed.example.org/*", "http://allowed.example.org/*", kAllow);
  // No host restriction, so only the Allow rule and the head's flag decide.
  DstrSet(kDstrHostRestriction, "");
  UrlRecord* head = MakeHead("http://www.example.com/page.html");
  auto record = Parse("http://allowed.example.org/x.html");
  EXPECT_FALSE(IsRestricted(record.get()));
  head->Flags |= FLAG_NOFOLLOW;
  EXPECT_TRUE(IsRestricted(record.get()));
}

// Runs with the session's clock set to a fake one, put back afterwards.
class StopTimeTest : public RestrictionsTest {
 protected:
  // The base SetUp runs first so that g_session exists before its clock is swapped.
  void SetUp() override {
    RestrictionsTest::SetUp();
    saved_ = g_session->clock;
    g_session->clock = &clock_;
  }
  // The real clock is put back before the base TearDown, so later tests never see the fake one.
  void TearDown() override {
    g_session->clock = saved_;
    RestrictionsTest::TearDown();
  }
  FakeClock clock_;
  ClockSource* saved_ = nullptr;
};

// A StopTime of 0 means no stop time. Any value at or before now counts as reached, and one hour
// ahead does not.
TEST_F(StopTimeTest, StopTime) {
  const std::time_t now = clock_.Now();
  g_settings.StopTime = 0;
  EXPECT_FALSE(StopTimeReached());
  g_settings.StopTime = now;
  EXPECT_TRUE(StopTimeReached());
  g_settings.StopTime = now - 10;
  EXPECT_TRUE(StopTimeReached());
  g_settings.StopTime = now + 3600;
  EXPECT_FALSE(StopTimeReached());
}

// The stop time is read against the session's clock, second by second.
TEST_F(StopTimeTest, IsReachedWhenTheSessionClockGetsThere) {
  // Starting two seconds short, the loop sees offsets -2, -1, 0 and 1. So the stop time is first
  // reached when the clock equals StopTime.
  g_settings.StopTime = clock_.Now() + 2;
  const bool expected[] = {false, false, true, true};
  for (bool reached : expected) {
    EXPECT_EQ(StopTimeReached(), reached) << clock_.Now() - g_settings.StopTime;
    clock_.Advance(1);
  }
}
