/*
 * Tests default loading and the small setting helpers. LoadDefaults resets a fixed block of
 * settings, tables and the schedule while leaving proxy, duration and most log-file settings
 * alone. The default user is composed from a login name and an injectable host lookup. Other tests
 * cover time-zone offsets, index and proxy-name limits, scheduling of start URLs, and the proxy
 * accessors that fall back to a URL record.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "crawlmere/config/config_files.h"
#include "crawlmere/config/settings_internal.h"
#include "crawlmere/logs/log_channels.h"
#include "crawlmere/url/url_record.h"
#include "crawlmere/net/proxy_choice.h"
#include "tests/config/config_fixture.h"

namespace {

// The fixture's setup has already loaded defaults, so the first test reads them directly.
class Settings_ : public ConfigTest {};

TEST_F(Settings_, LoadDefaultsSetsEveryDefault) {
  const Settings& s = g_settings;
  EXPECT_EQ(s.Sleep, 5);
  EXPECT_EQ(s.Interactive, 1);
  EXPECT_EQ(s.DNSLookup, 1);
  EXPECT_EQ(s.MapType, 1);
  EXPECT_EQ(s.RemoteMapping, 1);
  EXPECT_EQ(s.FileOverwrite, 1);
  EXPECT_EQ(s.FatFormat, 0);
  EXPECT_EQ(s.FileCaseFormat, 0);
  EXPECT_EQ(s.CheckPointSeconds, 0);
  EXPECT_EQ(s.CheckPointNumFiles, 5);
  EXPECT_EQ(s.CheckPointCounter, 0);
  EXPECT_EQ(s.NextCheckPoint, 0);
  EXPECT_FALSE(s.RestrictImages);
  EXPECT_TRUE(s.Exclusion);
  EXPECT_TRUE(s.MetaExclusion);
  EXPECT_FALSE(s.RemoveRestricted);
  EXPECT_EQ(s.RestrictDepth, 1);
  EXPECT_FALSE(s.linkchecking);
  EXPECT_EQ(s.CommentTag, 'M');
  EXPECT_TRUE(s.ModifySWF);
  EXPECT_TRUE(s.x_OBJECT);
  EXPECT_FALSE(s.x_HEADERS);
  EXPECT_FALSE(s.Https);
  EXPECT_EQ(s.CaFile, "");
  EXPECT_TRUE(s.HttpsVerify);
  EXPECT_FALSE(s.IPv6);
  EXPECT_EQ(s.PauseRequested, 0);
  EXPECT_FALSE(s.RestartRequested);
  EXPECT_EQ(s.StopTime, 0);
  EXPECT_EQ(s.Index, "index.html");
  EXPECT_EQ(Text(kDstrLocalPath), "/");
  EXPECT_EQ(Text(kDstrIsmap), "/cgi-bin/imagemap");
  EXPECT_EQ(Text(kDstrSpoof), "Crawlmere/3.800");
  EXPECT_EQ(Text(kDstrRestrictHost), "true");
  EXPECT_EQ(Text(kDstrHostRestriction), "");
  EXPECT_EQ(Text(kDstrRestrictPath), "/");
  EXPECT_STREQ(ChannelFileName(kLogUpdate), "");
  // The fake host database names every host box.example.org.
  std::string user = Text(kDstrUser);
  ASSERT_NE(user.find('@'), std::string::npos);
  EXPECT_EQ(user.substr(user.find('@')), "@box.example.org");
}

// Every value is set away from its default first. Afterwards the block LoadDefaults owns (Sleep,
// StopTime, the checkpoint counter, the host restriction, visited URLs, the schedule and the
// update file name) is reset, while durations, the proxy and the server and mailto file names keep
// their values.
TEST_F(Settings_, LoadDefaultsLeavesTheFieldsOutsideItsBlock) {
  g_settings.restrictduration = 30;
  g_settings.restrictstoptime = 600;
  g_settings.ProxyPort = 3128;
  ASSERT_EQ(SetProxyHost("proxy.example"), 1);
  SetChannelFile(kLogServer, "s.txt");
  SetChannelFile(kLogMailto, "m.txt");
  SetChannelFile(kLogUpdate, "u.cfg");
  g_settings.Sleep = 1;
  g_settings.StopTime = 99;
  g_settings.CheckPointCounter = 4;
  g_settings.HostRestrictionPort = 8080;
  DstrSet(kDstrHostRestriction, "www.h.org");
  TableInsert(kTableVisited, "http://h/", "http://h/", 1);
  AddScheduledUrl("http://h/", 1, 1);
  LoadDefaults();
  EXPECT_EQ(g_settings.restrictduration, 30);
  EXPECT_EQ(g_settings.restrictstoptime, 600);
  EXPECT_EQ(g_settings.ProxyPort, 3128);
  EXPECT_EQ(ProxyInUse(), 1);
  EXPECT_STREQ(ChannelFileName(kLogServer), "s.txt");
  EXPECT_STREQ(ChannelFileName(kLogMailto), "m.txt");
  EXPECT_STREQ(ChannelFileName(kLogUpdate), "");
  EXPECT_EQ(g_settings.Sleep, 5);
  EXPECT_EQ(g_settings.StopTime, 0);
  EXPECT_EQ(g_settings.CheckPointCounter, 0);
  EXPECT_EQ(g_settings.HostRestrictionPort, 0);
  EXPECT_EQ(Text(kDstrHostRestriction), "");
  EXPECT_EQ(TableCount(kTableVisited), 0);
  EXPECT_EQ(ScheduleCount(), 0);
}

// A fake lookup that answers only for one exact name, giving that name prefixed with official.
bool LookupOnly(const char* wanted, const char* name, HostAnswer* answer) {
  if (std::strcmp(name, wanted) != 0) return false;
  answer->official_name = std::string("official.") + wanted;
  return true;
}

TEST(ComposeDefaultUser, FollowsTheLookupOrder) {
  auto by_host = [](const char* n, HostAnswer* a) { return LookupOnly("myhost", n, a); };
  auto by_dot = [](const char* n, HostAnswer* a) { return LookupOnly("myhost.", n, a); };
  auto by_node = [](const char* n, HostAnswer* a) { return LookupOnly("mynode", n, a); };
  auto nothing = [](const char*, HostAnswer*) { return false; };
  struct Case {
    const char* login;
    const char* host;
    const char* node;
    HostLookupFunction lookup;
    std::string expected;
  };
  // Lookup order: the host, then the host with a trailing dot, then the node. Trailing whitespace
  // is cut from the host, and a null host goes straight to the node. When nothing resolves the
  // result is empty. A null login reuses the name part of the previous value, prev.
  const std::vector<Case> cases = {
      {"ann", "myhost", "mynode", by_host, "ann@official.myhost"},
      {"ann", "myhost \t\n", "mynode", by_host, "ann@official.myhost"},
      {"ann", "myhost", "mynode", by_dot, "ann@official.myhost."},
      {"ann", "myhost", "mynode", by_node, "ann@official.mynode"},
      {"ann", nullptr, "mynode", by_node, "ann@official.mynode"},
      {"ann", "myhost", "mynode", nothing, ""},
      {nullptr, "myhost", "mynode", by_host, "prev@official.myhost"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ComposeDefaultUser("prev", c.login, c.host, c.node, c.lookup), c.expected)
        << (c.login ? c.login : "(none)") << " " << (c.host ? c.host : "(none)");
  }
}

TEST(ComposeDefaultUser, UserWithoutPasswordEntryGetsAtHostAtFirstStart) {
  auto any = [](const char*, HostAnswer* a) {
    a->official_name = "h.example";
    return true;
  };
  // An empty login and no previous name give only @ plus the resolved host.
  EXPECT_EQ(ComposeDefaultUser("", nullptr, "h", "h", any), "@h.example");
}

// A host that never resolves empties the user, replacing whatever value was there before.
TEST_F(Settings_, AnUnresolvableHostLeavesUserEmpty) {
  DstrSet(kDstrUser, "someone@somewhere");
  g_session->host_lookup = [](const char*, HostAnswer*) { return false; };
  LoadDefaults();
  EXPECT_EQ(Text(kDstrUser), "");
}

TEST(TimeZoneOffset, IsWhatALocalReadingNeedsToBecomeUtc) {
  const char* tz = std::getenv("TZ");
  std::string old = tz != nullptr ? tz : "";
  // The offset is the seconds to add to a local reading to reach UTC: EST5 gives 5 × 3600 = 18000
  // and CET-1 gives -3600. TZ is restored afterwards so later tests see the original zone.
  const std::vector<std::pair<const char*, int>> cases = {{"UTC0", 0}, {"EST5", 18000}, {"CET-1", -3600}};
  for (const auto& [zone, expected] : cases) {
    setenv("TZ", zone, 1);
    tzset();
    EXPECT_EQ(TimeZoneOffsetAt(1000000000), expected) << zone;
  }
  if (tz != nullptr) {
    setenv("TZ", old.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST_F(Settings_, SetIndexCutsTo79Characters) {
  // 100 characters are cut to 79.
  SetIndex(std::string(100, 'i').c_str());
  EXPECT_EQ(g_settings.Index, std::string(79, 'i'));
  SetIndex("default.htm");
  EXPECT_EQ(g_settings.Index, "default.htm");
}

TEST_F(Settings_, AddScheduledUrlCopiesWithSlashesAndDepthAtLeastOne) {
  AddScheduledUrl(nullptr, 1, 1);
  AddScheduledUrl("", 1, 1);
  AddScheduledUrl("http:\\\\h\\a\\b.html", 7, 0);
  AddScheduledUrl("http://h/x", 1, 1);
  AddScheduledUrl("http://h/x", 1, 1);
  // Five calls leave three entries.
  ASSERT_EQ(ScheduleCount(), 3);
  ScheduledUrl got;
  ASSERT_TRUE(SchedulePopFirst(&got));
  // The first one popped has its backslashes turned into slashes, keeps its kind 7, and has its
  // depth 0 raised to 1.
  EXPECT_EQ(got.url, "http://h/a/b.html");
  EXPECT_EQ(got.kind, 7);
  EXPECT_EQ(got.depth, 1);
}

TEST_F(Settings_, ProxyAccessorsFallBackToTheRecord) {
  UrlRecord record;
  record.Server = "www.h.org";
  record.Port = 8001;
  // With no proxy, host and port come from the record. A null record gives port 80 and a null
  // host.
  EXPECT_EQ(ProxyInUse(), 0);
  EXPECT_STREQ(ProxyHostFor(&record), "www.h.org");
  EXPECT_EQ(ProxyPortFor(&record), 8001);
  EXPECT_EQ(ProxyPortFor(nullptr), 80);
  EXPECT_EQ(ProxyHostFor(nullptr), nullptr);
  record.Server = "127.0.0.1";
  EXPECT_EQ(ProxyAddressFor(&record), 0x0100007Fu);

  SetProxyPort(3128);
  ASSERT_EQ(SetProxyHost("proxy.example"), 1);
  EXPECT_STREQ(ProxyHostFor(&record), "proxy.example");
  EXPECT_EQ(ProxyPortFor(&record), 3128);
  // Once a proxy is set, every accessor returns the proxy's values instead of the record's.
  EXPECT_EQ(ProxyAddressFor(&record), kFakeProxyAddress);
}

TEST_F(Settings_, ProxyHostNamesAreKeptTo79Characters) {
  std::string name = "10.1.2.3" + std::string(90, 'x');
  SetProxyHost(name.c_str());
  // The over-long name is kept to 79 characters.
  EXPECT_EQ(g_settings.ProxyHost.size(), 79u);
  EXPECT_EQ(SetProxyHost("127.0.0.1"), 1);
  EXPECT_EQ(ProxyAddressFor(nullptr), 0x0100007Fu);
  // NONE turns the proxy off and returns 0.
  EXPECT_EQ(SetProxyHost("NONE"), 0);
  EXPECT_EQ(ProxyInUse(), 0);
}

TEST_F(Settings_, AFailedProxyLeavesNoProxyButKeepsTheName) {
  ASSERT_EQ(SetProxyHost("proxy.example"), 1);
  // A name that cannot be resolved returns 0 and leaves no proxy in use, yet it still replaces the
  // stored name.
  EXPECT_EQ(SetProxyHost("unknown.invalid"), 0);
  EXPECT_EQ(ProxyInUse(), 0);
  EXPECT_EQ(g_settings.ProxyHost, "unknown.invalid");
}

}  // namespace
