/*
 * Drives ApplyConfigLine one line at a time and checks what each keyword leaves in g_settings, the
 * string slots read through Text, the log channel file names, the URL schedule, the pattern
 * tables, the application list and the proxy choice. The table-driven test calls TearDown and
 * SetUp between rows so each row starts from the fixture's starting state. Rows that apply an
 * unrelated line such as "Sleep 9" pin a setting's default. Output sent to stderr or to a FILE is
 * captured and compared as exact text.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "crawlmere/apps/applications.h"
#include "crawlmere/config/config_files.h"
#include "crawlmere/logs/log_channels.h"
#include "crawlmere/net/proxy_choice.h"
#include "tests/config/config_fixture.h"

namespace {

class ConfigKeywords : public ConfigTest {};

// One row of the table: a configuration line, a reader that turns the affected setting into text,
// and the text that reader must return.
struct KeywordCase {
  std::string line;
  std::function<std::string()> read;
  std::string expected;
};

// Renders ints, and bools through their conversion to int, as decimal text so every reader returns
// a std::string; a true bool gives "1".
std::string Int(int v) { return std::to_string(v); }

TEST_F(ConfigKeywords, EachKeywordSetsItsSetting) {
  const auto& s = g_settings;
  // Keywords match in any case and a colon straight after the key is dropped, but "sleep:3" has no
  // blank, so the whole text becomes the key and Sleep keeps its default of 5. Numbers are read
  // like strtol, so "RestrictDepth 3x" gives 3, and clock values become minutes: 24:00 is 24*60 =
  // 1440. Connections is held to 1..16 and Http2Streams to 1..256, with unreadable words giving 1.
  // "Sleep 0.25" puts 250 in SleepFractionMs and 0 in Sleep.
  const std::vector<KeywordCase> cases = {
      {"Interactive false", [&] { return Int(s.Interactive); }, "0"},
      {"interactive FALSE-RESTART", [&] { return Int(s.Interactive); }, "-2"},
      {"INTERACTIVE True-Restart", [&] { return Int(s.Interactive); }, "2"},
      {"Interactive no", [&] { return Int(s.Interactive); }, "1"},
      {"Index start.htm", [&] { return s.Index; }, "start.htm"},
      {"Ismap /cgi/map", [] { return Text(kDstrIsmap); }, "/cgi/map"},
      {"MapType CERN", [&] { return Int(s.MapType); }, "2"},
      {"maptype ncsa", [&] { return Int(s.MapType); }, "1"},
      {"User me@here.org", [] { return Text(kDstrUser); }, "me@here.org"},
      {"LocalPath \"/tmp/a b\"", [] { return Text(kDstrLocalPath); }, "/tmp/a b"},
      {"linkchecking TRUE", [&] { return Int(s.linkchecking); }, "1"},
      {"CommentTag Strict", [&] { return std::string(1, s.CommentTag); }, "S"},
      {"commenttag loose", [&] { return std::string(1, s.CommentTag); }, "M"},
      {"RestrictImages true", [&] { return Int(s.RestrictImages); }, "1"},
      {"RestrictHost www.host.com", [] { return Text(kDstrRestrictHost); }, "true"},
      {"RestrictHost TRUE", [] { return Text(kDstrRestrictHost); }, "true"},
      {"RestrictHost False", [] { return Text(kDstrRestrictHost); }, "false"},
      {"RestrictHost Ftp.Host.COM", [] { return Text(kDstrRestrictHost); }, "ftp.host.com"},
      {"RestrictHost", [] { return Text(kDstrRestrictHost); }, ""},
      {"RestrictPath /docs/", [] { return Text(kDstrRestrictPath); }, "/docs/"},
      {"RestrictDepth 3x", [&] { return Int(s.RestrictDepth); }, "3"},
      {"restrictstoptime 24:00", [&] { return Int(s.restrictstoptime); }, "1440"},
      {"restrictduration 1:30", [&] { return Int(s.restrictduration); }, "90"},
      {"RemoveRestricted true", [&] { return Int(s.RemoveRestricted); }, "1"},
      {"sleep:  3  ", [&] { return Int(s.Sleep); }, "3"},
      {"SLEEP 3", [&] { return Int(s.Sleep); }, "3"},
      {"sleep:3", [&] { return Int(s.Sleep); }, "5"},
      {"Sleep -2", [&] { return Int(s.Sleep); }, "-2"},
      {"CheckPointSeconds 600", [&] { return Int(s.CheckPointSeconds); }, "600"},
      {"CheckPointNumFiles 50", [&] { return Int(s.CheckPointNumFiles); }, "50"},
      {"RemoteMapping false", [&] { return Int(s.RemoteMapping); }, "0"},
      {"FileOverwrite Modified", [&] { return Int(s.FileOverwrite); }, "1"},
      {"fileoverwrite yes", [&] { return Int(s.FileOverwrite); }, "0"},
      {"FileOverwrite True", [&] { return Int(s.FileOverwrite); }, "2"},
      {"FatFormat TRUE", [&] { return Int(s.FatFormat); }, "3"},
      {"FATFormat FALSE", [&] { return Int(s.FatFormat); }, "0"},
      {"FileCaseFormat UPPER", [&] { return Int(s.FileCaseFormat); }, "2"},
      {"filecaseformat lower", [&] { return Int(s.FileCaseFormat); }, "1"},
      {"FileCaseFormat mixed", [&] { return Int(s.FileCaseFormat); }, "0"},
      {"DNSLookup false", [&] { return Int(s.DNSLookup); }, "0"},
      {"ProxyPort 8080", [&] { return Int(s.ProxyPort); }, "8080"},
      {"Exclusion false", [&] { return Int(s.Exclusion); }, "0"},
      {"MetaExclusion no", [&] { return Int(s.MetaExclusion); }, "0"},
      {"Spoof Mozilla/2.0", [] { return Text(kDstrSpoof); }, "Mozilla/2.0"},
      {"x_OBJECT false", [&] { return Int(s.x_OBJECT); }, "0"},
      {"X_HEADERS true", [&] { return Int(s.x_HEADERS); }, "1"},
      {"ModifySWF false", [&] { return Int(s.ModifySWF); }, "0"},
      {"WebBugFaqLink http://bugs.example/faq.html", [&] { return s.WebBugFaqLink; }, "http://bugs.example/faq.html"},
      {"webbugfaqlink: \"http://bugs.example/a b\"", [&] { return s.WebBugFaqLink; }, "http://bugs.example/a b"},
      {"MaxDocumentSize 1048576", [&] { return std::to_string(s.MaxDocumentSize); }, "1048576"},
      {"maxdocumentsize: 5000000000", [&] { return std::to_string(s.MaxDocumentSize); }, "5000000000"},
      {"MaxDocumentSize -4", [&] { return std::to_string(s.MaxDocumentSize); }, "0"},
      {"Sleep 9", [&] { return std::to_string(s.MaxDocumentSize); }, "0"},
      {"Connections 8", [&] { return Int(s.Connections); }, "8"},
      {"connections: 16", [&] { return Int(s.Connections); }, "16"},
      {"Connections 17", [&] { return Int(s.Connections); }, "16"},
      {"Connections 0", [&] { return Int(s.Connections); }, "1"},
      {"Connections -3", [&] { return Int(s.Connections); }, "1"},
      {"Connections many", [&] { return Int(s.Connections); }, "1"},
      {"Sleep 9", [&] { return Int(s.Connections); }, "1"},
      {"Https true", [&] { return Int(s.Https); }, "1"},
      {"Http2 TRUE", [&] { return Int(s.Http2); }, "1"},
      {"http2: false", [&] { return Int(s.Http2); }, "0"},
      {"Http2 maybe", [&] { return Int(s.Http2); }, "0"},
      {"Sleep 9", [&] { return Int(s.Http2); }, "0"},
      {"Http2Streams 1", [&] { return Int(s.Http2Streams); }, "1"},
      {"http2streams: 256", [&] { return Int(s.Http2Streams); }, "256"},
      {"Http2Streams 257", [&] { return Int(s.Http2Streams); }, "256"},
      {"Http2Streams 0", [&] { return Int(s.Http2Streams); }, "1"},
      {"Http2Streams -5", [&] { return Int(s.Http2Streams); }, "1"},
      {"Http2Streams lots", [&] { return Int(s.Http2Streams); }, "1"},
      {"Sleep 9", [&] { return Int(s.Http2Streams); }, "100"},
      {"HTTPS TRUE", [&] { return Int(s.Https); }, "1"},
      {"Https yes", [&] { return Int(s.Https); }, "0"},
      {"https maybe", [&] { return Int(s.Https); }, "0"},
      {"CaFile /etc/private-ca.pem", [&] { return s.CaFile; }, "/etc/private-ca.pem"},
      {"HttpsVerify false", [&] { return Int(s.HttpsVerify); }, "0"},
      {"httpsverify TRUE", [&] { return Int(s.HttpsVerify); }, "1"},
      {"IPv6 true", [&] { return Int(s.IPv6); }, "1"},
      {"ipv6 FALSE", [&] { return Int(s.IPv6); }, "0"},
      {"ModernLinks true", [&] { return Int(s.ModernLinks); }, "1"},
      {"modernlinks: FALSE", [&] { return Int(s.ModernLinks); }, "0"},
      {"ExpandFailedLinks TRUE", [&] { return Int(s.ExpandFailedLinks); }, "1"},
      {"expandfailedlinks no", [&] { return Int(s.ExpandFailedLinks); }, "0"},
      {"KeepAlive TRUE", [&] { return Int(s.KeepAlive); }, "1"},
      {"keepalive: false", [&] { return Int(s.KeepAlive); }, "0"},
      {"Http11 TRUE", [&] { return Int(s.Http11); }, "1"},
      {"http11 no", [&] { return Int(s.Http11); }, "0"},
      {"Compression true", [&] { return Int(s.Compression); }, "1"},
      {"COMPRESSION: false", [&] { return Int(s.Compression); }, "0"},
      {"VirtualHosts TRUE", [&] { return Int(s.VirtualHosts); }, "1"},
      {"RateLimits TRUE", [&] { return Int(s.RateLimits); }, "1"},
      {"ratelimits: false", [&] { return Int(s.RateLimits); }, "0"},
      {"Sleep 0.25", [&] { return Int(s.SleepFractionMs); }, "250"},
      {"Sleep 0.25", [&] { return Int(s.Sleep); }, "0"},
      {"Sleep 3", [&] { return Int(s.SleepFractionMs); }, "0"},
      {"Report TRUE", [&] { return Int(s.Report); }, "1"},
      {"report: false", [&] { return Int(s.Report); }, "0"},
      {"Revalidate TRUE", [&] { return Int(s.Revalidate); }, "1"},
      {"Requisites TRUE", [&] { return Int(s.Requisites); }, "1"},
      {"requisites: no", [&] { return Int(s.Requisites); }, "0"},
      {"RobotsRfc TRUE", [&] { return Int(s.RobotsRfc); }, "1"},
      {"robotsrfc: no", [&] { return Int(s.RobotsRfc); }, "0"},
      {"Sitemaps true", [&] { return Int(s.Sitemaps); }, "1"},
      {"sitemaps FALSE", [&] { return Int(s.Sitemaps); }, "0"},
      {"Modern TRUE", [&] { return Int(s.RobotsRfc) + Int(s.Sitemaps); }, "11"},
      {"Server-File servers.txt", [] { return std::string(ChannelFileName(kLogServer)); }, "servers.txt"},
      {"Server-File NONE", [] { return std::string(ChannelFileName(kLogServer)); }, ""},
      {"MailTo-File mail.txt", [] { return std::string(ChannelFileName(kLogMailto)); }, "mail.txt"},
      {"Update-File TRUE", [] { return std::string(ChannelFileName(kLogUpdate)); }, "TRUE"},
      {"Colour blue", [&] { return Int(s.Sleep) + Text(kDstrUser); }, "5me@box.example.org"},
  };
  // The "Sleep 9" rows touch none of the fields they read, so they record defaults:
  // MaxDocumentSize 0, Connections 1, Http2 0 and Http2Streams 100. The "Modern TRUE" row
  // concatenates two strings, so "11" means RobotsRfc and Sitemaps both read 1; it is not a sum.
  for (const auto& c : cases) {
    // Rebuilding the fixture here keeps rows independent; without it the clamping rows would read
    // values left by earlier rows.
    TearDown();
    SetUp();
    DstrSet(kDstrUser, "me@box.example.org");
    ApplyConfigLine(c.line.c_str());
    EXPECT_EQ(c.read(), c.expected) << c.line;
  }
}

// A 100-character value with 'y' at index 78 pins the cut: the stored Index is the first 79
// characters, 78 'x' then 'y', so a cut one shorter would lose the 'y'.
TEST_F(ConfigKeywords, IndexKeepsItsFirst79Characters) {
  std::string long_index(100, 'x');
  long_index[78] = 'y';
  ApplyConfigLine(("Index " + long_index).c_str());
  EXPECT_EQ(g_settings.Index, std::string(78, 'x') + "y");
}

// A 300-character file name is stored as its first 254 characters.
TEST_F(ConfigKeywords, FileNamesAreCutTo254Characters) {
  std::string name(300, 'n');
  ApplyConfigLine(("Server-File " + name).c_str());
  EXPECT_EQ(std::string(ChannelFileName(kLogServer)), std::string(254, 'n'));
}

TEST_F(ConfigKeywords, RestrictionLinesFillTableThree) {
  ApplyConfigLine("Allow /a/*");
  ApplyConfigLine("Deny /b/*");
  ApplyConfigLine("Forbid /c/*");
  ApplyConfigLine("Allow /c/*");
  std::string dump = TableDump(kTableRestrictions);
  EXPECT_NE(dump.find("/a/*||2\n"), std::string::npos) << dump;
  EXPECT_NE(dump.find("/b/*||1\n"), std::string::npos) << dump;
  EXPECT_NE(dump.find("/c/*||3\n"), std::string::npos) << dump;
  EXPECT_EQ(TableCount(kTableRestrictions), 3);
}

// Update lines carry depth, kind word and URL, with depth 0 raised to 1 and the kind word matched
// in any case; add lines place a URL at depth 1 with kind 1.
TEST_F(ConfigKeywords, AddAndUpdateLinesFillTheSchedule) {
  ApplyConfigLine("update 3 html http://h/deep");
  ApplyConfigLine("add http:\\\\h\\start");
  ApplyConfigLine("update 0 HTML http://h/zero");
  // "text" is no known kind word, so this line schedules nothing.
  ApplyConfigLine("update 2 text http://h/ignored");
  ApplyConfigLine("update 2 image http://h/i.gif");
  ApplyConfigLine("update 2 map http://h/m.map");
  // An add line with no URL schedules nothing, which is why five entries remain from seven lines.
  ApplyConfigLine("add");
  ASSERT_EQ(ScheduleCount(), 5);
  struct Expected {
    std::string url;
    int kind;
    long depth;
  };
  // Entries come out by ascending depth and, within one depth, in the order they were added: start
  // before zero at depth 1, i.gif before m.map at depth 2, deep last at depth 3. html gives kind
  // 7, image 8, map 9.
  const std::vector<Expected> order = {{"http://h/start", 1, 1},
                                       {"http://h/zero", 7, 1},
                                       {"http://h/i.gif", 8, 2},
                                       {"http://h/m.map", 9, 2},
                                       {"http://h/deep", 7, 3}};
  for (const auto& e : order) {
    ScheduledUrl got;
    ASSERT_TRUE(SchedulePopFirst(&got));
    EXPECT_EQ(got.url, e.url);
    EXPECT_EQ(got.kind, e.kind) << e.url;
    EXPECT_EQ(got.depth, e.depth) << e.url;
  }
}

// Mapfile splits its value at the first run of blanks, and both tables dump as
// "first|second|kind"; a processed URL has an empty second field, and both rows carry kind 1.
TEST_F(ConfigKeywords, MapfileAndProcessedLinesFillTheirTables) {
  ApplyConfigLine("mapfile long-name.html  short.htm");
  ApplyConfigLine("processed http://h/seen.html");
  EXPECT_EQ(TableDump(kTableMappedNames), "long-name.html|short.htm|1\n");
  EXPECT_EQ(TableDump(kTableVisited), "http://h/seen.html||1\n");
}

// Without parameters mapfile prints exactly one warning line to stderr and adds no row.
TEST_F(ConfigKeywords, MapfileWithoutValueWarns) {
  testing::internal::CaptureStderr();
  ApplyConfigLine("mapfile");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "  Warning: \"mapfile\" parameters missing.\n");
  EXPECT_EQ(TableCount(kTableMappedNames), 0);
}

// The name is everything before the last blank, with the blanks before the credential dropped, so
// "My Realm" keeps its inner blank. The proxy line has only tabs and splits at the last one;
// "authorize lonely" has no credential and adds no row, as the single-line dump shows.
TEST_F(ConfigKeywords, AuthorizationLinesSplitAtTheLastBlank) {
  ApplyConfigLine("Authorize My Realm  dXNlcjpwYXNz");
  ApplyConfigLine("Proxy-Authorize\tproxy\tcHJveHk6cHc=");
  ApplyConfigLine("authorize lonely");
  EXPECT_EQ(TableDump(kTableCredentials), "My Realm|dXNlcjpwYXNz|2\n");
  EXPECT_EQ(TableDump(kTableProxyCredentials), "proxy|cHJveHk6cHc=|2\n");
}

// Each Command_ keyword registers an application, and ListApplications writes each back as
// keyword, one blank, then the command; the extra blanks around the pattern and the trailing
// blanks of the last line are gone.
TEST_F(ConfigKeywords, CommandLinesReachTheApplications) {
  ApplyConfigLine("LocalPath /tmp/m");
  ApplyConfigLine("Command_html  echo %u");
  ApplyConfigLine("Command_image echo i");
  ApplyConfigLine("Command_map echo m");
  ApplyConfigLine("Command_pipe cat");
  ApplyConfigLine("Command_default echo d");
  ApplyConfigLine("Command_url *.gif echo url");
  ApplyConfigLine("Command_pattern  *.html   echo pat  ");
  // open_memstream, a POSIX call, collects the listing in a heap buffer whose size is valid after
  // fclose, and the caller frees it.
  char* buffer = nullptr;
  size_t size = 0;
  std::FILE* f = open_memstream(&buffer, &size);
  ListApplications(f);
  std::fclose(f);
  std::string listed(buffer, size);
  std::free(buffer);
  EXPECT_EQ(listed,
            "Command_html echo %u\nCommand_image echo i\nCommand_map echo m\nCommand_pipe cat\n"
            "Command_default echo d\nCommand_url *.gif echo url\nCommand_pattern *.html echo pat\n");
}

// ProxyHost looks the name up and the recorded address is expected to equal kFakeProxyAddress; a
// successful lookup prints nothing.
TEST_F(ConfigKeywords, ProxyHostUsesTheHostDatabase) {
  testing::internal::CaptureStderr();
  ApplyConfigLine("ProxyHost proxy.example");
  ApplyConfigLine("ProxyPort 3128");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(ProxyInUse(), 1);
  EXPECT_STREQ(ProxyHostFor(nullptr), "proxy.example");
  EXPECT_EQ(ProxyPortFor(nullptr), 3128);
  EXPECT_EQ(ProxyAddressFor(nullptr), kFakeProxyAddress);

  testing::internal::CaptureStderr();
  // "none" in any case turns the proxy off: there is no host, and the port query answers 80 rather
  // than the 3128 set above.
  ApplyConfigLine("proxyhost none");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(ProxyInUse(), 0);
  EXPECT_EQ(ProxyHostFor(nullptr), nullptr);
  EXPECT_EQ(ProxyPortFor(nullptr), 80);
}

// A name that does not resolve prints an error and a warning line and leaves no proxy in use.
TEST_F(ConfigKeywords, UnresolvableProxyHostIsReported) {
  testing::internal::CaptureStderr();
  ApplyConfigLine("ProxyHost unknown.invalid");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ERROR: unable to resolve proxy host name: unknown.invalid\nWARNING: assuming no proxy server.\n");
  EXPECT_EQ(ProxyInUse(), 0);
}

// Reset returns most settings to their defaults, among them Sleep 5, LocalPath "/", the
// Update-File name and the schedule and restriction tables. It leaves the restriction clock
// values, the Server and MailTo file names, and the proxy with its port as they were.
TEST_F(ConfigKeywords, ResetRestoresDefaultsButKeepsUntouchedFields) {
  ApplyConfigLine("restrictduration 2:00");
  ApplyConfigLine("restrictstoptime 3:00");
  ApplyConfigLine("Server-File servers.txt");
  ApplyConfigLine("MailTo-File mail.txt");
  ApplyConfigLine("Update-File update.cfg");
  ApplyConfigLine("Sleep 9");
  ApplyConfigLine("LocalPath /tmp/x");
  ApplyConfigLine("add http://h/");
  ApplyConfigLine("Deny /x");
  ApplyConfigLine("ProxyHost proxy.example");
  ApplyConfigLine("ProxyPort 3128");
  ApplyConfigLine("WebBugFaqLink http://bugs.example/faq.html");
  ApplyConfigLine("ModernLinks true");
  ApplyConfigLine("ExpandFailedLinks true");
  ApplyConfigLine("KeepAlive true");
  ApplyConfigLine("Http11 true");
  ApplyConfigLine("Compression true");
  ApplyConfigLine("VirtualHosts true");
  ApplyConfigLine("RateLimits true");
  ApplyConfigLine("Sleep 1.5");
  ApplyConfigLine("Report true");
  ApplyConfigLine("Revalidate true");
  ApplyConfigLine("Requisites true");
  ApplyConfigLine("RobotsRfc true");
  ApplyConfigLine("Sitemaps true");
  ApplyConfigLine("Reset");
  EXPECT_EQ(g_settings.WebBugFaqLink, kDefaultWebBugFaqLink);
  EXPECT_FALSE(g_settings.ModernLinks);
  EXPECT_FALSE(g_settings.ExpandFailedLinks);
  EXPECT_FALSE(g_settings.KeepAlive);
  EXPECT_FALSE(g_settings.Http11);
  EXPECT_FALSE(g_settings.Compression);
  EXPECT_FALSE(g_settings.VirtualHosts);
  EXPECT_FALSE(g_settings.RateLimits);
  // "Sleep 1.5" had set a fraction, and Reset clears it along with the whole part.
  EXPECT_EQ(g_settings.SleepFractionMs, 0);
  EXPECT_FALSE(g_settings.Report);
  EXPECT_FALSE(g_settings.Revalidate);
  EXPECT_FALSE(g_settings.Requisites);
  EXPECT_FALSE(g_settings.RobotsRfc);
  EXPECT_FALSE(g_settings.Sitemaps);
  EXPECT_EQ(g_settings.restrictduration, 120);
  EXPECT_EQ(g_settings.restrictstoptime, 180);
  EXPECT_STREQ(ChannelFileName(kLogServer), "servers.txt");
  EXPECT_STREQ(ChannelFileName(kLogMailto), "mail.txt");
  EXPECT_STREQ(ChannelFileName(kLogUpdate), "");
  EXPECT_EQ(g_settings.Sleep, 5);
  EXPECT_EQ(Text(kDstrLocalPath), "/");
  EXPECT_EQ(ScheduleCount(), 0);
  EXPECT_EQ(TableCount(kTableRestrictions), 0);
  EXPECT_EQ(ProxyInUse(), 1);
  EXPECT_EQ(g_settings.ProxyPort, 3128);
}

}  // namespace
