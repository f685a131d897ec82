/*
 * Tests the log channels and their text helpers. FormatLogText fills only %s arguments. The HTML
 * and config-line escapers are tested on their own, and LogWriteEscaped escapes each argument for
 * where it stands in the format. The fixture gives each test a fresh directory and a user name
 * shown in the log headers, and resets the logs state afterwards. OpenLogs, OpenChannel, LogWrite
 * and CloseLogs then open, write and close real files in that directory, or go through
 * RecordingFiles where the file calls themselves are checked.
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
#include "crawlmere/logs/log_channels.h"
#include "crawlmere/base/log_sink_internal.h"
#include "crawlmere/logs/logs_state.h"
#include "crawlmere/url/url_record.h"
#include "tests/config/config_fixture.h"
#include "tests/support/recording_files.h"

namespace {

namespace fs = std::filesystem;

// Binary mode keeps line ends as written, so comparisons see the exact bytes the channels
// produced.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A format with up to two text arguments; nullptr stands for an argument that is not given.
struct FormatCase {
  const char* format;
  const char* first;
  const char* second;
  std::string expected;
};

// Only %s is filled, in order; a missing argument gives empty text, %% gives one percent, other
// conversions and a trailing % stay as written, and width, left-justify and precision are
// honoured.
TEST(FormatLogText, FillsTextArgumentsOnly) {
  const std::vector<FormatCase> cases = {
      {"plain\n", nullptr, nullptr, "plain\n"},
      {"<B>Started by %s</B>\n", "me@h", nullptr, "<B>Started by me@h</B>\n"},
      {"%s %s", "1", "2", "1 2"},
      {"%s%s%s", "a", "b", "ab"},
      {"%s", nullptr, nullptr, ""},
      {"100%% sure", nullptr, nullptr, "100% sure"},
      {"%d and %n", "x", nullptr, "%d and %n"},
      {"[%5s]", "ab", nullptr, "[   ab]"},
      {"[%-5s]", "ab", nullptr, "[ab   ]"},
      {"[%.2s]", "abcdef", nullptr, "[ab]"},
      {"[%40s]", "x", nullptr, "[" + std::string(39, ' ') + "x]"},
      {"ends with %", nullptr, nullptr, "ends with %"},
      {"%s", "remote %s %n text", nullptr, "remote %s %n text"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatLogText(c.format, c.first, c.second), c.expected) << c.format;
}

// Only what could open markup or leave an attribute value is escaped: an
// entity the text already holds, and an ampersand, are written as given.
TEST(HtmlEscape, EscapesOnlyWhatOpensMarkupOrLeavesAnAttribute) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain text", "plain text"},
      {"<script>", "&lt;script&gt;"},
      {"a & b", "a & b"},
      {"say \"hi\"", "say &quot;hi&quot;"},
      {"it's", "it's"},
      {"&amp;", "&amp;"},
      {"Tom &amp; Jerry", "Tom &amp; Jerry"},
      {"/a?b=1&c=2", "/a?b=1&c=2"},
      {"", ""},
  };
  // HtmlEscape turns <, > and double quotes into entities and leaves & and single quotes alone.
  for (const auto& [in, out] : cases) EXPECT_EQ(HtmlEscape(in), out) << in;
  const std::vector<std::pair<std::string, std::string>> text_cases = {
      {"say \"hi\" & <b>", "say \"hi\" & &lt;b&gt;"},
      {"&{script};", "&{script};"},
  };
  // HtmlTextEscape escapes only < and >, so quotes and & stay as given.
  for (const auto& [in, out] : text_cases) EXPECT_EQ(HtmlTextEscape(in), out) << in;
}

// CR and LF become %0D and %0A, so a value cannot start a new config line such as the "Sleep 0"
// here; a percent sign itself is not encoded.
TEST(ConfigSafeText, KeepsEveryLineBreakOut) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"http://h/a.html", "http://h/a.html"},
      {"http://h/a\nSleep 0", "http://h/a%0ASleep 0"},
      {"a\r\nb", "a%0D%0Ab"},
      {"100% \"x\" <y>", "100% \"x\" <y>"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(ConfigSafeText(in), out) << in;
}

TEST(LogTimeText, UsesTheHeaderForm) {
  // The old TZ is kept so the zone can be restored after the check; UTC makes the text independent
  // of the machine's zone.
  const char* tz = std::getenv("TZ");
  std::string old = tz != nullptr ? tz : "";
  setenv("TZ", "UTC0", 1);
  tzset();
  EXPECT_EQ(LogTimeText(1000000000), "01:46:40 on Sunday, 09 September 2001");
  if (tz != nullptr) {
    setenv("TZ", old.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

class LogChannels : public ConfigTest {
 protected:
  void SetUp() override {
    ConfigTest::SetUp();
    std::string pattern = (fs::temp_directory_path() / "logtest.XXXXXX").string();
    // mkdtemp replaces the X characters in place, which is why the string's own buffer is passed
    // and then stored.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    // The user string appears in the "Started by" line of every log header.
    DstrSet(kDstrUser, "me@here.org");
  }
  void TearDown() override {
    ResetLogsState();
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
    ConfigTest::TearDown();
  }
  std::string dir_;
};

// "NoNe" in mixed case still turns the channel off, a name of 300 bytes is cut to 254, and
// renaming an open channel closes it.
TEST_F(LogChannels, SetChannelFileStoresCutsAndDisables) {
  SetChannelFile(kLogServer, "servers.txt");
  EXPECT_STREQ(ChannelFileName(kLogServer), "servers.txt");
  SetChannelFile(kLogServer, "NoNe");
  EXPECT_STREQ(ChannelFileName(kLogServer), "");
  SetChannelFile(kLogMailto, std::string(300, 'm').c_str());
  EXPECT_EQ(std::string(ChannelFileName(kLogMailto)), std::string(254, 'm'));
  ASSERT_EQ(OpenChannel(kLogUpdate, (dir_ + "/u.cfg").c_str(), "w"), 1);
  SetChannelFile(kLogUpdate, "other.cfg");
  EXPECT_FALSE(ChannelIsOpen(kLogUpdate));
}

TEST_F(LogChannels, ClosedChannelsSwallowWrites) {
  // Writes to closed channels return -1, while kLogBoth returns 0 even with both logs closed;
  // channel numbers out of range give -1.
  EXPECT_EQ(LogWrite(kLogLocal, "x"), -1);
  EXPECT_EQ(LogWrite(kLogUpdate, "x"), -1);
  EXPECT_EQ(LogWrite(kLogBoth, "x"), 0);
  EXPECT_EQ(LogWrite(99, "x"), -1);
  EXPECT_EQ(LogWrite(-1, "x"), -1);
}

// kLogBoth with only the remote log open writes the line once, to that log.
TEST_F(LogChannels, BothWritesOnceWhenOnlyTheRemoteLogIsOpen) {
  ASSERT_EQ(OpenChannel(kLogRemote, (dir_ + "/map.html").c_str(), "w"), 1);
  EXPECT_EQ(LogWrite(kLogBoth, "<li>%s</li>\n", "x"), 0);
  CloseChannel(kLogRemote);
  EXPECT_EQ(ReadFile(dir_ + "/map.html"), "<li>x</li>\n");
}

// An argument inside a quoted attribute value of the format gets its double
// quotes escaped too; one in the text between tags only "<" and ">".
TEST_F(LogChannels, EscapedWritesEscapeTheArgumentsForWhereTheyStand) {
  // Width and precision count the escaped text, as when escaping first.
  const std::vector<FormatCase> cases = {
      {"<a href=\"#%s\"><b>%s</b></a>\n", "dir/a&b\".html", "\"><script>",
       "<a href=\"#dir/a&b&quot;.html\"><b>\"&gt;&lt;script&gt;</b></a>\n"},
      {"<li>Title: <b>%s</b>\n", "Tom &amp; \"Jerry\"", nullptr, "<li>Title: <b>Tom &amp; \"Jerry\"</b>\n"},
      {"[%8s|%-8s]", "<", "a&\"", "[    &lt;|a&\"     ]"},
      {"<a name=\"[%8s]\">", "\"", nullptr, "<a name=\"[  &quot;]\">"},
      {"[%.5s]", "&<>", nullptr, "[&&lt;]"},
      {"%s and %% %d", "plain", "unused", "plain and % %d"},
      {"<!-- %s -->%s", "-->", "\"", "<!-- --&gt; -->\""},
      {"%s", "", "", ""},
  };
  std::string expected;
  ASSERT_EQ(OpenChannel(kLogLocal, (dir_ + "/loc.html").c_str(), "w"), 1);
  ASSERT_EQ(OpenChannel(kLogRemote, (dir_ + "/map.html").c_str(), "w"), 1);
  for (const auto& c : cases) {
    expected += c.expected;
    // Both logs get the same bytes, so one expected string is built for both files.
    EXPECT_EQ(LogWriteEscaped(kLogBoth, c.format, c.first, c.second), 0);
  }
  CloseChannel(kLogLocal);
  CloseChannel(kLogRemote);
  EXPECT_EQ(ReadFile(dir_ + "/loc.html"), expected);
  EXPECT_EQ(ReadFile(dir_ + "/map.html"), expected);
}

// Lines of every length, around and far past what one write of the sink
// gathers, arrive whole and in order, escaped where they stand.
TEST_F(LogChannels, LongLinesArriveWholeAndInOrder) {
  struct LongCase {
    size_t first_length;
    size_t second_length;
  };
  const std::vector<LongCase> cases = {{0, 0},       {1000, 20},   {1010, 1010}, {1023, 1},
                                       {1024, 1024}, {1025, 3000}, {5000, 7},    {2047, 2049}};
  // Every seventh byte is one that gets an entity in an attribute value.
  auto argument = [](size_t length, char fill) {
    std::string text(length, fill);
    for (size_t i = 3; i < length; i += 7) text[i] = "<>\""[i % 3];
    return text;
  };
  // Mirrors the channel's escaping: quotes become entities only in the attribute argument.
  auto escaped = [](const std::string& text, bool attribute) {
    std::string out;
    for (char c : text) {
      if (c == '<') {
        out += "&lt;";
      } else if (c == '>') {
        out += "&gt;";
      } else if (c == '"' && attribute) {
        out += "&quot;";
      } else {
        out += c;
      }
    }
    return out;
  };
  std::string expected;
  ASSERT_EQ(OpenChannel(kLogLocal, (dir_ + "/loc.html").c_str(), "w"), 1);
  for (const auto& c : cases) {
    const std::string first = argument(c.first_length, 'a');
    const std::string second = argument(c.second_length, 'b');
    EXPECT_EQ(LogWriteEscaped(kLogLocal, "<a href=\"%s\">%s</a>\n", first.c_str(), second.c_str()), 0);
    expected += "<a href=\"" + escaped(first, true) + "\">" + escaped(second, false) + "</a>\n";
    // A plain LogWrite between the escaped ones puts arguments in unescaped and checks that both
    // kinds of write keep their order.
    EXPECT_EQ(LogWrite(kLogLocal, "[%s|%s]", first.c_str(), second.c_str()), 0);
    expected += "[" + first + "|" + second + "]";
  }
  CloseChannel(kLogLocal);
  EXPECT_EQ(ReadFile(dir_ + "/loc.html"), expected);
}

TEST_F(LogChannels, OpenChannelMakesMissingDirectories) {
  DstrSet(kDstrLocalPath, dir_.c_str());
  // With LocalPath set, the missing directories a and b are created before the file is opened in
  // append mode.
  ASSERT_EQ(OpenChannel(kLogServer, (dir_ + "/a/b/servers.txt").c_str(), "a"), 1);
  LogWrite(kLogServer, "h.org  Apache\n");
  FlushChannel(kLogServer);
  EXPECT_EQ(ReadFile(dir_ + "/a/b/servers.txt"), "h.org  Apache\n");
}

TEST_F(LogChannels, ChannelsOpenThroughTheSessionFiles) {
  DstrSet(kDstrLocalPath, dir_.c_str());
  RecordingFiles files(dir_);
  {
    // For this scope the channels use the recording files; afterwards the normal ones are back.
    SessionFilesSwap swap(&files);
    ASSERT_EQ(OpenChannel(kLogServer, (dir_ + "/a/servers.txt").c_str(), "a"), 1);
    files.Fail("open");
    EXPECT_EQ(OpenChannel(kLogMailto, (dir_ + "/a/mailto.txt").c_str(), "w"), 0);
  }
  // The first open stats "a", then the local path, and creates "a"; the second finds "a" and its
  // failed open returns 0 and leaves no file.
  const std::vector<std::string> expected = {"stat a",         "stat " + dir_,        "mkdir a",
                                             "open a/servers.txt a", "stat a", "open a/mailto.txt w"};
  EXPECT_EQ(files.calls(), expected);
  EXPECT_FALSE(fs::exists(dir_ + "/a/mailto.txt"));
}

// Builds the header both logs share; which and heading name the log, and middle holds the optional
// lines before the list opens.
std::string ExpectedHeader(const char* which, const char* heading, const std::string& start,
                           const std::string& middle) {
  return std::string("<html>\n<head>\n<title>Crawlmere/3.800 ") + which +
         " Logfile</title>\n</head>\n<body bgcolor=#FFFFFF>\n<H1>Crawlmere/3.800</H1>\n<H2>" + heading + " " +
         start + "</H2>\n<!-- Crawlmere/3.800 for RedHat Linux -->\n<B>Started by me@here.org</B>\n" + middle +
         "<hr>\n<ul>\n";
}

TEST_F(LogChannels, OpenLogsWritesBothHeaders) {
  DstrSet(kDstrLocalPath, dir_.c_str());
  OpenLogs();
  // The start time is read back from g_log_start_time, so the expected header holds the same
  // formatted text.
  std::string start = LogTimeText(g_log_start_time);
  EXPECT_STREQ(g_log_channels[kLogLocal].name.c_str(), (dir_ + "/locindex.html").c_str());
  EXPECT_STREQ(g_log_channels[kLogRemote].name.c_str(), (dir_ + "/mapindex.html").c_str());
  FlushChannel(kLogBoth);
  EXPECT_EQ(ReadFile(dir_ + "/locindex.html"),
            ExpectedHeader("Local", "Downloads from", start, "<BR>Unretrieved links are expanded.\n"));
  EXPECT_EQ(ReadFile(dir_ + "/mapindex.html"),
            ExpectedHeader("Remote", "Remote site(s) mapping from", start, "<BR>Unretrieved links are expanded.\n"));
}

// With RemoteMapping off the remote log stays closed; the proxy, the stop time, "removed" for
// restricted links and the application list each add a header line.
TEST_F(LogChannels, HeaderNamesProxyStopTimeRemovalAndApplications) {
  ApplyConfigLine(("LocalPath " + dir_).c_str());
  ApplyConfigLine("ProxyHost proxy.example");
  ApplyConfigLine("ProxyPort 3128");
  ApplyConfigLine("RemoveRestricted true");
  ApplyConfigLine("Command_html echo %u");
  ApplyConfigLine("RemoteMapping false");
  g_settings.StopTime = 1000000000;
  OpenLogs();
  EXPECT_FALSE(ChannelIsOpen(kLogRemote));
  std::string start = LogTimeText(g_log_start_time);
  FlushChannel(kLogBoth);
  EXPECT_EQ(ReadFile(dir_ + "/locindex.html"),
            ExpectedHeader("Local", "Downloads from", start,
                           "<BR>Using proxy server: proxy.example:3128\n<BR>Automatic stopping at: " +
                               LogTimeText(1000000000) +
                               "\n<BR>Unretrieved links are removed.\n"
                               "<hr>\n<P>Executing the following applications:<ul>\n"
                               "<li>For hyperlinks: <pre>echo %u</pre>\n</ul>\n"));
}

// Old server and mailto lines stay before the new ones, while update.cfg loses its stale content;
// ResetLogsState closes the channels so the files are complete before reading.
TEST_F(LogChannels, ReportFilesAreAppendedAndTheUpdateFileReplaced) {
  DstrSet(kDstrLocalPath, dir_.c_str());
  std::ofstream(dir_ + "/servers.txt") << "old.org  old\n";
  std::ofstream(dir_ + "/mail.txt") << "a@old.org\n";
  std::ofstream(dir_ + "/update.cfg") << "stale\n";
  SetChannelFile(kLogServer, (dir_ + "/servers.txt").c_str());
  SetChannelFile(kLogMailto, (dir_ + "/mail.txt").c_str());
  SetChannelFile(kLogUpdate, (dir_ + "/update.cfg").c_str());
  OpenLogs();
  LogWrite(kLogServer, "new.org  no information provided\n");
  LogWrite(kLogMailto, "b@new.org\n");
  LogWrite(kLogUpdate, "mapfile a b\n");
  ResetLogsState();
  EXPECT_EQ(ReadFile(dir_ + "/servers.txt"), "old.org  old\nnew.org  no information provided\n");
  EXPECT_EQ(ReadFile(dir_ + "/mail.txt"), "a@old.org\nb@new.org\n");
  EXPECT_EQ(ReadFile(dir_ + "/update.cfg"), "mapfile a b\n");
}

// Without LocalPath the local log is not opened and the remote log takes a bare name in the
// working directory; the working directory is restored only after the reset closes the file.
TEST_F(LogChannels, WithoutLocalPathOnlyTheRemoteLogIsMadeInTheWorkingDirectory) {
  const fs::path old_cwd = fs::current_path();
  fs::current_path(dir_);
  DstrSet(kDstrLocalPath, "");
  OpenLogs();
  EXPECT_FALSE(ChannelIsOpen(kLogLocal));
  EXPECT_TRUE(ChannelIsOpen(kLogRemote));
  EXPECT_EQ(g_log_channels[kLogRemote].name, "mapindex.html");
  ResetLogsState();
  fs::current_path(old_cwd);
  EXPECT_TRUE(fs::exists(dir_ + "/mapindex.html"));
  EXPECT_FALSE(fs::exists(dir_ + "/locindex.html"));
}

TEST_F(LogChannels, UnopenableLogsAreReportedOnStandardError) {
  // LocalPath names a plain file, so neither log can be created under it and each failure is
  // reported with its full path.
  DstrSet(kDstrLocalPath, (dir_ + "/file").c_str());
  std::ofstream(dir_ + "/file") << "not a directory";
  SetChannelFile(kLogServer, (dir_ + "/nodir/servers.txt").c_str());
  testing::internal::CaptureStderr();
  OpenLogs();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Unable to open local map file: " + dir_ + "/file/locindex.html\n\r"), std::string::npos) << err;
  EXPECT_NE(err.find("Unable to open remote map file: " + dir_ + "/file/mapindex.html\n\r"), std::string::npos)
      << err;
  EXPECT_FALSE(ChannelIsOpen(kLogLocal));
  EXPECT_EQ(LogWrite(kLogLocal, "x"), -1);
}

// CloseLogs closes the empty entry list, adds the execution summary and ends both logs with the
// closing tags.
TEST_F(LogChannels, CloseLogsWritesTheSummaryAndClosingTags) {
  DstrSet(kDstrLocalPath, dir_.c_str());
  SetChannelFile(kLogUpdate, (dir_ + "/update.cfg").c_str());
  OpenLogs();
  CloseLogs();
  for (const char* name : {"/locindex.html", "/mapindex.html"}) {
    std::string text = ReadFile(dir_ + name);
    EXPECT_NE(text.find("<hr>\n<ul>\n</ul>\n\n<hr>\n<H3>Execution summary</H3>\n"), std::string::npos) << name;
    const std::string tail = "</body>\n</html>\n";
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << name;
  }
  // Every channel from the local log to the update file is closed, but standard output stays open.
  for (int channel = kLogLocal; channel <= kLogUpdate; ++channel) EXPECT_FALSE(ChannelIsOpen(channel)) << channel;
  EXPECT_TRUE(ChannelIsOpen(kLogStdout));
  EXPECT_EQ(LogWrite(kLogLocal, "late"), -1);
}

// Traced from the expected file: kinds 1, 2 and 3 write html, image and map, port 80 is left out
// of the URL and 8080 kept, and the line break in the path becomes %0A.
TEST_F(LogChannels, UpdateEntriesNameDepthKindAndUrl) {
  UrlRecord record;
  record.Service = "http:";
  record.Server = "h.org";
  record.Port = 80;
  record.OldPath = "/a.html";
  record.Depth = 2;
  // While the update channel is closed the entry is dropped without writing anything.
  LogUpdateEntry(&record, 1);  // closed: nothing, no crash
  ASSERT_EQ(OpenChannel(kLogUpdate, (dir_ + "/update.cfg").c_str(), "w"), 1);
  LogUpdateEntry(&record, 1);
  record.Depth = 3;
  LogUpdateEntry(&record, 2);
  record.Port = 8080;
  LogUpdateEntry(&record, 3);
  // A null record writes no line.
  LogUpdateEntry(nullptr, 1);
  record.OldPath = "/b\nCommand_html x";
  LogUpdateEntry(&record, 1);
  CloseChannel(kLogUpdate);
  EXPECT_EQ(ReadFile(dir_ + "/update.cfg"),
            "update 2 html http://h.org/a.html\n"
            "update 3 image http://h.org/a.html\n"
            "update 3 map http://h.org:8080/a.html\n"
            "update 3 html http://h.org:8080/b%0ACommand_html x\n");
}

}  // namespace
